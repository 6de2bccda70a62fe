/*
 * Draws the tray panel's small symbols and progress rings as vector shapes that fit the item's
 * size. A symbol's name selects an outline on a 24-unit square, which paint centres, scales and
 * fills; the ring works out its geometry from the item's size directly. The setters ignore a value
 * equal to the stored one, and otherwise store it, signal the change and ask for a repaint, so
 * painting reads the state left by the last setter.
 */
#include "Pelmora/views/tray/PanelSymbol.h"

#include <QPainter>

namespace {

QPainterPath triangle(QPointF a, QPointF b, QPointF c)
{
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    return path;
}

// Starts at the bottom tip, runs up the left side to the notch at (12, 6.3) and back down the
// right. The halves mirror each other about x = 12 (2.5 on the left answers 21.5 on the right), so
// points have to change in pairs.
QPainterPath heart()
{
    QPainterPath path;
    path.moveTo(12, 20.5);
    path.cubicTo(4.5, 15.5, 2.5, 12, 2.5, 8.6);
    path.cubicTo(2.5, 5.6, 4.8, 3.5, 7.4, 3.5);
    path.cubicTo(9.4, 3.5, 11, 4.6, 12, 6.3);
    path.cubicTo(13, 4.6, 14.6, 3.5, 16.6, 3.5);
    path.cubicTo(19.2, 3.5, 21.5, 5.6, 21.5, 8.6);
    path.cubicTo(21.5, 12, 19.5, 15.5, 12, 20.5);
    path.closeSubpath();
    return path;
}

// Turns a line into the area it would cover. paint fills outlines and uses no pen, so an open line
// needs this to show as a line. The width is in the 24-unit space: 2 becomes 4 pixels in a
// 48-pixel item.
QPainterPath stroked(const QPainterPath &path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

} // namespace

PanelSymbol::PanelSymbol(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PanelSymbol::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void PanelSymbol::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

bool PanelSymbol::isKnown(const QString &name)
{
    return !path(name).isEmpty();
}

QPainterPath PanelSymbol::path(const QString &name)
{
    QPainterPath path;
    if (name == u"forward.fill") {
        path.addPath(triangle({2.5, 5}, {12, 12}, {2.5, 19}));
        path.addPath(triangle({12, 5}, {21.5, 12}, {12, 19}));
    } else if (name == u"backward.fill") {
        path.addPath(triangle({21.5, 5}, {12, 12}, {21.5, 19}));
        path.addPath(triangle({12, 5}, {2.5, 12}, {12, 19}));
    } else if (name == u"ellipsis") {
        for (double x : {5.0, 12.0, 19.0})
            path.addEllipse(QPointF(x, 12), 2, 2);
    } else if (name == u"heart.fill") {
        path = heart();
    } else if (name == u"heart") {
        path = stroked(heart(), 2);
    } else if (name == u"pause.fill") {
        path.addRoundedRect(QRectF(5.5, 4, 4.5, 16), 1.2, 1.2);
        path.addRoundedRect(QRectF(14, 4, 4.5, 16), 1.2, 1.2);
    } else if (name == u"shuffle") {
        QPainterPath lines;
        lines.moveTo(3, 7);
        lines.lineTo(7, 7);
        lines.cubicTo(12, 7, 12, 17, 17, 17);
        lines.lineTo(19, 17);
        lines.moveTo(3, 17);
        lines.lineTo(7, 17);
        lines.cubicTo(12, 17, 12, 7, 17, 7);
        lines.lineTo(19, 7);
        // Only the crossing lines are widened. The arrowheads join afterwards as filled triangles,
        // so they keep their given size.
        path = stroked(lines, 2);
        path.addPath(triangle({18, 3.5}, {22, 7}, {18, 10.5}));
        path.addPath(triangle({18, 13.5}, {22, 17}, {18, 20.5}));
    } else if (name == u"exclamationmark.triangle.fill") {
        path = triangle({12, 2.5}, {22.5, 21}, {1.5, 21});
    }
    // Joins overlapping pieces, such as the shuffle arrowheads and the line ends beneath them,
    // into one outline. An unmatched name leaves the path empty, which isKnown and paint rely on.
    return path.simplified();
}

void PanelSymbol::paint(QPainter *painter)
{
    const QPainterPath shape = path(m_name);
    if (shape.isEmpty() || width() <= 0 || height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale and the rest is split evenly: a 48 by 24 item gets side 24,
    // a shift of 12 to the right and a scale of 1.
    const double side = std::min(width(), height());
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side / 24, side / 24);
    painter->setPen(Qt::NoPen);
    if (m_name == u"exclamationmark.triangle.fill") {
        // The warning keeps its own colours, as a multicolour symbol does.
        painter->setBrush(QColor(255, 204, 0));
        painter->drawPath(shape);
        painter->setBrush(Qt::black);
        painter->drawRoundedRect(QRectF(11, 8.5, 2, 7), 1, 1);
        painter->drawEllipse(QPointF(12, 18), 1.2, 1.2);
        return;
    }
    painter->setBrush(m_color);
    painter->drawPath(shape);
}

PanelProgressRing::PanelProgressRing(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PanelProgressRing::setFraction(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // qFuzzyCompare is relative and doesn't work near zero, so both values are moved up by 1
    // first: 0 against 0 is compared as 1 against 1.
    if (qFuzzyCompare(m_fraction + 1, fraction + 1))
        return;
    m_fraction = fraction;
    emit fractionChanged();
    update();
}

void PanelProgressRing::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void PanelProgressRing::paint(QPainter *painter)
{
    const double side = std::min(width(), height());
    if (side <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // The ring's thickness follows its size down to 1.5. A side of 16 gives a pen of 2, and the
    // inset of half a pen puts the ring from 1 to 15, so its outer edge just meets the item's.
    const double pen = std::max(1.5, side / 8);
    const QRectF ring((width() - side) / 2 + pen / 2, (height() - side) / 2 + pen / 2, side - pen, side - pen);
    QColor track = m_color;
    track.setAlphaF(0.25);
    painter->setPen(QPen(track, pen));
    painter->drawEllipse(ring);
    // Drawn over the faint full circle, so the rest of the track stays visible. A fraction of 0.25
    // spans -1440 sixteenths, a quarter turn from the top to three o'clock.
    painter->setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Clockwise from twelve o'clock; Qt counts sixteenths of a degree anticlockwise.
    painter->drawArc(ring, 90 * 16, -int(m_fraction * 360 * 16));
}
