/*
 * Supplies the arithmetic for a pointer-driven highlight and an icon bounce, plus three painted Qt
 * Quick items: a vector symbol, a tinted glow and the application's icon. The HeroGeometry
 * functions store nothing between calls; the bounce chains springs from Motion, and IconGlowLayer
 * feeds the computed halo stops straight into a gradient. KitSymbol turns its name into paths on a
 * 24-unit grid and scales them to its size when painting. The property setters skip equal values,
 * then store, notify and call update(), because a painted item keeps its last picture until a
 * repaint is requested.
 */
#include "CorvelKit/onboarding/Hero.h"

#include "CorvelKit/motion/Motion.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPathStroker>
#include <QQuickWindow>

#include <cmath>
#include <numbers>

namespace CorvelKit {

// MARK: Geometry

QPointF HeroGeometry::normalisedPointer(double x, double y, double size)
{
    // Maps the frame to −1…1 on both axes with 0 in the middle: x at three quarters of the width
    // gives (0.75 − 0.5) × 2 = 0.5. Positions outside the frame stick to the nearest edge value.
    const QSizeF frame = frameSize(size);
    const double nx = (x / frame.width() - 0.5) * 2;
    const double ny = (y / frame.height() - 0.5) * 2;
    return {std::clamp(nx, -1.0, 1.0), std::clamp(ny, -1.0, 1.0)};
}

bool HeroGeometry::responds(double tilt, double depth, bool reduceMotion)
{
    return !reduceMotion && (tilt != 0 || depth != 0);
}

QPointF HeroGeometry::effectivePointer(QPointF pointer, double tilt, double depth, bool reduceMotion)
{
    // Without a response the pointer counts as resting in the centre, so code fed by this result
    // needs no separate Reduce Motion case.
    return responds(tilt, depth, reduceMotion) ? pointer : QPointF(0, 0);
}

QPointF HeroGeometry::highlightCentre(QPointF effective)
{
    // In fractions of the area, y downwards. The highlight moves against the pointer: at rest it
    // sits at (0.5, 0.25), and with the pointer at (1, 1) it moves to (0.3, 0.1).
    return {0.5 - 0.2 * effective.x(), 0.25 - 0.15 * effective.y()};
}

double HeroGeometry::bounceScale(double seconds, bool reduceMotion)
{
    struct Keyframe {
        double target;
        double duration;
        double bounce;
    };
    // Dips, overshoots, then settles at 1. Under Reduce Motion all targets are 1, so the distance
    // below stays 0 and the scale never leaves 1.
    const Keyframe keyframes[] = {
        {reduceMotion ? 1.0 : 0.92, 0.14, 0.15},
        {reduceMotion ? 1.0 : 1.1, 0.24, 0.3},
        {1.0, 0.5, 0.0},
    };
    if (seconds <= 0 || seconds >= bounceDuration)
        return 1;
    // Each keyframe springs from where the last one left off, keeping its velocity.
    double value = 1;
    // In scale units per second; it is converted to path lengths per second wherever a spring
    // needs it.
    double velocity = 0;
    double start = 0;
    for (const Keyframe &key : keyframes) {
        // Time spent inside this keyframe, capped at its length. At 0.30 s the first keyframe runs
        // its full 0.14 s and the second is evaluated at 0.16 s.
        const double local = std::min(seconds - start, key.duration);
        const double distance = key.target - value;
        double reached = key.target;
        double speed = 0;
        // Guards the division by distance below. With nowhere to go, the value snaps to the target
        // and any carried velocity is dropped.
        if (std::abs(distance) > 1e-12) {
            // All three springs have a duration of 0.5 s; the keyframe's own duration only decides
            // when the next one takes over, so a spring may be cut off before reaching its target.
            // Dividing by the signed distance makes the velocity negative when the scale is still
            // moving away from the new target.
            const Spring spring = Motion::springParameters(0.5, key.bounce, velocity / distance);
            reached = value + distance * spring.value(local);
            speed = distance * spring.velocity(local);
        }
        if (seconds - start <= key.duration)
            return reached;
        value = reached;
        velocity = speed;
        start += key.duration;
    }
    return 1;
}

QVariantList HeroGeometry::haloStops(double strength)
{
    // A disc of radius R blurred by a Gaussian of deviation σ: at distance ρ from the
    // centre, ∫₀ᴿ r/σ² · exp(−(r² + ρ²)/2σ²) · I₀(rρ/σ²) dr.
    constexpr double radius = 75;
    constexpr double sigma = 48;
    constexpr int stops = 16;
    constexpr int steps = 200;
    const double extent = haloExtent();
    QVariantList list;
    // Inclusive, so there are 17 stops and the gradient is defined at both position 0 and position
    // 1.
    for (int i = 0; i <= stops; ++i) {
        const double rho = extent * i / stops;
        double sum = 0;
        for (int k = 0; k < steps; ++k) {
            // Midpoint rule: each of the 200 slices is sampled at its centre, and the common slice
            // width is multiplied in after the loop.
            const double r = radius * (k + 0.5) / steps;
            sum += r / (sigma * sigma) * std::exp(-(r * r + rho * rho) / (2 * sigma * sigma))
                   * std::cyl_bessel_i(0.0, r * rho / (sigma * sigma));
        }
        const double coverage = sum * radius / steps;
        // In the centre the integral is 1 − exp(−75² / (2 × 48²)) ≈ 0.705, so strength 1 gives an
        // opacity of about 0.35 there. The clamp keeps large strengths within what a colour's
        // alpha accepts.
        list.append(QVariantMap{{"position", double(i) / stops}, {"opacity", std::clamp(strength * 0.5 * coverage, 0.0, 1.0)}});
    }
    return list;
}

// MARK: Symbols

namespace {

QPainterPath sparkle(QPointF centre, double radius)
{
    // Four points with concave sides.
    QPainterPath path;
    const double x = centre.x();
    const double y = centre.y();
    // Offset of the curves' control points from the centre; smaller values pinch the star more.
    // For radius 10 the control points lie 1.6 out on each axis, and each side passes 3.3 out at
    // its middle, where a straight side would pass 5 out.
    const double waist = radius * 0.16;
    path.moveTo(x, y - radius);
    path.quadTo(x + waist, y - waist, x + radius, y);
    path.quadTo(x + waist, y + waist, x, y + radius);
    path.quadTo(x - waist, y + waist, x - radius, y);
    path.quadTo(x - waist, y - waist, x, y - radius);
    path.closeSubpath();
    return path;
}

} // namespace

KitSymbol::Shape KitSymbol::shape(const QString &name)
{
    // Coordinates are on a 24 × 24 grid with y downwards. Solid parts go into fill; lines whose
    // thickness follows the semibold setting go into stroke. An unrecognised name leaves both
    // empty.
    Shape shape;
    if (name == u"sparkle") {
        shape.fill = sparkle({12, 12}, 10);
    } else if (name == u"sparkles") {
        shape.fill = sparkle({10, 13}, 8.5);
        shape.fill.addPath(sparkle({18.5, 5.5}, 4));
        shape.fill.addPath(sparkle({19, 18.5}, 3));
    } else if (name == u"checkmark.circle.fill") {
        QPainterPath disc;
        disc.addEllipse(QRectF(2, 2, 20, 20));
        QPainterPath tick;
        tick.moveTo(7, 12.5);
        tick.lineTo(10.5, 16);
        tick.lineTo(17, 8.5);
        QPainterPathStroker pen;
        pen.setWidth(2.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        // The tick is widened into an outline and cut out of the disc, so whatever lies behind the
        // symbol shows through it.
        shape.fill = disc.subtracted(pen.createStroke(tick));
    } else if (name == u"exclamationmark.triangle.fill") {
        QPainterPath triangle;
        triangle.moveTo(12, 2.5);
        triangle.lineTo(22.5, 20.5);
        triangle.lineTo(1.5, 20.5);
        triangle.closeSubpath();
        QPainterPath mark;
        mark.addRoundedRect(QRectF(10.9, 8, 2.2, 7.5), 1.1, 1.1);
        mark.addEllipse(QPointF(12, 17.8), 1.3, 1.3);
        shape.fill = triangle.subtracted(mark);
    } else if (name == u"wifi.exclamationmark") {
        // Three waves rising from a point, and the mark beside them.
        const QPointF source(10, 19);
        for (const double radius : {4.5, 9.0, 13.5}) {
            const QRectF circle(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius);
            // Starts a new subpath for each wave; arcTo alone would join it to the previous one
            // with a line. Angles run anticlockwise from three o'clock, so 50° plus a sweep of 80°
            // is centred on straight up. The widest wave ends near x = 18.7, just short of the
            // mark at x = 20.
            shape.stroke.arcMoveTo(circle, 50);
            shape.stroke.arcTo(circle, 50, 80);
        }
        shape.fill.addEllipse(QPointF(source.x(), source.y() - 0.5), 1.6, 1.6);
        shape.fill.addRoundedRect(QRectF(20, 7, 2.4, 8.5), 1.2, 1.2);
        shape.fill.addEllipse(QPointF(21.2, 18.6), 1.4, 1.4);
    } else if (name == u"chevron.down") {
        shape.stroke.moveTo(5, 9);
        shape.stroke.lineTo(12, 16);
        shape.stroke.lineTo(19, 9);
    } else if (name == u"arrow.right") {
        shape.stroke.moveTo(4, 12);
        shape.stroke.lineTo(20, 12);
        shape.stroke.moveTo(14, 6);
        shape.stroke.lineTo(20, 12);
        shape.stroke.lineTo(14, 18);
    } else if (name == u"arrow.up.right") {
        shape.stroke.moveTo(6, 18);
        shape.stroke.lineTo(18, 6);
        shape.stroke.moveTo(9, 6);
        shape.stroke.lineTo(18, 6);
        shape.stroke.lineTo(18, 15);
    } else if (name == u"megaphone.fill") {
        QPainterPath horn;
        horn.moveTo(3, 9.5);
        horn.lineTo(8, 9.5);
        horn.lineTo(18, 4);
        horn.lineTo(18, 20);
        horn.lineTo(8, 14.5);
        horn.lineTo(3, 14.5);
        horn.closeSubpath();
        horn.addRoundedRect(QRectF(19, 9, 2.5, 6), 1.2, 1.2);
        QPainterPath handle;
        handle.moveTo(5, 14.5);
        handle.lineTo(9, 14.5);
        handle.lineTo(10.5, 20.5);
        handle.lineTo(7, 20.5);
        handle.closeSubpath();
        // The handle slightly overlaps the horn's sloping lower edge. A plain addPath would leave
        // that overlap unpainted under the path's default odd-even fill, so the two are merged.
        shape.fill = horn.united(handle);
    } else if (name == u"wand.and.stars") {
        QPainterPath wand;
        wand.moveTo(3, 19.5);
        wand.lineTo(14.5, 8);
        wand.lineTo(16, 9.5);
        wand.lineTo(4.5, 21);
        wand.closeSubpath();
        shape.fill = wand;
        shape.fill.addPath(sparkle({17.5, 4.5}, 3.5));
        shape.fill.addPath(sparkle({8, 5}, 2.5));
        shape.fill.addPath(sparkle({20, 13}, 2.5));
    } else if (name == u"wrench.adjustable.fill") {
        QPainterPath head;
        head.addEllipse(QPointF(16, 8), 6, 6);
        QPainterPath jaw;
        // Starts above the top of the head (1.5 against 2), so the cut opens outwards instead of
        // leaving a closed hole.
        jaw.addRect(QRectF(14.2, 1.5, 3.6, 6.5));
        QPainterPath handle;
        handle.moveTo(11.5, 10.5);
        handle.lineTo(13.5, 12.5);
        handle.lineTo(5.5, 20.5);
        handle.cubicTo(4.5, 21.5, 2.5, 19.5, 3.5, 18.5);
        handle.closeSubpath();
        shape.fill = head.subtracted(jaw).united(handle);
    }
    return shape;
}

KitSymbol::KitSymbol(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(16, 16);
}

void KitSymbol::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void KitSymbol::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void KitSymbol::setSemibold(bool semibold)
{
    if (semibold == m_semibold)
        return;
    m_semibold = semibold;
    emit semiboldChanged();
    update();
}

void KitSymbol::paint(QPainter *painter)
{
    const Shape drawn = shape(m_name);
    if (drawn.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const double side = std::min(width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    // Centres the square drawing area, and must come before the scaling because the offset is in
    // item units: a 40 × 24 item shifts by 8 and draws 24 × 24.
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side / 24, side / 24);
    painter->fillPath(drawn.fill, m_color);
    if (!drawn.stroke.isEmpty()) {
        // Widths are in grid units and scale with the symbol: at 16 × 16 the regular line is 2 ×
        // 16 / 24 ≈ 1.33 units wide. Filled parts keep the same weight either way.
        QPen pen(m_color, m_semibold ? 2.6 : 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->strokePath(drawn.stroke, pen);
    }
}

// MARK: Glow

IconGlowLayer::IconGlowLayer(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void IconGlowLayer::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    emit tintChanged();
    update();
}

void IconGlowLayer::setStrength(double strength)
{
    if (strength == m_strength)
        return;
    m_strength = strength;
    emit strengthChanged();
    update();
}

void IconGlowLayer::setIconCentre(double centre)
{
    if (centre == m_iconCentre)
        return;
    m_iconCentre = centre;
    emit iconCentreChanged();
    update();
}

void IconGlowLayer::paint(QPainter *painter)
{
    if (m_strength <= 0)
        return;
    const auto tinted = [this](double opacity) {
        QColor c = m_tint;
        // Multiplies by the tint's own alpha, so a translucent tint weakens the whole glow.
        // Clamping comes first, as a strength above 1 can push the requested opacity past 1.
        c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * m_tint.alphaF()));
        return c;
    };
    const QPointF centre(width() / 2, m_iconCentre);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);

    // The wash: a circle's gradient squeezed to the ellipse.
    painter->save();
    painter->translate(centre);
    // Reaches 360 sideways but only 260 up and down. The surrounding save and restore keep this
    // squeeze away from the halo, which must stay round.
    painter->scale(1, 260.0 / 360.0);
    QRadialGradient wash(QPointF(0, 0), 360);
    wash.setColorAt(0, tinted(0.26 * m_strength));
    wash.setColorAt(0.5, tinted(0.1 * m_strength));
    wash.setColorAt(1, tinted(0));
    painter->setBrush(wash);
    painter->drawEllipse(QPointF(0, 0), 360, 360);
    painter->restore();

    const double extent = HeroGeometry::haloExtent();
    QRadialGradient halo(centre, extent);
    for (const QVariant &stop : HeroGeometry::haloStops(m_strength)) {
        const QVariantMap map = stop.toMap();
        // The stops already include the strength, so it is not applied again here as it is for the
        // wash.
        halo.setColorAt(map.value("position").toDouble(), tinted(map.value("opacity").toDouble()));
    }
    painter->setBrush(halo);
    painter->drawEllipse(centre, extent, extent);
}

ApplicationIcon::ApplicationIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(64, 64);
}

void ApplicationIcon::paint(QPainter *painter)
{
    const QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull())
        return;
    const double side = std::min(width(), height());
    // Requests enough pixels for the screen: a 64-unit icon at ratio 2 asks for a 128-pixel
    // pixmap. Outside a window the ratio falls back to 1.
    const double ratio = window() ? window()->devicePixelRatio() : 1.0;
    const QPixmap pixmap = icon.pixmap(QSize(int(std::ceil(side)), int(std::ceil(side))), ratio);
    if (pixmap.isNull())
        return;
    QSizeF shown = pixmap.deviceIndependentSize();
    // QIcon may return a pixmap smaller than requested, so it is fitted to the item with its
    // proportions kept, then centred.
    shown.scale(width(), height(), Qt::KeepAspectRatio);
    const QRectF target((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The target is in item units while the source rectangle is in the pixmap's real pixels;
    // mixing them up would crop the icon on high-density screens.
    painter->drawPixmap(target, pixmap, pixmap.rect());
}

} // namespace CorvelKit
