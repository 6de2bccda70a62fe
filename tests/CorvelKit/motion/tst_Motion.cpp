/*
 * Checks the arithmetic behind animations and transitions, and then the form in which QML receives
 * it: a duration, a delay and an easing curve. The table-driven test functions have a partner
 * ending in _data that fills the rows, and QFETCH reads a row by column name, so a name must match
 * in both places. Springs are followed through both stages, first as stiffness and damping, then
 * by sampling the easing curve against the spring's own value at the same moment. Test functions
 * run in the order they are declared, which the last one depends on.
 */
#include "CorvelKit/motion/Motion.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace CorvelKit;
using Kind = TransitionEffect::Kind;
using Edge = TransitionEffect::Edge;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

bool near(double a, double b, double tolerance)
{
    // The difference of two equal infinities is NaN, and NaN <= tolerance is false, so an expected
    // inf would fail against itself. Infinities are therefore compared exactly, which also tells
    // inf from -inf. A NaN on either side gives false in both branches.
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::abs(a - b) <= tolerance;
}

// Everything QML reads of an animation is a finite number.
void verifyFiniteForQml(const MotionAnimation &animation)
{
    // Infinity passes a >= 0 check, so finiteness is checked separately. A failed QVERIFY returns
    // from this helper alone: the test is marked as failed, but the calling function goes on after
    // the call.
    QVERIFY(std::isfinite(animation.duration()));
    QVERIFY(animation.duration() >= 0);
    QVERIFY(animation.milliseconds() >= 0);
    QVERIFY(animation.delayMilliseconds() >= 0);
    const QEasingCurve easing = animation.easing();
    // Samples both ends and every 0.05 between them; dividing by 20.0 keeps the division in
    // floating point.
    for (int i = 0; i <= 20; ++i) {
        const double value = easing.valueForProgress(i / 20.0);
        QVERIFY2(std::isfinite(value), qPrintable(QStringLiteral("easing at %1 is %2").arg(i / 20.0).arg(value)));
    }
}
} // namespace

// Qt Test finds and runs the private slots through the meta-object. As this Q_OBJECT class is
// defined in a .cpp file, its .moc is included at the end; without that the meta-object code would
// be missing at link time.
class MotionTest : public QObject
{
    Q_OBJECT

private slots:
    void springFromDurationAndBounce_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("bounce");
        QTest::addColumn<double>("stiffness");
        QTest::addColumn<double>("damping");
        QTest::addColumn<bool>("animates");

        // The expected numbers follow from mass 1: stiffness is (2π / duration)², here 20.944² =
        // 438.65, and critical damping is 2 × √438.65 = 41.89. A bounce from 0 to 1 multiplies the
        // damping by 1 - bounce, so 0.2 gives 0.8 × 41.89 = 33.51.
        QTest::newRow("0.3 s, no bounce") << 0.3 << 0.0 << 438.65 << 41.89 << true;
        QTest::newRow("0.3 s, bounce 0.2") << 0.3 << 0.2 << 438.65 << 33.51 << true;
        // A negative bounce divides instead: 41.89 / (1 - 0.5) = 83.78. At -1 the divisor is 0,
        // which is why the rows for -1 and below expect infinite damping and no animation.
        QTest::newRow("0.3 s, bounce -0.5 damps twice as hard") << 0.3 << -0.5 << 438.65 << 83.78 << true;
        QTest::newRow("bounce 1 rings undamped") << 0.3 << 1.0 << 438.65 << 0.0 << true;
        QTest::newRow("bounce above 1 as 1") << 0.3 << 1.5 << 438.65 << 0.0 << true;
        QTest::newRow("bounce -1: infinitely damped") << 0.3 << -1.0 << 438.65 << inf << false;
        QTest::newRow("bounce below -1: infinitely damped") << 0.3 << -3.0 << 438.65 << inf << false;
        // With a duration that is zero, negative or NaN, both values are expected to be infinite
        // whatever the bounce. Bounce 1 is the delicate case, since infinite damping times (1 - 1)
        // would be inf × 0, which is NaN.
        QTest::newRow("duration 0: infinitely stiff") << 0.0 << 0.0 << inf << inf << false;
        QTest::newRow("negative duration") << -0.5 << 0.2 << inf << inf << false;
        QTest::newRow("duration 0 and bounce 1: no NaN") << 0.0 << 1.0 << inf << inf << false;
        QTest::newRow("duration 0 and bounce -1") << 0.0 << -1.0 << inf << inf << false;
        QTest::newRow("no duration at all") << notANumber << 0.0 << inf << inf << false;
    }
    void springFromDurationAndBounce()
    {
        QFETCH(double, duration);
        QFETCH(double, bounce);
        QFETCH(double, stiffness);
        QFETCH(double, damping);
        QFETCH(bool, animates);

        const Spring spring = Motion::springParameters(duration, bounce, 0);
        QCOMPARE(spring.mass, 1.0);
        QVERIFY2(near(spring.stiffness, stiffness, 0.01), qPrintable(QString::number(spring.stiffness)));
        QVERIFY2(near(spring.damping, damping, 0.01), qPrintable(QString::number(spring.damping)));
        QVERIFY(!std::isnan(spring.stiffness) && !std::isnan(spring.damping));

        // A spring that cannot move in finite time reaches QML as a change made at once.
        const MotionAnimation animation = Motion::spring(duration, bounce, 0);
        QCOMPARE(animation.animates(), animates);
        verifyFiniteForQml(animation);
        // Bounce 1 leaves no damping, so that spring rings on and never settles by itself. Its
        // duration must still be finite, and the maximum settling time is the bound it has to
        // keep.
        QVERIFY(animation.duration() <= Spring::maximumSettlingTime);
    }

    void releaseSpringTakesVelocityPerRemainingDistance_data()
    {
        QTest::addColumn<double>("velocity");
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("bouncy");
        QTest::addColumn<double>("initialVelocity");
        QTest::addColumn<double>("damping");
        // The gesture's velocity is divided by the distance left: 500 / 250 = 2 and -300 / 100 =
        // -3. With no distance left the quotient would be infinite, so 0 is expected. The bouncy
        // row has the damping of bounce 0.2, the others critical damping, each at the stiffness of
        // a 0.3 s spring.
        QTest::newRow("flick") << 500.0 << 250.0 << false << 2.0 << 41.89;
        QTest::newRow("flick, bouncy") << -300.0 << 100.0 << true << -3.0 << 33.51;
        QTest::newRow("no distance left: at rest") << 800.0 << 0.0 << false << 0.0 << 41.89;
    }
    void releaseSpringTakesVelocityPerRemainingDistance()
    {
        QFETCH(double, velocity);
        QFETCH(double, distance);
        QFETCH(bool, bouncy);
        QFETCH(double, initialVelocity);
        QFETCH(double, damping);
        const MotionAnimation animation = Motion::releaseSpring(velocity, distance, bouncy);
        QVERIFY(animation.springParameters());
        QCOMPARE(animation.springParameters()->initialVelocity, initialVelocity);
        QVERIFY(near(animation.springParameters()->stiffness, 438.65, 0.01));
        QVERIFY(near(animation.springParameters()->damping, damping, 0.01));
        // The curve leaves with that velocity: slope at the start = velocity × duration.
        const double h = 1e-4;
        const double slope = animation.easing().valueForProgress(h) / h;
        // h is small but not zero, so the spring's acceleration adds a little to the quotient. The
        // tolerance is 5 % of the slope, but at least 0.05, so that the row starting at rest does
        // not demand a slope of exactly 0.
        QVERIFY2(near(slope, initialVelocity * animation.duration(), 0.05 * std::max(1.0, std::abs(slope))),
                 qPrintable(QString::number(slope)));
        verifyFiniteForQml(animation);
    }

    void gestureArithmetic_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("c");
        QTest::addColumn<double>("expected");
        // A projection is velocity / 1000 × rate / (1 - rate): 1 × 0.998 / 0.002 = 499, and -1 ×
        // 0.99 / 0.01 = -99. The function takes no third argument, so c only fills the column in
        // these rows.
        QTest::newRow("projection") << "projectedDistance" << 1000.0 << 0.998 << 0.0 << 499.0;
        QTest::newRow("projection backwards") << "projectedDistance" << -1000.0 << 0.99 << 0.0 << -99.0;
        QTest::newRow("projection at rest") << "projectedDistance" << 0.0 << 0.998 << 0.0 << 0.0;
        // Offset a, dimension b and coefficient c give b × (1 - 1 / (a × c / b + 1)) for a
        // positive offset: 100 × 0.55 / 50 = 1.1, and 50 × (1 - 1 / 2.1) = 26.19. An offset of 1e9
        // falls short of 50 by only about 0.000005. With offset and dimension both 0 the formula
        // would meet 0 / 0, and 0 is expected.
        QTest::newRow("rubber band") << "rubberBand" << 100.0 << 50.0 << 0.55 << 26.19;
        QTest::newRow("rubber band keeps the sign") << "rubberBand" << -100.0 << 50.0 << 0.55 << -26.19;
        QTest::newRow("rubber band never reaches the dimension") << "rubberBand" << 1e9 << 50.0 << 0.55 << 50.0;
        QTest::newRow("rubber band at rest") << "rubberBand" << 0.0 << 50.0 << 0.55 << 0.0;
        QTest::newRow("rubber band of nothing") << "rubberBand" << 0.0 << 0.0 << 0.55 << 0.0;
    }
    void gestureArithmetic()
    {
        QFETCH(QString, function);
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, c);
        QFETCH(double, expected);
        const double value = function == QLatin1String("projectedDistance") ? Motion::projectedDistance(a, b)
                                                                            : Motion::rubberBand(a, b, c);
        QVERIFY2(near(value, expected, 0.01), qPrintable(QString::number(value, 'f', 6)));
        // The strict bound is checked apart from the tolerance, which would let 50.005 through.
        // Offsets of 0 are left out because the row with dimension 0 would ask for 0 < 0.
        if (function == QLatin1String("rubberBand") && a != 0)
            QVERIFY(std::abs(value) < b);
    }

    void presetsAreCriticallyDampedSprings_data()
    {
        QTest::addColumn<MotionAnimation>("preset");
        QTest::addColumn<double>("response");
        // The response takes the place of the duration in the stiffness formula: for 0.32 s, 2π /
        // 0.32 = 19.63, so the stiffness is 385.5 and the critical damping 2 × 19.63 = 39.27.
        QTest::newRow("press") << Motion::press() << 0.15;
        QTest::newRow("quick") << Motion::quick() << 0.22;
        QTest::newRow("standard") << Motion::standard() << 0.32;
        QTest::newRow("gentle") << Motion::gentle() << 0.42;
    }
    void presetsAreCriticallyDampedSprings()
    {
        QFETCH(MotionAnimation, preset);
        QFETCH(double, response);
        QCOMPARE(preset.curve(), MotionAnimation::Curve::Spring);
        const Spring spring = *preset.springParameters();
        QVERIFY(near(spring.stiffness, std::pow(2 * M_PI / response, 2), 1e-9));
        QVERIFY(near(spring.damping, 2 * std::sqrt(spring.stiffness), 1e-9));

        // QML plays it until it rests: within 0.1 % of the distance at the end, not before.
        const double settle = preset.duration();
        // The distance left of a critically damped spring is (1 + ωt) × e^(-ωt), which falls to
        // 0.001 near ωt = 9.23. For a response of 0.32 s that is 9.23 / 19.63 = 0.47 s. At nine
        // tenths of that time about 0.0023 is left, so the second check shows that the duration is
        // no longer than needed. The 1e-12 allows for rounding at the limit.
        QVERIFY(std::abs(spring.value(settle) - 1) <= 1e-3 + 1e-12);
        QVERIFY(std::abs(spring.value(settle * 0.9) - 1) > 1e-3);

        // The easing curve QML gets follows the spring, never overshooting it.
        const QEasingCurve easing = preset.easing();
        double previous = 0;
        for (int i = 0; i <= 100; ++i) {
            const double p = i / 100.0;
            const double value = easing.valueForProgress(p);
            // The curve must end at exactly 1 while the spring itself may still be 0.001 away at
            // that moment, so the tolerance cannot be smaller than that gap. The two checks after
            // it allow 1e-6 for rounding.
            QVERIFY2(near(value, spring.value(p * settle), 0.004),
                     qPrintable(QStringLiteral("at %1: %2 against %3").arg(p).arg(value).arg(spring.value(p * settle))));
            QVERIFY(value >= previous - 1e-6);
            QVERIFY(value <= 1 + 1e-6);
            previous = value;
        }
        QCOMPARE(easing.valueForProgress(1), 1.0);
    }

    void bouncySpringCurveOvershootsAndReturns()
    {
        const MotionAnimation animation = Motion::spring(0.3, 0.2, 0);
        const Spring spring = *animation.springParameters();
        const QEasingCurve easing = animation.easing();
        double highest = 0;
        for (int i = 0; i <= 200; ++i) {
            const double p = i / 200.0;
            QVERIFY(near(easing.valueForProgress(p), spring.value(p * animation.duration()), 0.006));
            highest = std::max(highest, easing.valueForProgress(p));
        }
        // A bounce of 0.2 means a damping ratio of 0.8, whose first overshoot is e^(-π × 0.8 /
        // 0.6) = 0.015. The peak is therefore about 1.015, and the limit of 1.01 rules out a curve
        // that is cut off at 1.
        QVERIFY(highest > 1.01);
        QCOMPARE(easing.valueForProgress(1), 1.0);
    }

    void easeAndReduced()
    {
        QCOMPARE(Motion::ease().curve(), MotionAnimation::Curve::EaseOut);
        QCOMPARE(Motion::ease().milliseconds(), 120);
        // The ease-out starts fast and ends slowly.
        QVERIFY(Motion::ease().easing().valueForProgress(0.25) > 0.25 + 0.1);

        const MotionAnimation reduced = Motion::reduced(Motion::gentle(), true);
        QCOMPARE(reduced.curve(), MotionAnimation::Curve::EaseInOut);
        QCOMPARE(reduced.milliseconds(), 150);
        // With reduction on, the result does not depend on the animation passed in: even none()
        // becomes the same short fade. With it off, the animation comes back unchanged.
        QCOMPARE(Motion::reduced(Motion::press(), true), reduced);
        QCOMPARE(Motion::reduced(MotionAnimation::none(), true), reduced);
        QCOMPARE(Motion::reduced(Motion::gentle(), false), Motion::gentle());
    }

    void speedAndDelay_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("milliseconds"); // of easeOut(0.14) delayed by 0.09 s
        QTest::addColumn<int>("delay");
        // Duration and delay are both divided by the speed: 140 / 2 = 70 and 90 / 2 = 45. Speed 0
        // would ask for an infinite time and a negative speed for a negative one, neither of which
        // may reach QML, so those rows expect 0 for both.
        QTest::newRow("normal") << 1.0 << 140 << 90;
        QTest::newRow("double") << 2.0 << 70 << 45;
        QTest::newRow("half") << 0.5 << 280 << 180;
        QTest::newRow("zero: at once") << 0.0 << 0 << 0;
        QTest::newRow("negative: at once") << -1.0 << 0 << 0;
        QTest::newRow("infinite: at once") << inf << 0 << 0;
    }
    void speedAndDelay()
    {
        QFETCH(double, speed);
        QFETCH(int, milliseconds);
        QFETCH(int, delay);
        // The speed comes last in the chain, so it has both the duration and the delay to scale.
        const MotionAnimation animation = MotionAnimation::easeOut(0.14).delay(0.09).speed(speed);
        QCOMPARE(animation.milliseconds(), milliseconds);
        QCOMPARE(animation.delayMilliseconds(), delay);
        verifyFiniteForQml(animation);
    }

    void shakeSwingsTwicePerStepAndEndsAtRest_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("swings");
        QTest::addColumn<bool>("rightFirst");
        // The offset behaves like 7 × sin(4π × travel): one step is two full waves, each with a
        // crest and a trough, which makes 4 turning points, and three steps make 12. Sine is odd,
        // so travelling down swings to the other side first.
        QTest::newRow("up by one") << 1 << 4 << true;
        QTest::newRow("up by three") << 3 << 12 << true;
        QTest::newRow("down by one") << -1 << 4 << false;
    }
    void shakeSwingsTwicePerStepAndEndsAtRest()
    {
        QFETCH(int, change);
        QFETCH(int, swings);
        QFETCH(bool, rightFirst);
        // Travel runs linearly from n to n + change; count the turning points of the offset.
        const double from = 5;
        const int samples = 4000;
        int turns = 0;
        double previous = Motion::shakeOffset(from), direction = 0, firstPeak = 0, largest = 0;
        for (int i = 1; i <= samples; ++i) {
            const double value = Motion::shakeOffset(from + change * double(i) / samples);
            const double step = value - previous;
            // direction holds the last step that was not zero, so two equal samples at a peak
            // neither count as a turn nor lose the direction. A turn is noticed one sample late,
            // which is why the peak is previous and not value. A firstPeak of 0 means that none
            // has been seen yet.
            if (direction != 0 && step * direction < 0) {
                ++turns;
                if (firstPeak == 0)
                    firstPeak = previous;
            }
            if (step != 0)
                direction = step;
            largest = std::max(largest, std::abs(value));
            previous = value;
        }
        QCOMPARE(turns, swings);
        // Samples can fall beside a peak. With three steps spread over 4000 samples, neighbours
        // are about 0.0094 rad apart, so the largest one misses 7 by less than 0.0001, well inside
        // the tolerance.
        QVERIFY(near(largest, 7, 1e-3));
        QCOMPARE(firstPeak > 0, rightFirst);
        QVERIFY(near(Motion::shakeOffset(from), 0, 1e-9));
        QVERIFY(near(Motion::shakeOffset(from + change), 0, 1e-9));
    }

    void shakeModifierStandsStillUnderReduceMotion()
    {
        ShakeModifier shake;
        // The spy counts from here on and is never cleared, so the numbers below are running
        // totals: 1 after the trigger, 2 after the switch, and still 2 after the second trigger.
        QSignalSpy travel(&shake, &ShakeModifier::travelChanged);
        shake.setTrigger(2);
        QCOMPARE(shake.travel(), 2.0);
        QVERIFY(shake.animated());
        QCOMPARE(travel.count(), 1);

        // Switching Reduce Motion moves the travel without an animation…
        shake.setReduceMotion(true);
        QCOMPARE(shake.travel(), 0.0);
        QVERIFY(!shake.animated());
        QCOMPARE(travel.count(), 2);
        // …and under it a trigger change moves nothing.
        shake.setTrigger(3);
        QCOMPARE(shake.travel(), 0.0);
        QCOMPARE(travel.count(), 2);
    }

    void transitions_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("removing");
        QTest::addColumn<double>("progress");
        QTest::addColumn<TransitionValues>("values");

        // The view is 100 × 40.
        auto v = [](double scale, double blur, double opacity, double x, double y) {
            return TransitionValues{scale, blur, opacity, x, y};
        };
        // Progress 0 is gone and 1 is fully there in both directions, so a removal runs from 1
        // down to 0. Scale and blur change in a straight line: at 0.5, materialize has 0.96 + 0.04
        // × 0.5 = 0.98 and 10 × 0.5 = 5.
        QTest::newRow("materialize enters from 96 % and a 10 pt blur")
            << Kind::Materialize << Edge::Bottom << false << false << false << 0.0 << v(0.96, 10, 0, 0, 0);
        QTest::newRow("materialize halfway") << Kind::Materialize << Edge::Bottom << false << false << false << 0.5
                                             << v(0.98, 5, 0.5, 0, 0);
        QTest::newRow("materialize leaves the same way back")
            << Kind::Materialize << Edge::Bottom << false << false << true << 0.0 << v(0.96, 10, 0, 0, 0);
        QTest::newRow("materialize halfway out") << Kind::Materialize << Edge::Bottom << false << false << true << 0.5
                                                 << v(0.98, 5, 0.5, 0, 0);
        QTest::newRow("blur rise enters 6 pt low, 14 pt blurred, transparent")
            << Kind::BlurRise << Edge::Bottom << false << false << false << 0.0 << v(1, 14, 0, 0, 6);
        QTest::newRow("blur rise leaves by fading only")
            << Kind::BlurRise << Edge::Bottom << false << false << true << 0.0 << v(1, 0, 0, 0, 0);
        QTest::newRow("blur rise halfway out") << Kind::BlurRise << Edge::Bottom << false << false << true << 0.5
                                               << v(1, 0, 0.5, 0, 0);
        QTest::newRow("blur replace grows in from 90 % out of a 12 pt blur")
            << Kind::BlurReplace << Edge::Bottom << false << false << false << 0.0 << v(0.9, 12, 0, 0, 0);
        QTest::newRow("blur replace shrinks away halfway")
            << Kind::BlurReplace << Edge::Bottom << false << false << true << 0.5 << v(0.95, 6, 0.5, 0, 0);
        // The distance of a move is the view's own extent towards that edge, 40 for top and bottom
        // and 100 for the sides, times the progress still missing: from the bottom at 0.5 that is
        // 40 × 0.5 = 20. y grows downwards, so the top is negative.
        QTest::newRow("move from the top") << Kind::MoveFade << Edge::Top << false << false << false << 0.0
                                           << v(1, 0, 0, 0, -40);
        QTest::newRow("move from the bottom") << Kind::MoveFade << Edge::Bottom << false << false << false << 0.5
                                              << v(1, 0, 0.5, 0, 20);
        QTest::newRow("move from the leading edge") << Kind::MoveFade << Edge::Leading << false << false << false << 0.0
                                                    << v(1, 0, 0, -100, 0);
        QTest::newRow("move out to the trailing edge") << Kind::MoveFade << Edge::Trailing << false << false << true
                                                       << 0.0 << v(1, 0, 0, 100, 0);
        QTest::newRow("leading is the right edge when mirrored")
            << Kind::MoveFade << Edge::Leading << true << false << false << 0.0 << v(1, 0, 0, 100, 0);
        QTest::newRow("Reduce Motion: materialize is a fade")
            << Kind::Materialize << Edge::Bottom << false << true << false << 0.0 << v(1, 0, 0, 0, 0);
        QTest::newRow("Reduce Motion: blur rise is a fade")
            << Kind::BlurRise << Edge::Bottom << false << true << true << 0.25 << v(1, 0, 0.25, 0, 0);
        QTest::newRow("Reduce Motion: blur replace is a fade")
            << Kind::BlurReplace << Edge::Bottom << false << true << true << 0.5 << v(1, 0, 0.5, 0, 0);
        QTest::newRow("Reduce Motion: move is a fade")
            << Kind::MoveFade << Edge::Top << false << true << false << 0.0 << v(1, 0, 0, 0, 0);
        QTest::newRow("at rest nothing is changed") << Kind::BlurRise << Edge::Bottom << false << false << false << 1.0
                                                    << v(1, 0, 1, 0, 0);
        // Scale follows the overshoot, 0.96 + 0.04 × 1.02 = 1.0008. Opacity is held at 1, and blur
        // at 0, where 10 × (1 - 1.02) would give -0.2.
        QTest::newRow("a spring's overshoot never makes it more than opaque")
            << Kind::Materialize << Edge::Bottom << false << false << false << 1.02 << v(1.0008, 0, 1, 0, 0);
    }
    void transitions()
    {
        QFETCH(Kind, kind);
        QFETCH(Edge, edge);
        QFETCH(bool, mirrored);
        QFETCH(bool, reduceMotion);
        QFETCH(bool, removing);
        QFETCH(double, progress);
        QFETCH(TransitionValues, values);
        const TransitionValues got
            = TransitionEffect::values(kind, edge, reduceMotion, removing, progress, QSizeF(100, 40), mirrored);
        QVERIFY2(near(got.scale, values.scale, 1e-9) && near(got.blur, values.blur, 1e-9)
                     && near(got.opacity, values.opacity, 1e-9) && near(got.offsetX, values.offsetX, 1e-9)
                     && near(got.offsetY, values.offsetY, 1e-9),
                 qPrintable(QStringLiteral("scale %1 blur %2 opacity %3 x %4 y %5")
                                .arg(got.scale)
                                .arg(got.blur)
                                .arg(got.opacity)
                                .arg(got.offsetX)
                                .arg(got.offsetY)));
    }

    void transitionEffectAnnouncesOnlyRealChanges()
    {
        TransitionEffect effect;
        effect.setKind(Kind::BlurRise);
        // The spy is created after setKind, so anything announced by choosing the kind is not
        // counted.
        QSignalSpy values(&effect, &TransitionEffect::valuesChanged);
        effect.setProgress(0);
        QCOMPARE(values.count(), 1);
        QCOMPARE(effect.blur(), 14.0);
        // Leaving at progress 0 after entering at 0: same opacity, but the blur and the drop go.
        effect.setRemoving(true);
        QCOMPARE(values.count(), 2);
        QCOMPARE(effect.blur(), 0.0);
        QCOMPARE(effect.offsetY(), 0.0);
        // A size change does not move a rising view.
        effect.setSize(QSizeF(10, 10));
        QCOMPARE(values.count(), 2);
        // A materialising view leaves as it came: turning to removal changes nothing.
        effect.setKind(Kind::Materialize);
        effect.setRemoving(false);
        // setKind and setRemoving(false) may announce changes of their own, so the count is taken
        // after both and only the turn to removal is measured.
        const int before = int(values.count());
        effect.setRemoving(true);
        QCOMPARE(values.count(), before);
    }

    // Run last: it uses up the exact spring curves, so later springs get the spline.
    void springsBeyondTheExactCurvesStillFollowTheSpring()
    {
        for (int i = 0; i < 80; ++i) {
            // Each pass has its own initial velocity, from 0 to 39.5 in steps of 0.5, so the 80
            // springs all differ and none can share an earlier one's curve. Odd passes are bouncy,
            // even ones critically damped.
            const MotionAnimation animation = Motion::spring(0.3, i % 2 ? 0.2 : 0.0, i * 0.5);
            const Spring spring = *animation.springParameters();
            const QEasingCurve easing = animation.easing();
            for (int k = 0; k <= 50; ++k) {
                const double p = k / 50.0;
                QVERIFY2(near(easing.valueForProgress(p), spring.value(p * animation.duration()), 0.003),
                         qPrintable(QStringLiteral("spring %1 at %2").arg(i).arg(p)));
            }
            QCOMPARE(easing.valueForProgress(1), 1.0);
        }
    }
};

PELMORA_TEST_MAIN_CORE(MotionTest)
#include "tst_Motion.moc"
