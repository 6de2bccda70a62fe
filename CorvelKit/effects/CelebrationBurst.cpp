/*
 * Computes and paints a short particle burst, timed by an animation that serves only as a clock. A
 * new trigger on a completed item calls start, which runs the clock and records the burst; a tick
 * asks for a repaint, and paint passes the elapsed time to paintBurst, which computes the
 * particles afresh. When the clock ends, the burst is cleared, unless hiding the item or leaving
 * the scene has cancelled that clean-up. A new count or origin affects a burst under way; a new
 * style does not.
 */
#include "CorvelKit/effects/CelebrationBurst.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace CorvelKit {

namespace {
constexpr double pi = std::numbers::pi;

quint64 splitMix64(quint64 &state)
{
    state += 0x9e3779b97f4a7c15ULL;
    quint64 z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

const QList<QColor> &confettiPalette()
{
    // Pink, orange, yellow, green, mint, blue, purple.
    static const QList<QColor> palette = {QColor(255, 45, 85),  QColor(255, 149, 0),  QColor(255, 204, 0),
                                          QColor(52, 199, 89),  QColor(0, 199, 190),  QColor(0, 122, 255),
                                          QColor(175, 82, 222)};
    return palette;
}

const QPainterPath &starPath()
{
    static const QPainterPath path = [] {
        QPainterPath star;
        // Even corners are the four tips at radius 7, the first straight up; odd corners lie
        // between them at 1.6.
        for (int k = 0; k < 8; ++k) {
            const double angle = k * pi / 4 - pi / 2;
            const double radius = k % 2 == 0 ? 7.0 : 1.6;
            const QPointF point(radius * std::cos(angle), radius * std::sin(angle));
            if (k == 0)
                star.moveTo(point);
            else
                star.lineTo(point);
        }
        star.closeSubpath();
        return star;
    }();
    return path;
}

QPainterPath confettiPiece()
{
    QPainterPath piece;
    // Centred on (0, 0), so that turning and scaling act about the middle of the piece.
    piece.addRoundedRect(QRectF(-4, -2.5, 8, 5), 1.2, 1.2);
    return piece;
}
} // namespace

const QList<CelebrationBurst::Style> &CelebrationBurst::allStyles()
{
    static const QList<Style> styles = {Style::Confetti, Style::Sparkles};
    return styles;
}

double CelebrationBurst::lifetime(Style style)
{
    return style == Style::Confetti ? 1.8 : 1.1;
}

quint64 CelebrationBurst::seed(qint64 index, qint64 trigger)
{
    // Unsigned, so a large trigger wraps instead of overflowing.
    return quint64(index) * 7919ULL + quint64(trigger) * 104729ULL;
}

double CelebrationBurst::unitDraw(quint64 seed, int draw)
{
    quint64 state = seed;
    quint64 output = 0;
    for (int k = 0; k < draw; ++k)
        output = splitMix64(state);
    // Dropping 11 bits leaves 53, which a double holds exactly, so the result cannot round up to
    // 1. A draw below 1 skips the loop and gives 0.
    return double(output >> 11) * 0x1.0p-53;
}

std::optional<CelebrationBurst::Particle> CelebrationBurst::particle(Style style, qint64 index, qint64 trigger,
                                                                     double seconds, QPointF emission)
{
    const double life = lifetime(style);
    // Written as a negation so that a NaN time also yields no particle.
    if (!(seconds < life))
        return std::nullopt;
    const double t = std::max(0.0, seconds);

    quint64 state = seed(index, trigger);
    splitMix64(state); // the first draw is not used
    // Indexed by draw number, so u[k] equals unitDraw(seed, k) for draws 2 to 6. Changing the
    // number or order of draws changes the path of a given trigger and index.
    double u[7] = {};
    for (int k = 2; k <= 6; ++k)
        u[k] = double(splitMix64(state) >> 11) * 0x1.0p-53;

    Particle particle;
    const double theta = 2 * pi * u[2];
    const double progress = t / life;
    // Full for the first 65% of the lifetime, then linear to 0. Confetti starts to fade at 1.17 s
    // and is at 0.5 at 1.485 s.
    particle.opacity = progress <= 0.65 ? 1.0 : std::max(0.0, 1.0 - (progress - 0.65) / 0.35);

    if (style == Style::Sparkles) {
        const double speed = 90 + 150 * u[3];
        // The distance covered at unit speed when speed decays as exp(-3.2 t). It nears 1 / 3.2,
        // so even the fastest sparkle, at 240, stays within 75 of the emission point.
        const double travel = (1 - std::exp(-3.2 * t)) / 3.2;
        particle.position = emission + QPointF(speed * std::cos(theta) * travel, speed * std::sin(theta) * travel);
        // Grows from 0 to its peak at 36% of the lifetime and is back to 0 at about 71%, where the
        // min holds it.
        const double size = std::sin(pi * std::min(1.0, 1.4 * progress)) * (0.6 + 0.6 * u[4]);
        particle.scale = QSizeF(size, size);
        particle.color = index % 3 == 0 ? QColor(255, 204, 0) : QColor(Qt::white);
    } else {
        const double speed = 260 + 300 * u[3];
        const double travel = (1 - std::exp(-2.6 * t)) / 2.6;
        // Drag slows the throw and the upward push of 220 alike, while the last term grows with
        // the square of time and pulls the piece down.
        particle.position = emission + QPointF(speed * std::cos(theta) * travel,
                                               (speed * std::sin(theta) - 220) * travel + 310 * t * t * 0.55);
        particle.rotation = u[4] * 2 * pi + (18 * u[5] - 9) * t;
        // The width swings between 1 and -1, so the piece seems to flip over like a card.
        particle.scale = QSizeF(std::cos((4 + 6 * u[6]) * t), 1);
        const auto &palette = confettiPalette();
        particle.color = palette[int(quint64(index) % quint64(palette.size()))];
    }
    return particle;
}

void CelebrationBurst::paintBurst(QPainter &painter, QSizeF size, Style style, int count, qint64 trigger,
                                  QPointF origin, double seconds)
{
    // The origin is a fraction of the size: (0.5, 0.5) is the centre.
    const QPointF emission(size.width() * origin.x(), size.height() * origin.y());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int index = 0; index < count; ++index) {
        const auto drawn = particle(style, index, trigger, seconds, emission);
        if (!drawn)
            return; // past the lifetime: every particle is gone
        painter.save();
        painter.setOpacity(drawn->opacity);
        // Painter transforms reach the path in reverse order of the calls: it is scaled, then
        // turned about its own centre, then moved.
        painter.translate(drawn->position);
        painter.rotate(drawn->rotation * 180 / pi);
        painter.scale(drawn->scale.width(), drawn->scale.height());
        painter.fillPath(style == Style::Sparkles ? starPath() : confettiPiece(), drawn->color);
        painter.restore();
    }
}

CelebrationBurst::CelebrationBurst(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    // The animated value is not read; it has to change for valueChanged to tick, while elapsed
    // takes the time from the driver.
    m_frames.setStartValue(0.0);
    m_frames.setEndValue(1.0);
    connect(&m_frames, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&m_frames, &QVariantAnimation::finished, this, [this] {
        update();
        if (!m_cleanupPending)
            return; // disappeared: the burst stays, drawing nothing
        m_cleanupPending = false;
        setBurst(std::nullopt);
    });
}

void CelebrationBurst::setTrigger(qint64 trigger)
{
    if (trigger == m_trigger)
        return;
    m_trigger = trigger;
    emit triggerChanged();
    // The value it is made with is not a change.
    if (isComponentComplete())
        start();
}

void CelebrationBurst::start()
{
    if (m_reduceMotion || m_count <= 0)
        return;
    // Stopping early does not emit finished, so the old burst's clean-up cannot run here. The
    // driver starts before setBurst, because elapsed reports a full lifetime while it is stopped,
    // and burstChanged handlers may ask for it.
    m_frames.stop();
    m_burst.reset();
    m_frames.setDuration(int(std::lround(lifetime(m_style) * 1000)));
    m_cleanupPending = true;
    m_frames.start();
    setBurst(Burst{m_style});
}

void CelebrationBurst::setBurst(std::optional<Burst> burst)
{
    const bool changed = burst.has_value() != m_burst.has_value();
    m_burst = burst;
    update();
    // A burst that replaces another is signalled too; clearing when there is none stays silent.
    if (changed || burst)
        emit burstChanged();
}

void CelebrationBurst::setCount(int count)
{
    if (count == m_count)
        return;
    m_count = count;
    emit countChanged();
}

void CelebrationBurst::setStyle(Style style)
{
    if (style == m_style)
        return;
    m_style = style;
    emit styleChanged();
}

void CelebrationBurst::setOrigin(QPointF origin)
{
    if (origin == m_origin)
        return;
    m_origin = origin;
    emit originChanged();
    update();
}

void CelebrationBurst::setReduceMotion(bool reduceMotion)
{
    if (reduceMotion == m_reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    emit reduceMotionChanged();
    // Stopping the driver emits no finished, so the burst has to be cleared here.
    if (reduceMotion && m_burst) {
        m_cleanupPending = false;
        m_frames.stop();
        setBurst(std::nullopt);
    }
}

double CelebrationBurst::elapsed() const
{
    if (!m_burst)
        return 0;
    // A stopped driver means the lifetime has passed.
    return m_frames.state() == QAbstractAnimation::Running ? m_frames.currentTime() / 1000.0
                                                            : lifetime(m_burst->style);
}

void CelebrationBurst::paint(QPainter *painter)
{
    if (!m_burst)
        return;
    paintBurst(*painter, size(), m_burst->style, m_count, m_trigger, m_origin, elapsed());
}

void CelebrationBurst::itemChange(ItemChange change, const ItemChangeData &data)
{
    // Leaving the scene or being hidden cancels the clean-up; the burst keeps its value.
    if ((change == ItemSceneChange && !data.window) || (change == ItemVisibleHasChanged && !data.boolValue))
        m_cleanupPending = false;
    QQuickPaintedItem::itemChange(change, data);
}

} // namespace CorvelKit
