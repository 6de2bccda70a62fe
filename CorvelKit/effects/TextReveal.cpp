/*
 * Computes and paints a reveal in which every glyph is a slice with its own start time. The static
 * functions turn elapsed time into a slice's opacity, offset and blur. The renderer's relayout()
 * splits the text into positioned single-glyph runs, and paintText() works out each slice's look
 * as it paints. Changes to text, font, alignment or wrap width rebuild the runs, while colour and
 * timing changes need only a repaint.
 */
#include "CorvelKit/effects/TextReveal.h"

#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

namespace CorvelKit {

double TextReveal::window(double duration)
{
    return std::min(duration, 0.4);
}

// With a duration of 0.8 and 5 slices, the window is 0.4 and the other 0.4 is split over 4 gaps,
// so slices start 0.1 apart and the last runs from 0.4 to 0.8. Durations up to 0.4 leave nothing
// to split, and all slices run together.
double TextReveal::stagger(double duration, qsizetype slices)
{
    if (slices <= 1)
        return 0;
    return std::max(duration - window(duration), 0.0) / double(slices - 1);
}

bool TextReveal::complete(double elapsed, double duration)
{
    // The negated comparison is also true for NaN, which keeps NaN out of the slice arithmetic.
    return !(elapsed < duration);
}

TextReveal::Slice TextReveal::slice(qsizetype index, qsizetype slices, double elapsed, double duration,
                                    bool reduceMotion)
{
    if (complete(elapsed, duration))
        return {};
    const double w = window(duration);
    const double p = (elapsed - double(index) * stagger(duration, slices)) / w;
    // A zero window (no duration) has nothing to ease: slices that have started are whole.
    const double t = std::isnan(p) ? 1.0 : p <= 0 ? 0.0 : std::min(p, 1.0);
    // Cubic ease-out. For index 2 of 5 slices at 0.4 s of 0.8 s, p is (0.4 - 0.2) / 0.4 = 0.5,
    // giving an opacity of 0.875 and, with motion allowed, an offset and blur of 0.75 each.
    const double e = 1 - std::pow(1 - t, 3);
    Slice slice;
    slice.opacity = e;
    if (!reduceMotion) {
        slice.offsetY = 6 * (1 - e);
        slice.blur = 6 * (1 - e);
    }
    return slice;
}

double TextReveal::elapsedFor(Phase phase, double duration)
{
    // Both later phases return the full duration, so a disappearing text is drawn whole and only
    // its overall opacity changes.
    return phase == Phase::WillAppear ? 0.0 : duration;
}

double TextReveal::opacityFor(Phase phase)
{
    return phase == Phase::DidDisappear ? 0.0 : 1.0;
}

MotionAnimation TextReveal::animationFor(Phase phase, double duration, bool animationsDisabled)
{
    if (animationsDisabled)
        return MotionAnimation::none();
    // The reveal runs linearly because each slice applies its own easing; a curve here would ease
    // twice and shift the starts.
    return phase == Phase::DidDisappear ? MotionAnimation::easeOut(0.15) : MotionAnimation::linear(duration);
}

void blurImage(QImage &image, double radius)
{
    if (!(radius > 0.05) || image.isNull())
        return;
    // The passes read pixels as 32-bit words with alpha on top. Averaging premultiplied channels
    // keeps transparent pixels from bleeding colour into the edges.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of width round(sqrt(4σ² + 1)) come close to a Gaussian of deviation σ.
    const int box = std::max(1, int(std::lround(std::sqrt(4 * radius * radius + 1))));
    // The window starts half a box before the pixel: a radius of 2 gives a box of 4, reaching from
    // i - 2 to i + 1.
    const int half = box / 2;
    const int width = image.width();
    const int height = image.height();
    QList<quint32> line(std::max(width, height));
    // Blurs along one axis with running sums, so the cost per pixel does not grow with the radius.
    // Each line is copied first because its pixels are overwritten while later positions still
    // need the old values.
    auto pass = [&](auto pixel, int length, int lines) {
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < length; ++i)
                line[i] = *pixel(l, i);
            int sums[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                // Positions outside the image add nothing while the divisor stays the same, so
                // they act as transparent pixels.
                if (i < 0 || i >= length)
                    return;
                const quint32 v = line[i];
                sums[0] += sign * int(v >> 24);
                sums[1] += sign * int((v >> 16) & 0xff);
                sums[2] += sign * int((v >> 8) & 0xff);
                sums[3] += sign * int(v & 0xff);
            };
            for (int i = -half; i < box - half; ++i)
                add(i, 1);
            for (int i = 0; i < length; ++i) {
                *pixel(l, i) = quint32(sums[0] / box) << 24 | quint32(sums[1] / box) << 16
                    | quint32(sums[2] / box) << 8 | quint32(sums[3] / box);
                add(i - half, -1);
                add(i + box - half, 1);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass([&](int y, int x) { return reinterpret_cast<quint32 *>(image.scanLine(y)) + x; }, width, height);
        pass([&](int x, int y) { return reinterpret_cast<quint32 *>(image.scanLine(y)) + x; }, height, width);
    }
}

TextRevealRenderer::TextRevealRenderer(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

void TextRevealRenderer::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    relayout();
}

void TextRevealRenderer::setFont(const QFont &font)
{
    if (font == m_font)
        return;
    m_font = font;
    emit fontChanged();
    relayout();
}

void TextRevealRenderer::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void TextRevealRenderer::setHorizontalAlignment(int alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    emit horizontalAlignmentChanged();
    relayout();
}

void TextRevealRenderer::setElapsed(double elapsed)
{
    // NaN never equals itself, so without the second test a repeated NaN would signal and repaint
    // on each write.
    if (elapsed == m_elapsed || (std::isnan(elapsed) && std::isnan(m_elapsed)))
        return;
    m_elapsed = elapsed;
    emit elapsedChanged();
    update();
}

void TextRevealRenderer::setDuration(double duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    emit durationChanged();
    update();
}

void TextRevealRenderer::setReduceMotion(bool reduceMotion)
{
    if (reduceMotion == m_reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    emit reduceMotionChanged();
    update();
}

int TextRevealRenderer::sliceCount() const
{
    int count = 0;
    for (const Line &line : m_lines)
        count += int(line.slices.size());
    return count;
}

void TextRevealRenderer::setWrapWidth(double width)
{
    if (width == m_wrapWidth)
        return;
    m_wrapWidth = width;
    emit wrapWidthChanged();
    relayout();
}

void TextRevealRenderer::relayout()
{
    m_lines.clear();
    QTextLayout layout(m_text, m_font);
    const bool wraps = m_wrapWidth > 0;
    // Unwrapped lines are laid out from the left and aligned within the widest below.
    QTextOption option(wraps ? Qt::Alignment(m_alignment) : Qt::Alignment(Qt::AlignLeft));
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    const double lineWidth = wraps ? m_wrapWidth : 1e6;
    double y = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    const double boxWidth = wraps ? width() : widest;
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        double shift = 0;
        if (!wraps) {
            // With a widest line of 100, a line of 60 moves by 20 when centred and by 40 when
            // right-aligned.
            const double free = boxWidth - line.naturalTextWidth();
            if (m_alignment & Qt::AlignHCenter)
                shift = free / 2;
            else if (m_alignment & Qt::AlignRight)
                shift = free;
        }
        Line drawn;
        for (const QGlyphRun &run : line.glyphRuns()) {
            const auto indexes = run.glyphIndexes();
            const auto positions = run.positions();
            for (qsizetype g = 0; g < indexes.size(); ++g) {
                // Each glyph becomes a run that keeps its laid-out position plus the shift, so it
                // can be drawn from the origin after the layout is gone.
                QGlyphRun one;
                one.setRawFont(run.rawFont());
                one.setGlyphIndexes({indexes[g]});
                one.setPositions({positions[g] + QPointF(shift, 0)});
                drawn.slices.append(one);
            }
        }
        m_lines.append(drawn);
    }
    setImplicitSize(boxWidth, y);
    emit layoutChanged();
    update();
}

void TextRevealRenderer::paintText(QPainter &painter) const
{
    painter.setPen(m_color);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (TextReveal::complete(m_elapsed, m_duration)) {
        for (const Line &line : m_lines)
            for (const QGlyphRun &slice : line.slices)
                painter.drawGlyphRun(QPointF(), slice);
        return;
    }
    const qsizetype total = sliceCount();
    qsizetype index = 0;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (const Line &line : m_lines) {
        for (const QGlyphRun &slice : line.slices) {
            // The index advances before the visibility test, so slices that have not started still
            // hold their place in the stagger.
            const auto look = TextReveal::slice(index++, total, m_elapsed, m_duration, m_reduceMotion);
            if (look.opacity <= 0)
                continue;
            painter.save();
            painter.setOpacity(look.opacity);
            painter.translate(0, look.offsetY);
            if (look.blur > 0.05) {
                // Leaves room for the blur to spread. At blur 6 and a pixel ratio of 2 the box is
                // 24 pixels, three passes reach at most 36 pixels or 18 points, and the margin is
                // 19.
                const int margin = int(std::ceil(look.blur * 3)) + 1;
                const QRectF bounds = slice.boundingRect().adjusted(-margin, -margin, margin, margin);
                QImage image((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(dpr);
                image.fill(Qt::transparent);
                {
                    // This painter has to end before blurImage() works on the same pixels, hence
                    // the inner scope.
                    QPainter glyph(&image);
                    glyph.setRenderHints(painter.renderHints());
                    glyph.setPen(m_color);
                    glyph.drawGlyphRun(-bounds.topLeft(), slice);
                }
                blurImage(image, look.blur * dpr);
                painter.drawImage(bounds.topLeft(), image);
            } else {
                painter.drawGlyphRun(QPointF(), slice);
            }
            painter.restore();
        }
    }
}

void TextRevealRenderer::paint(QPainter *painter)
{
    paintText(*painter);
}

} // namespace CorvelKit
