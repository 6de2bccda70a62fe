#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace CorvelKit {

// A damped spring on a normalised path: 0 where the change starts, 1 where it ends.
// Mass 1 unless stated; the initial velocity is in path lengths per second.
struct Spring {
    double mass = 1;
    double stiffness = 0;
    double damping = 0;
    double initialVelocity = 0;

    bool operator==(const Spring &) const = default;

    // A spring that cannot move in finite time the way a view needs (infinite or NaN
    // stiffness or damping, no stiffness at all): views apply the change at once.
    bool isImmediate() const;
    double value(double seconds) const;
    double velocity(double seconds) const;
    // Time after which it stays within 0.1 % of the distance; 0 when immediate, and at
    // most maximumSettlingTime for springs so lightly damped they ring for ever.
    double settlingDuration() const;

    static constexpr double maximumSettlingTime = 10.0;
};

// One animation of the kit in the form QML animations take: a duration in
// milliseconds, a delay and an easing curve (springs become a spline that follows the
// spring's motion). Always finite: whatever cannot be animated becomes "at once".
class MotionAnimation
{
    Q_GADGET
    QML_VALUE_TYPE(motionAnimation)
    Q_PROPERTY(Curve curve READ curve CONSTANT)
    Q_PROPERTY(bool animates READ animates CONSTANT)
    Q_PROPERTY(double duration READ duration CONSTANT)
    Q_PROPERTY(int milliseconds READ milliseconds CONSTANT)
    Q_PROPERTY(int delayMilliseconds READ delayMilliseconds CONSTANT)
    Q_PROPERTY(QEasingCurve easing READ easing CONSTANT)
public:
    enum class Curve { None, Spring, EaseOut, EaseInOut, Linear };
    Q_ENUM(Curve)

    MotionAnimation() = default;

    static MotionAnimation none();
    // SwiftUI-style response and damping fraction: stiffness (2π / response)²,
    // damping 4π × fraction / response.
    static MotionAnimation spring(double response, double dampingFraction);
    static MotionAnimation interpolatingSpring(const Spring &spring);
    static MotionAnimation easeOut(double seconds);
    static MotionAnimation easeInOut(double seconds);
    static MotionAnimation linear(double seconds);

    // The same animation played `factor` times as fast; a factor that is not a positive
    // number makes it happen at once.
    MotionAnimation speed(double factor) const;
    // Starts `seconds` later (at the animation's own speed, like SwiftUI's delay).
    MotionAnimation delay(double seconds) const;

    Curve curve() const { return m_curve; }
    bool animates() const { return m_curve != Curve::None; }
    // Seconds the animation runs, after speed; the delay is not included.
    double duration() const;
    double delaySeconds() const;
    int milliseconds() const;
    int delayMilliseconds() const;
    QEasingCurve easing() const;
    const std::optional<Spring> &springParameters() const { return m_spring; }
    double speedFactor() const { return m_speed; }

    bool operator==(const MotionAnimation &other) const;

private:
    Curve m_curve = Curve::None;
    double m_length = 0; // seconds at speed 1
    double m_delay = 0;  // seconds at speed 1
    double m_speed = 1;
    std::optional<Spring> m_spring;
};

// Changes of a transition's inserted or removed view, at one progress.
struct TransitionValues {
    double scale = 1;
    double blur = 0;
    double opacity = 1;
    double offsetX = 0;
    double offsetY = 0;

    bool operator==(const TransitionValues &) const = default;
};

namespace Motion {

// Critically damped springs of responses 0.15, 0.22, 0.32 and 0.42 s, and a 0.12 s ease-out.
const MotionAnimation &press();
const MotionAnimation &quick();
const MotionAnimation &standard();
const MotionAnimation &gentle();
const MotionAnimation &ease();

// Under Reduce Motion every animation becomes a 0.15 s ease-in-out.
MotionAnimation reduced(const MotionAnimation &animation, bool reduceMotion);

// Bounce below 0 damps more (−1 or less: infinitely), above 0 rings; duration ≤ 0 makes
// the spring infinitely stiff.
Spring springParameters(double duration, double bounce, double initialVelocity);
MotionAnimation spring(double duration, double bounce, double initialVelocity);
// A spring that takes over a gesture's velocity (points per second) for the remaining distance.
MotionAnimation releaseSpring(double velocity, double distance, bool bouncy);
// How far a flick travels before friction stops it (velocity in points per second).
double projectedDistance(double velocity, double decelerationRate);
// Offset of content pulled past its edge: follows x at first, never reaches ±dimension.
double rubberBand(double offset, double dimension, double coefficient);

// The shake: two swings of 7 pt per unit of travel, right first.
double shakeOffset(double travel);
constexpr double shakeDuration = 0.45;

} // namespace Motion

// QML's view of Motion: the presets as properties, the arithmetic as functions of their
// arguments only, so bindings that call them stay correct.
class MotionSingleton : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Motion)
    QML_SINGLETON
    Q_PROPERTY(CorvelKit::MotionAnimation press READ press CONSTANT)
    Q_PROPERTY(CorvelKit::MotionAnimation quick READ quick CONSTANT)
    Q_PROPERTY(CorvelKit::MotionAnimation standard READ standard CONSTANT)
    Q_PROPERTY(CorvelKit::MotionAnimation gentle READ gentle CONSTANT)
    Q_PROPERTY(CorvelKit::MotionAnimation ease READ ease CONSTANT)
    Q_PROPERTY(CorvelKit::MotionAnimation none READ none CONSTANT)
    Q_PROPERTY(int shakeMilliseconds READ shakeMilliseconds CONSTANT)
public:
    using QObject::QObject;

    MotionAnimation press() const { return Motion::press(); }
    MotionAnimation quick() const { return Motion::quick(); }
    MotionAnimation standard() const { return Motion::standard(); }
    MotionAnimation gentle() const { return Motion::gentle(); }
    MotionAnimation ease() const { return Motion::ease(); }
    MotionAnimation none() const { return MotionAnimation::none(); }
    int shakeMilliseconds() const { return int(Motion::shakeDuration * 1000); }

    Q_INVOKABLE CorvelKit::MotionAnimation reduced(const CorvelKit::MotionAnimation &animation, bool reduceMotion) const
    {
        return Motion::reduced(animation, reduceMotion);
    }
    Q_INVOKABLE CorvelKit::MotionAnimation spring(double duration, double bounce, double initialVelocity) const
    {
        return Motion::spring(duration, bounce, initialVelocity);
    }
    Q_INVOKABLE CorvelKit::MotionAnimation releaseSpring(double velocity, double distance, bool bouncy) const
    {
        return Motion::releaseSpring(velocity, distance, bouncy);
    }
    Q_INVOKABLE double projectedDistance(double velocity, double decelerationRate) const
    {
        return Motion::projectedDistance(velocity, decelerationRate);
    }
    Q_INVOKABLE double rubberBand(double offset, double dimension, double coefficient) const
    {
        return Motion::rubberBand(offset, dimension, coefficient);
    }
    Q_INVOKABLE double shakeOffset(double travel) const { return Motion::shakeOffset(travel); }
};

// Drives the shake: the travel QML animates linearly over shakeDuration, and whether
// the latest change of it is one to animate (a trigger change, not Reduce Motion
// switching).
class ShakeModifier : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(double travel READ travel NOTIFY travelChanged)
    Q_PROPERTY(bool animated READ animated NOTIFY animatedChanged)
public:
    using QObject::QObject;

    qint64 trigger() const { return m_trigger; }
    void setTrigger(qint64 trigger);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    double travel() const { return m_reduceMotion ? 0.0 : double(m_trigger); }
    bool animated() const { return m_animated; }

signals:
    void triggerChanged();
    void reduceMotionChanged();
    void travelChanged();
    void animatedChanged();

private:
    void setAnimated(bool animated);

    qint64 m_trigger = 0;
    bool m_reduceMotion = false;
    bool m_animated = false;
};

// What a transition does to a view entering (progress 0 → 1) or leaving (1 → 0).
class TransitionEffect : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(Edge edge READ edge WRITE setEdge NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(bool removing READ removing WRITE setRemoving NOTIFY changed)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY changed)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY changed)
    Q_PROPERTY(QSizeF size READ size WRITE setSize NOTIFY changed)
    Q_PROPERTY(double scale READ scale NOTIFY valuesChanged)
    Q_PROPERTY(double blur READ blur NOTIFY valuesChanged)
    Q_PROPERTY(double opacity READ opacity NOTIFY valuesChanged)
    Q_PROPERTY(double offsetX READ offsetX NOTIFY valuesChanged)
    Q_PROPERTY(double offsetY READ offsetY NOTIFY valuesChanged)
public:
    // moveFadeTransition(edge:), materializeTransition(), blurRiseTransition(), the plain
    // fade, and the blur-replace that grows a view in and shrinks it away.
    enum class Kind { MoveFade, Materialize, BlurRise, Opacity, BlurReplace };
    Q_ENUM(Kind)
    enum class Edge { Top, Leading, Bottom, Trailing };
    Q_ENUM(Edge)

    using QObject::QObject;

    // Under Reduce Motion every kind is a plain fade. `size` is the view's own size,
    // the distance a move travels; `mirrored` puts the leading edge on the right.
    static TransitionValues values(Kind kind, Edge edge, bool reduceMotion, bool removing, double progress,
                                   QSizeF size = {}, bool mirrored = false);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    Edge edge() const { return m_edge; }
    void setEdge(Edge edge);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    bool removing() const { return m_removing; }
    void setRemoving(bool removing);
    bool mirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);
    double progress() const { return m_progress; }
    void setProgress(double progress);
    QSizeF size() const { return m_size; }
    void setSize(QSizeF size);

    double scale() const { return m_values.scale; }
    double blur() const { return m_values.blur; }
    double opacity() const { return m_values.opacity; }
    double offsetX() const { return m_values.offsetX; }
    double offsetY() const { return m_values.offsetY; }

signals:
    void changed();
    void valuesChanged();

private:
    template<typename T>
    void set(T &field, T value);
    void update();

    Kind m_kind = Kind::Opacity;
    Edge m_edge = Edge::Bottom;
    bool m_reduceMotion = false;
    bool m_removing = false;
    bool m_mirrored = false;
    double m_progress = 1;
    QSizeF m_size;
    TransitionValues m_values;
};

} // namespace CorvelKit
