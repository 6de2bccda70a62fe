/*
 * Turns spring and easing parameters into values that a Qt animation can play: a duration, a delay
 * and an easing curve. A spring is solved in closed form as a motion from 0 to 1, its settling
 * time becomes the animation's length, and easing() replays it through a table of shared slots, or
 * through a spline once the table is full. Presets and gesture helpers build on these animations
 * and springs, while the shake and transition classes hold state for bindings and signal only when
 * a value changes.
 */
#include "CorvelKit/motion/Motion.h"

#include <QPointF>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <numbers>

namespace CorvelKit {

namespace {
constexpr double settleTolerance = 1e-3;
constexpr double infinity = std::numeric_limits<double>::infinity();
// Applied after the speed factor, to duration and delay separately, so a tiny speed cannot produce
// an endless animation or overflow the millisecond count.
constexpr double longestAnimation = 60.0;

// The spring's displacement from its target, y = value − 1, in closed form for each
// damping regime. y(0) = −1, y'(0) = the initial velocity.
struct Motion1D {
    enum class Regime { Under, Critical, Over } regime;
    double omega = 0; // undamped angular frequency
    double zeta = 0;  // damping ratio
    double a = -1, b = 0;
    double alpha = 0, omegaD = 0; // under-damped
    double r1 = 0, r2 = 0;        // over-damped

    // Needs a spring for which isImmediate() is false, as it divides by mass and stiffness. With
    // mass 1, stiffness 100, damping 12 and no initial velocity, omega is 10, zeta 0.6, alpha 6,
    // omegaD 8 and b -0.75.
    explicit Motion1D(const Spring &s)
    {
        const double v0 = std::isfinite(s.initialVelocity) ? s.initialVelocity : 0.0;
        omega = std::sqrt(s.stiffness / s.mass);
        zeta = s.damping / (2 * std::sqrt(s.stiffness * s.mass));
        // Close to critical damping, omegaD and r1 - r2 both approach zero, and the other two
        // branches divide by them.
        if (std::abs(zeta - 1) < 1e-9) {
            regime = Regime::Critical;
            b = v0 + omega * a;
        } else if (zeta < 1) {
            regime = Regime::Under;
            alpha = zeta * omega;
            omegaD = omega * std::sqrt(1 - zeta * zeta);
            b = (v0 + alpha * a) / omegaD;
        } else {
            regime = Regime::Over;
            const double root = omega * std::sqrt(zeta * zeta - 1);
            alpha = zeta * omega;
            // With omega 10 and zeta 1.25, root is 7.5 and alpha 12.5, so r2 is -20 and r1 is 100
            // / -20 = -5.
            r2 = -alpha - root;
            // r1 r2 = ω²; this form keeps r1 exact when the damping is very large.
            r1 = omega * omega / r2;
            a = -1;
            b = (v0 - r2 * a) / (r1 - r2); // C1; C2 = a − C1
        }
    }

    double displacement(double t) const
    {
        switch (regime) {
        case Regime::Critical:
            return std::exp(-omega * t) * (a + b * t);
        case Regime::Under:
            return std::exp(-alpha * t) * (a * std::cos(omegaD * t) + b * std::sin(omegaD * t));
        case Regime::Over:
            return b * std::exp(r1 * t) + (a - b) * std::exp(r2 * t);
        }
        return 0;
    }

    // The time derivative of displacement(). The target is constant, so this is also the velocity
    // of the value itself.
    double speed(double t) const
    {
        switch (regime) {
        case Regime::Critical:
            return std::exp(-omega * t) * (b - omega * (a + b * t));
        case Regime::Under:
            return std::exp(-alpha * t)
                * ((-alpha * a + omegaD * b) * std::cos(omegaD * t) + (-alpha * b - omegaD * a) * std::sin(omegaD * t));
        case Regime::Over:
            return r1 * b * std::exp(r1 * t) + r2 * (a - b) * std::exp(r2 * t);
        }
        return 0;
    }

    // The last time an upper bound of |y| is still above the tolerance.
    double settling() const
    {
        const double cap = Spring::maximumSettlingTime;
        // Bisects for the time at which the bound drops below the tolerance. The bound has to fall
        // steadily from the starting time on, or the search could settle on a wrong crossing. If
        // it is still too high at the cap, the cap is the answer.
        auto lastAbove = [cap](auto bound, double from) {
            if (bound(cap) >= settleTolerance)
                return cap;
            double low = from, high = cap;
            if (bound(low) < settleTolerance)
                return low;
            for (int i = 0; i < 80; ++i) {
                const double middle = (low + high) / 2;
                (bound(middle) >= settleTolerance ? low : high) = middle;
            }
            return high;
        };
        switch (regime) {
        case Regime::Under: {
            // Without damping the oscillation never dies down.
            if (alpha <= 0)
                return cap;
            // The envelope amplitude * exp(-alpha * t) is solved for the tolerance directly. With
            // a = -1, b = -0.75 and alpha 6, the amplitude is 1.25 and the time ln(1250) / 6,
            // about 1.19 s, unless the cap is lower.
            const double amplitude = std::hypot(a, b);
            return std::clamp(std::log(amplitude / settleTolerance) / alpha, 0.0, cap);
        }
        case Regime::Critical: {
            auto bound = [this](double t) { return (std::abs(a) + std::abs(b) * t) * std::exp(-omega * t); };
            // With an initial velocity this bound can rise before it falls, so the search starts
            // at its maximum, where the derivative is zero. Without one, b is -omega and the
            // maximum lies at 0.
            const double peak = b == 0 ? 0.0 : std::max(0.0, 1 / omega - std::abs(a) / std::abs(b));
            return lastAbove(bound, peak);
        }
        case Regime::Over: {
            auto bound = [this](double t) { return std::abs(b) * std::exp(r1 * t) + std::abs(a - b) * std::exp(r2 * t); };
            return lastAbove(bound, 0.0);
        }
        }
        return 0;
    }
};

QEasingCurve cubic(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}

// Easing curves take a plain function pointer, so each distinct spring gets a slot of
// its own behind one of these functions. Slots are handed out once and never change.
constexpr int springSlotCount = 64;

// The length in seconds maps an easing progress of 0 to 1 onto the spring's own time, so the same
// spring with another length needs another slot.
struct SpringSlot {
    Spring spring;
    double length = 1;
};

std::array<SpringSlot, springSlotCount> springSlots;
std::atomic<int> springSlotsUsed{0};
std::mutex springSlotLock;

template<int N>
qreal springEase(qreal progress)
{
    // Ends exactly on the target, although the spring itself may still be a tolerance away from
    // it. NaN progress also ends here.
    if (!(progress < 1))
        return 1;
    // Read without the lock: a function is handed out only after its slot has been filled, and a
    // filled slot is not written again.
    const SpringSlot &slot = springSlots[N];
    return 1.0 + Motion1D(slot.spring).displacement(progress * slot.length);
}

template<int... N>
constexpr std::array<QEasingCurve::EasingFunction, sizeof...(N)> springEaseFunctions(std::integer_sequence<int, N...>)
{
    return {&springEase<N>...};
}

constexpr auto springEases = springEaseFunctions(std::make_integer_sequence<int, springSlotCount>());

// Returns the slot already holding this spring and length, or fills the next free one. Reuse
// matters because slots are never released: repeated calls for one preset take a single slot. The
// lock keeps two threads from claiming the same index, and an empty result sends the caller to the
// spline.
std::optional<int> springSlot(const Spring &spring, double length)
{
    std::lock_guard guard(springSlotLock);
    const int used = springSlotsUsed.load();
    for (int i = 0; i < used; ++i) {
        if (springSlots[size_t(i)].spring == spring && springSlots[size_t(i)].length == length)
            return i;
    }
    if (used == springSlotCount)
        return std::nullopt;
    springSlots[size_t(used)] = {spring, length};
    springSlotsUsed.store(used + 1);
    return used;
}

// When every slot is taken: a spline through the spring's path, Hermite segments with
// the spring's own slopes written as Bézier segments, placed more densely where the
// spring moves fastest. Qt's spline easing holds at most 10 segments.
QEasingCurve springSpline(const Spring &spring, double length)
{
    constexpr int segments = 10;
    const Motion1D motion(spring);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    double x0 = 0, y0 = 0, m0 = motion.speed(0) * length;
    for (int i = 1; i <= segments; ++i) {
        // The exponent crowds the knots towards the start: the first lies at about 0.032, while
        // the last gap spans about 0.146.
        const double x1 = std::pow(double(i) / segments, 1.5);
        const bool last = i == segments;
        // The last knot is pinned to the target with zero slope, so the curve lands on 1 exactly.
        const double y1 = last ? 1.0 : 1.0 + motion.displacement(x1 * length);
        // Slopes are per unit of progress rather than per second, hence the factor length.
        const double m1 = last ? 0.0 : motion.speed(x1 * length) * length;
        const double h = x1 - x0;
        curve.addCubicBezierSegment(QPointF(x0 + h / 3, y0 + m0 * h / 3), QPointF(x1 - h / 3, y1 - m1 * h / 3),
                                    QPointF(x1, y1));
        x0 = x1;
        y0 = y1;
        m0 = m1;
    }
    return curve;
}

QEasingCurve springCurve(const Spring &spring, double length)
{
    if (const std::optional<int> slot = springSlot(spring, length)) {
        QEasingCurve curve;
        curve.setCustomType(springEases[size_t(*slot)]);
        return curve;
    }
    return springSpline(spring, length);
}
} // namespace

// Unusable parameters, including the infinite ones that stand for an instant arrival, are caught
// here before Motion1D divides by them. Such a spring is at its target from the start, with no
// velocity and no settling time.
bool Spring::isImmediate() const
{
    const bool usable = std::isfinite(mass) && mass > 0 && std::isfinite(stiffness) && stiffness > 0
        && std::isfinite(damping) && damping >= 0;
    return !usable;
}

double Spring::value(double seconds) const
{
    if (isImmediate())
        return 1.0;
    return 1.0 + Motion1D(*this).displacement(seconds);
}

double Spring::velocity(double seconds) const
{
    if (isImmediate())
        return 0.0;
    return Motion1D(*this).speed(seconds);
}

double Spring::settlingDuration() const
{
    if (isImmediate())
        return 0.0;
    return Motion1D(*this).settling();
}

MotionAnimation MotionAnimation::none()
{
    return {};
}

MotionAnimation MotionAnimation::spring(double response, double dampingFraction)
{
    Spring parameters;
    if (response > 0 && std::isfinite(response)) {
        // For a mass of 1, these give an undamped period equal to the response. A response of 0.32
        // with fraction 1 yields a stiffness of about 385.5 and a damping of about 39.3.
        parameters.stiffness = std::pow(2 * std::numbers::pi / response, 2);
        parameters.damping = 4 * std::numbers::pi * dampingFraction / response;
    } else {
        parameters.stiffness = infinity;
        parameters.damping = infinity;
    }
    return interpolatingSpring(parameters);
}

MotionAnimation MotionAnimation::interpolatingSpring(const Spring &spring)
{
    MotionAnimation animation;
    animation.m_spring = spring;
    const double length = spring.settlingDuration();
    // A spring that settles at once keeps the default curve and length, so nothing is played.
    if (length > 0) {
        animation.m_curve = Curve::Spring;
        animation.m_length = length;
    }
    return animation;
}

MotionAnimation MotionAnimation::easeOut(double seconds)
{
    MotionAnimation animation;
    if (seconds > 0 && std::isfinite(seconds)) {
        animation.m_curve = Curve::EaseOut;
        animation.m_length = seconds;
    }
    return animation;
}

MotionAnimation MotionAnimation::easeInOut(double seconds)
{
    // Goes through easeOut() for its check of the seconds, then swaps the curve only if that check
    // passed.
    MotionAnimation animation = easeOut(seconds);
    if (animation.animates())
        animation.m_curve = Curve::EaseInOut;
    return animation;
}

MotionAnimation MotionAnimation::linear(double seconds)
{
    MotionAnimation animation = easeOut(seconds);
    if (animation.animates())
        animation.m_curve = Curve::Linear;
    return animation;
}

MotionAnimation MotionAnimation::speed(double factor) const
{
    MotionAnimation animation = *this;
    // Factors multiply, so speeds of 2 and 3 make 6. A zero, negative or non-finite factor turns
    // the animation off instead of stalling it.
    if (factor > 0 && std::isfinite(factor) && std::isfinite(m_speed * factor))
        animation.m_speed = m_speed * factor;
    else
        animation.m_curve = Curve::None;
    return animation;
}

MotionAnimation MotionAnimation::delay(double seconds) const
{
    MotionAnimation animation = *this;
    if (seconds > 0 && std::isfinite(seconds))
        animation.m_delay = m_delay + seconds;
    return animation;
}

double MotionAnimation::duration() const
{
    return animates() ? std::min(m_length / m_speed, longestAnimation) : 0.0;
}

double MotionAnimation::delaySeconds() const
{
    return animates() ? std::min(m_delay / m_speed, longestAnimation) : 0.0;
}

int MotionAnimation::milliseconds() const
{
    return int(std::lround(duration() * 1000));
}

int MotionAnimation::delayMilliseconds() const
{
    return int(std::lround(delaySeconds() * 1000));
}

QEasingCurve MotionAnimation::easing() const
{
    switch (m_curve) {
    case Curve::Spring:
        // The speed is left out because it alters the duration and not the shape, so one spring at
        // several speeds shares a slot.
        return springCurve(*m_spring, m_length);
    case Curve::EaseOut:
        return cubic(QPointF(0, 0), QPointF(0.58, 1));
    case Curve::EaseInOut:
        return cubic(QPointF(0.42, 0), QPointF(0.58, 1));
    case Curve::None:
    case Curve::Linear:
        break;
    }
    return QEasingCurve(QEasingCurve::Linear);
}

bool MotionAnimation::operator==(const MotionAnimation &other) const
{
    return m_curve == other.m_curve && m_length == other.m_length && m_delay == other.m_delay
        && m_speed == other.m_speed && m_spring == other.m_spring;
}

namespace Motion {

const MotionAnimation &press()
{
    // Built on first use, so other static objects can call the presets without depending on
    // initialisation order across files.
    static const MotionAnimation animation = MotionAnimation::spring(0.15, 1.0);
    return animation;
}

const MotionAnimation &quick()
{
    static const MotionAnimation animation = MotionAnimation::spring(0.22, 1.0);
    return animation;
}

const MotionAnimation &standard()
{
    static const MotionAnimation animation = MotionAnimation::spring(0.32, 1.0);
    return animation;
}

const MotionAnimation &gentle()
{
    static const MotionAnimation animation = MotionAnimation::spring(0.42, 1.0);
    return animation;
}

const MotionAnimation &ease()
{
    static const MotionAnimation animation = MotionAnimation::easeOut(0.12);
    return animation;
}

MotionAnimation reduced(const MotionAnimation &animation, bool reduceMotion)
{
    // Replaces the whole animation, so its delay and speed are dropped as well.
    return reduceMotion ? MotionAnimation::easeInOut(0.15) : animation;
}

Spring springParameters(double duration, double bounce, double initialVelocity)
{
    // Maps bounce to a damping ratio: 0.2 gives 0.8, 0 gives 1, -0.5 gives 2, and 1 or more gives
    // 0, which never settles by itself. At -1 or below the damping becomes infinite and the spring
    // counts as immediate.
    double ratio;
    if (bounce <= -1)
        ratio = infinity;
    else if (bounce < 0)
        ratio = 1 / (1 + bounce);
    else if (bounce == 0)
        ratio = 1;
    else
        ratio = 1 - std::min(1.0, bounce); // a NaN bounce lands here as an undamped spring
    Spring spring;
    spring.initialVelocity = initialVelocity;
    // A duration of 0 or less (or none at all) is an infinitely stiff spring: it arrives
    // at once, so its damping is infinite too rather than the NaN of ∞ × 0.
    if (!(duration > 0)) {
        spring.stiffness = infinity;
        spring.damping = infinity;
        return spring;
    }
    spring.stiffness = std::pow(2 * std::numbers::pi / duration, 2);
    spring.damping = 2 * std::sqrt(spring.stiffness) * ratio;
    return spring;
}

MotionAnimation spring(double duration, double bounce, double initialVelocity)
{
    return MotionAnimation::interpolatingSpring(springParameters(duration, bounce, initialVelocity));
}

MotionAnimation releaseSpring(double velocity, double distance, bool bouncy)
{
    // The spring runs from 0 to 1, so the velocity is expressed in whole distances per second: 600
    // per second with 200 left to go becomes 3. A zero distance would divide by zero.
    const double initial = distance == 0 ? 0.0 : velocity / distance;
    return spring(0.3, bouncy ? 0.2 : 0.0, initial);
}

double projectedDistance(double velocity, double decelerationRate)
{
    // Sums a velocity that shrinks by the rate every millisecond. At 1000 per second and a rate of
    // 0.998 the distance is 1 * 0.998 / 0.002 = 499. The rate has to stay below 1.
    return (velocity / 1000) * decelerationRate / (1 - decelerationRate);
}

double rubberBand(double offset, double dimension, double coefficient)
{
    // The absolute value lets the result keep the offset's sign. An offset of 100 with dimension
    // 400 and coefficient 0.55 gives 22000 / 455, about 48.4; for positive inputs the result
    // approaches the dimension without reaching it.
    const double denominator = std::abs(offset) * coefficient + dimension;
    if (denominator == 0)
        return 0;
    return offset * dimension * coefficient / denominator;
}

double shakeOffset(double travel)
{
    // One unit of travel is two full swings of at most 7 to each side, so whole numbers of travel
    // end back at rest. The first peak comes at 0.125.
    return 7 * std::sin(4 * std::numbers::pi * travel);
}

} // namespace Motion

void ShakeModifier::setAnimated(bool animated)
{
    if (m_animated == animated)
        return;
    m_animated = animated;
    emit animatedChanged();
}

void ShakeModifier::setTrigger(qint64 trigger)
{
    if (m_trigger == trigger)
        return;
    const double before = travel();
    // Set before the travel moves, so a Behavior keyed on `animated` sees it in time.
    setAnimated(true);
    m_trigger = trigger;
    emit triggerChanged();
    if (travel() != before)
        emit travelChanged();
}

void ShakeModifier::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    const double before = travel();
    // Cleared before the travel moves, so a jump caused by the setting is not played as a shake.
    // It stays off until the next trigger.
    setAnimated(false);
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
    if (travel() != before)
        emit travelChanged();
}

TransitionValues TransitionEffect::values(Kind kind, Edge edge, bool reduceMotion, bool removing, double progress,
                                          QSizeF size, bool mirrored)
{
    // A non-finite progress counts as being at rest, fully visible and in place.
    const double p = std::isfinite(progress) ? progress : 1.0;
    const double away = 1 - p;
    TransitionValues values;
    // A bouncy spring can push progress past 1. Opacity and blur are held in range, but scale and
    // offset follow the overshoot: at 1.05, Materialize reaches a scale of 1.002.
    values.opacity = std::clamp(p, 0.0, 1.0);
    if (reduceMotion)
        kind = Kind::Opacity;
    switch (kind) {
    case Kind::Opacity:
        break;
    case Kind::MoveFade: {
        // Leading is left unless mirrored. At width 200 and progress 0.25, a leading move is
        // offset by -150, or by 150 when mirrored.
        const double leadingSign = mirrored ? 1 : -1;
        switch (edge) {
        case Edge::Top:
            values.offsetY = -size.height() * away;
            break;
        case Edge::Bottom:
            values.offsetY = size.height() * away;
            break;
        case Edge::Leading:
            values.offsetX = leadingSign * size.width() * away;
            break;
        case Edge::Trailing:
            values.offsetX = -leadingSign * size.width() * away;
            break;
        }
        break;
    }
    case Kind::Materialize:
        // The same way in and out.
        values.scale = 0.96 + 0.04 * p;
        values.blur = std::max(0.0, 10 * away);
        break;
    case Kind::BlurRise:
        // It rises into place on the way in and only fades on the way out.
        if (!removing) {
            values.blur = std::max(0.0, 14 * away);
            values.offsetY = 6 * away;
        }
        break;
    case Kind::BlurReplace:
        // Up from a little smaller on the way in, down to it on the way out, out of a blur.
        values.scale = 0.9 + 0.1 * p;
        values.blur = std::max(0.0, 12 * away);
        break;
    }
    return values;
}

template<typename T>
void TransitionEffect::set(T &field, T value)
{
    if (field == value)
        return;
    field = value;
    // Announces the input before the results are recomputed, so valuesChanged() follows changed().
    emit changed();
    update();
}

void TransitionEffect::setKind(Kind kind) { set(m_kind, kind); }
void TransitionEffect::setEdge(Edge edge) { set(m_edge, edge); }
void TransitionEffect::setReduceMotion(bool reduce) { set(m_reduceMotion, reduce); }
void TransitionEffect::setRemoving(bool removing) { set(m_removing, removing); }
void TransitionEffect::setMirrored(bool mirrored) { set(m_mirrored, mirrored); }
void TransitionEffect::setProgress(double progress) { set(m_progress, progress); }
void TransitionEffect::setSize(QSizeF size) { set(m_size, size); }

void TransitionEffect::update()
{
    const TransitionValues next = values(m_kind, m_edge, m_reduceMotion, m_removing, m_progress, m_size, m_mirrored);
    // Some inputs have no effect on the result, such as the edge during a plain fade; those
    // changes stop here without a second signal.
    if (next == m_values)
        return;
    m_values = next;
    emit valuesChanged();
}

} // namespace CorvelKit
