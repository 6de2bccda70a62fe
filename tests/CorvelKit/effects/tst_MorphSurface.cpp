/*
 * Drives a MorphSurfaceModel by direct calls, without QML or a window, and checks the shape,
 * glass, contents and animations it reports. The usual path has two steps: an identity brings in a
 * content entry with its own key, then a size reported for that key moves the shape and renews the
 * glass. Until that report the surface keeps the seed's size, or that of the content before it.
 * Replaced or hidden content stays listed as leaving until its removal is finished. The order of
 * calls matters, because a key can only be read once its content is current.
 */
#include "CorvelKit/effects/MorphSurface.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace CorvelKit;

namespace {
// The notice banner's surface: an 18 pt radius and a 56 × 28 seed.
struct Banner {
    // Must stay declared before the tester: members are built in this order and the tester's
    // initializer already calls the model. On destruction the tester goes first, while the model
    // still exists.
    MorphSurfaceModel model;
    // Checks the list's row signals and indexes each time the contents change, and fails the
    // running test on a breach. Every test that uses a Banner therefore covers the list's
    // consistency too.
    QAbstractItemModelTester tester{model.contents(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    // No value asks for a capsule. The default of 18 is more than half the seed's height, so it
    // also exercises the cap on the radius.
    explicit Banner(std::optional<double> radius = 18.0)
    {
        model.setCornerRadius(radius);
        model.setSeed(QSizeF(56, 28));
        model.setFill(MorphFill::Glass);
    }

    // Gives -1 when no content is current, so callers need not unwrap an optional.
    int currentKey() const { return model.contents()->currentKey().value_or(-1); }
    // Sets the identity first, because the size has to go to the key of the content that has just
    // become current. An invalid size skips the report and leaves the content unmeasured.
    void show(const QString &id, QSizeF size)
    {
        model.setIdentity(id);
        if (size.isValid())
            model.reportSize(currentKey(), size);
    }
    // Turns the entries into strings in the model's order, so one comparison covers which contents
    // are there, their order and which of them are leaving.
    QStringList contents() const
    {
        QStringList rows;
        for (const auto &entry : model.contents()->entries())
            rows << entry.identity.toString() + (entry.leaving ? QStringLiteral(" leaving") : QString());
        return rows;
    }
};
} // namespace

class MorphSurfaceTest : public QObject
{
    Q_OBJECT

private slots:
    // The animation and content effect tables below rest on these values: the delay of 0.09 s
    // appears there as 90 ms, and the blur of 8 as the start of an entering content.
    void standardTiming()
    {
        const MorphTiming standard = MorphTiming::standard();
        QCOMPARE(standard.duration, 0.4);
        QCOMPARE(standard.contentDelay, 0.09);
        QCOMPARE(standard.blur, 8.0);
        QCOMPARE(standard.speed, 1.0);
    }

    void anEmptySurfaceShowsNothing()
    {
        Banner banner;
        QVERIFY(!banner.model.isShown());
        QCOMPARE(banner.model.shapeSize(), QSizeF(56, 28));
        // The radius of 18 is capped at half the seed's height: 28 / 2 = 14.
        QCOMPARE(banner.model.surfaceRadius(), 14.0);
        QCOMPARE(banner.model.glassIdentity(), QVariant(QStringLiteral("seed")));
        QCOMPARE(banner.model.glassOpacity(), 0.0);
        QCOMPARE(banner.model.contents()->rowCount(), 0);
        // QML's null is no identity either.
        banner.model.setIdentity(QVariant::fromValue(nullptr));
        QVERIFY(!banner.model.isShown());
        QCOMPARE(banner.model.contents()->rowCount(), 0);
    }

    void cornerRadius_data()
    {
        // A radius is capped at half the height of the shape: 18 stays 18 on a height of 60 but
        // becomes 15 on 30. Without a value the radius is that half itself, 30 on 60 and 14 on the
        // seed. Zero is a value of its own and gives square corners, unlike no value.
        QTest::addColumn<std::optional<double>>("radius");
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<double>("seedRadius");
        QTest::addColumn<double>("contentRadius");
        QTest::newRow("18 pt") << std::optional<double>(18) << QSizeF(240, 60) << 14.0 << 18.0;
        QTest::newRow("18 pt on a low content") << std::optional<double>(18) << QSizeF(240, 30) << 14.0 << 15.0;
        QTest::newRow("capsule") << std::optional<double>() << QSizeF(240, 60) << 14.0 << 30.0;
        QTest::newRow("square") << std::optional<double>(0) << QSizeF(240, 60) << 0.0 << 0.0;
    }
    void cornerRadius()
    {
        QFETCH(std::optional<double>, radius);
        QFETCH(QSizeF, content);
        QFETCH(double, seedRadius);
        QFETCH(double, contentRadius);
        Banner banner(radius);
        QCOMPARE(banner.model.surfaceRadius(), seedRadius);
        // Before a measurement the glass is the seed's capsule whatever radius is set, so this is
        // 14 even in the square row, where the surface's own radius is 0. After the report both
        // follow the content.
        QCOMPARE(banner.model.glassRadius(), 14.0);
        banner.show(QStringLiteral("a"), content);
        QCOMPARE(banner.model.surfaceRadius(), contentRadius);
        QCOMPARE(banner.model.glassRadius(), contentRadius);
    }

    void firstContentGrowsOutOfTheSeed()
    {
        Banner banner;
        // Made after the Banner, so the signals of its setup are not counted.
        QSignalSpy shape(&banner.model, &MorphSurfaceModel::shapeChanged);
        banner.model.setIdentity(QStringLiteral("a"));
        // Waiting for the measurement: still the seed, glass the seed capsule.
        QVERIFY(banner.model.isShown());
        QCOMPARE(banner.model.shapeSize(), QSizeF(56, 28));
        QCOMPARE(banner.model.glassIdentity(), QVariant(QStringLiteral("seed")));
        QCOMPARE(banner.model.glassOpacity(), 1.0);
        QCOMPARE(banner.contents(), QStringList{"a"});
        // Size and radius are still the seed's at this point, so the new identity alone must not
        // announce a shape.
        QCOMPARE(shape.count(), 0);

        banner.model.reportSize(banner.currentKey(), QSizeF(200, 40));
        QCOMPARE(banner.model.shapeSize(), QSizeF(200, 40));
        // The first measurement replaces the seed's glass with a numbered one. The number stands
        // for a measured content, not for a size, so the resize below keeps it at 1.
        QCOMPARE(banner.model.glassIdentity(), QVariant(qint64(1)));
        QCOMPARE(shape.count(), 1);

        // New size, same content: same glass, resized.
        banner.model.reportSize(banner.currentKey(), QSizeF(220, 40));
        QCOMPARE(banner.model.shapeSize(), QSizeF(220, 40));
        QCOMPARE(banner.model.glassIdentity(), QVariant(qint64(1)));
        QCOMPARE(banner.model.glassCount(), 1);
        // The same report again changes nothing.
        banner.model.reportSize(banner.currentKey(), QSizeF(220, 40));
        // Two signals in all: from the seed to 200 × 40 and from there to 220 × 40.
        QCOMPARE(shape.count(), 2);
    }

    void replacedContentKeepsTheOldSizeUntilMeasured()
    {
        Banner banner;
        banner.show(QStringLiteral("a"), QSizeF(200, 40));
        // Read while "a" is current; after the next identity currentKey() names "b", and "a" could
        // no longer be addressed.
        const int first = banner.currentKey();
        QSignalSpy shape(&banner.model, &MorphSurfaceModel::shapeChanged);
        banner.model.setIdentity(QStringLiteral("b"));
        // The leaving entry keeps its place ahead of the new one.
        QCOMPARE(banner.contents(), (QStringList{"a leaving", "b"}));
        QCOMPARE(banner.model.shapeSize(), QSizeF(200, 40));
        QCOMPARE(banner.model.glassIdentity(), QVariant(qint64(1)));
        // The leaving content's reports no longer count.
        banner.model.reportSize(first, QSizeF(500, 80));
        QCOMPARE(banner.model.shapeSize(), QSizeF(200, 40));
        QCOMPARE(shape.count(), 0);

        banner.model.reportSize(banner.currentKey(), QSizeF(150, 36));
        // The whole replacement announces one shape: none for the swap, none for the late report
        // of "a", one for the measurement of "b".
        QCOMPARE(shape.count(), 1);
        QCOMPARE(banner.model.shapeSize(), QSizeF(150, 36));
        QCOMPARE(banner.model.glassIdentity(), QVariant(qint64(2)));

        // A leaving entry goes only when its removal is reported finished by key, which gives its
        // animation time to play out.
        banner.model.finishRemoval(first);
        QCOMPARE(banner.contents(), QStringList{"b"});
        // Only a leaving content can be removed.
        banner.model.finishRemoval(banner.currentKey());
        QCOMPARE(banner.contents(), QStringList{"b"});
    }

    void hidingAndShowingTheSameContentReturnsToItsSize()
    {
        Banner banner;
        banner.show(QStringLiteral("a"), QSizeF(200, 40));
        // An invalid QVariant means no identity, which hides the surface.
        banner.model.setIdentity(QVariant());
        QVERIFY(!banner.model.isShown());
        QCOMPARE(banner.model.shapeSize(), QSizeF(56, 28));
        QCOMPARE(banner.model.glassOpacity(), 0.0);
        // The measurement of "a" outlives the hide and is marked as old. The shape goes back to
        // the seed all the same, because nothing is shown.
        QVERIFY(banner.model.measured()->isFromBeforeHide);
        QCOMPARE(banner.contents(), QStringList{"a leaving"});

        banner.model.setIdentity(QStringLiteral("a"));
        // No new report has come yet: the size is taken from the kept record, since the identity
        // matches. Without that the surface would grow from the seed again.
        QCOMPARE(banner.model.shapeSize(), QSizeF(200, 40));
        QCOMPARE(banner.model.glassIdentity(), QVariant(qint64(1)));
        QVERIFY(!banner.model.measured()->isFromBeforeHide);
        banner.model.reportSize(banner.currentKey(), QSizeF(200, 40));
        // The report agrees with the record, so it confirms the glass instead of making a second
        // one.
        QCOMPARE(banner.model.glassCount(), 1);
    }

    void hidingAndShowingOtherContentStartsFromTheSeed()
    {
        Banner banner;
        banner.show(QStringLiteral("a"), QSizeF(200, 40));
        banner.model.setIdentity(QVariant());
        banner.model.setIdentity(QStringLiteral("b"));
        // The kept record belongs to "a", so "b" must not take its size and waits at the seed.
        QCOMPARE(banner.model.shapeSize(), QSizeF(56, 28));
        QCOMPARE(banner.model.glassIdentity(), QVariant(QStringLiteral("seed")));
        banner.model.reportSize(banner.currentKey(), QSizeF(120, 30));
        // The count goes on from the hidden content's 1, so the glass of "b" has a number
        // different from that of "a".
        QCOMPARE(banner.model.glassIdentity(), QVariant(qint64(2)));
        QCOMPARE(banner.model.shapeSize(), QSizeF(120, 30));
    }

    void waitingOnARecordWithoutRadiusUsesTheSurfacesForTheShapeOnly()
    {
        Banner banner(std::nullopt);
        banner.show(QStringLiteral("a"), QSizeF(200, 60));
        banner.model.setIdentity(QStringLiteral("b"));
        banner.model.setCornerRadius(std::optional<double>(18.0));
        // The record belongs to "a", so the radius change left it alone.
        QCOMPARE(banner.model.measured()->cornerRadius, std::nullopt);
        // The surface already uses the new radius on the old size of 200 × 60, where 18 is below
        // the cap of 30.
        QCOMPARE(banner.model.surfaceRadius(), 18.0);
        // The glass still goes by the record of "a", which has no radius: a capsule of 60 / 2 =
        // 30. The report for "b" makes a new record with 18, and the glass follows.
        QCOMPARE(banner.model.glassRadius(), 30.0);
        banner.model.reportSize(banner.currentKey(), QSizeF(200, 60));
        QCOMPARE(banner.model.glassRadius(), 18.0);
    }

    void cornerRadiusFollowsWhileShown()
    {
        Banner banner;
        banner.show(QStringLiteral("a"), QSizeF(200, 60));
        QSignalSpy shape(&banner.model, &MorphSurfaceModel::shapeChanged);
        // Here the measured content is the current one, so the new radius goes into its record and
        // reaches surface and glass at once.
        banner.model.setCornerRadius(std::optional<double>(10.0));
        QCOMPARE(banner.model.measured()->cornerRadius, 10.0);
        QCOMPARE(banner.model.surfaceRadius(), 10.0);
        QCOMPARE(banner.model.glassRadius(), 10.0);
        // A change of radius counts as a change of shape, although the size stays the same.
        QCOMPARE(shape.count(), 1);
    }

    void animations_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("seedIsSolid");
        QTest::addColumn<MotionAnimation>("morph");
        QTest::addColumn<MotionAnimation>("size");
        QTest::addColumn<MotionAnimation>("fadeWhileShown");
        QTest::addColumn<MotionAnimation>("fadeWhileHidden");
        QTest::addColumn<int>("insertionDelay");
        QTest::addColumn<int>("removal");

        const MotionAnimation spring = MotionAnimation::spring(0.4, 1.0);
        const MotionAnimation reduced = MotionAnimation::easeInOut(0.15);
        const MotionAnimation none = MotionAnimation::none();
        // The last two columns are milliseconds. Doubling the speed halves them, 90 to 45 and 140
        // to 70; Reduce Motion drops the delay and removes content in 0.15 s, that is 150 ms. A
        // solid seed takes away the fade only while content is shown.
        QTest::newRow("standard") << false << 1.0 << false << spring << spring << spring << spring << 90 << 140;
        QTest::newRow("seed is solid") << false << 1.0 << true << spring << spring << none << spring << 90 << 140;
        QTest::newRow("double speed") << false << 2.0 << false << spring.speed(2) << spring.speed(2) << spring.speed(2)
                                      << spring.speed(2) << 45 << 70;
        QTest::newRow("Reduce Motion") << true << 1.0 << false << reduced << none << none << none << 0 << 150;
    }
    void animations()
    {
        QFETCH(bool, reduceMotion);
        QFETCH(double, speed);
        QFETCH(bool, seedIsSolid);
        QFETCH(MotionAnimation, morph);
        QFETCH(MotionAnimation, size);
        QFETCH(MotionAnimation, fadeWhileShown);
        QFETCH(MotionAnimation, fadeWhileHidden);
        QFETCH(int, insertionDelay);
        QFETCH(int, removal);
        Banner banner;
        MorphTiming timing;
        timing.speed = speed;
        banner.model.setTiming(timing);
        banner.model.setReduceMotion(reduceMotion);
        banner.model.setSeedIsSolid(seedIsSolid);
        QCOMPARE(banner.model.morphAnimation(), morph);
        QCOMPARE(banner.model.sizeAnimation(), size);
        // Nothing is shown yet, so this is the fade of the hidden state; the other one is read
        // after the identity is set.
        QCOMPARE(banner.model.fadeAnimation(), fadeWhileHidden);
        QSignalSpy animations(&banner.model, &MorphSurfaceModel::animationsChanged);
        banner.model.setIdentity(QStringLiteral("a"));
        // Showing content announces the animations once in each row, even where the fade is the
        // same in both states.
        QCOMPARE(animations.count(), 1);
        QCOMPARE(banner.model.fadeAnimation(), fadeWhileShown);
        QCOMPARE(banner.model.insertionAnimation().delayMilliseconds(), insertionDelay);
        QCOMPARE(banner.model.removalAnimation().milliseconds(), removal);
        if (!reduceMotion)
            QCOMPARE(banner.model.insertionAnimation().milliseconds(), MotionAnimation::spring(0.4, 1.0).speed(speed).milliseconds());
    }

    void blackFillIsDrawnDark_data()
    {
        QTest::addColumn<MorphFill>("fill");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("contentIsDark");
        QTest::addColumn<bool>("hasGlass");
        QTest::addColumn<double>("background");
        // Black needs dark content in either appearance and paints an opaque background without
        // glass. Glass follows the appearance and leaves the background clear.
        QTest::newRow("black in light") << MorphFill::Black << false << true << false << 1.0;
        QTest::newRow("black in dark") << MorphFill::Black << true << true << false << 1.0;
        QTest::newRow("glass in light") << MorphFill::Glass << false << false << true << 0.0;
        QTest::newRow("glass in dark") << MorphFill::Glass << true << true << true << 0.0;
    }
    void blackFillIsDrawnDark()
    {
        QFETCH(MorphFill, fill);
        QFETCH(bool, dark);
        QFETCH(bool, contentIsDark);
        QFETCH(bool, hasGlass);
        QFETCH(double, background);
        Banner banner;
        // Overrides the glass fill that the Banner's constructor set.
        banner.model.setFill(fill);
        banner.model.setDark(dark);
        banner.show(QStringLiteral("a"), QSizeF(100, 30));
        QCOMPARE(banner.model.contentIsDark(), contentIsDark);
        QCOMPARE(banner.model.hasGlass(), hasGlass);
        QCOMPARE(banner.model.backgroundOpacity(), background);
        banner.model.setIdentity(QVariant());
        // Hiding clears the background in each row, for black from 1 to 0.
        QCOMPARE(banner.model.backgroundOpacity(), 0.0);
    }

    void contentEffect_data()
    {
        QTest::addColumn<bool>("removing");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("blur");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("opacity");
        // Progress runs from 0, fully out, to 1, at rest, in both directions, and the opacity
        // equals it. Entering halfway leaves half of the blur, 8 × 0.5 = 4, and half of the
        // shrinking, 1 − 0.1 × 0.5 = 0.95. Leaving content goes less far, to a blur of 4 and a
        // scale of 0.96.
        QTest::newRow("entering starts blurred, small and clear") << false << false << 0.0 << 8.0 << 0.9 << 0.0;
        QTest::newRow("entering halfway") << false << false << 0.5 << 4.0 << 0.95 << 0.5;
        QTest::newRow("leaving ends at half the blur") << true << false << 0.0 << 4.0 << 0.96 << 0.0;
        QTest::newRow("at rest") << true << false << 1.0 << 0.0 << 1.0 << 1.0;
        QTest::newRow("Reduce Motion: a cross-fade") << false << true << 0.0 << 0.0 << 1.0 << 0.0;
        QTest::newRow("Reduce Motion, leaving") << true << true << 0.25 << 0.0 << 1.0 << 0.25;
    }
    void contentEffect()
    {
        QFETCH(bool, removing);
        QFETCH(bool, reduceMotion);
        QFETCH(double, progress);
        QFETCH(double, blur);
        QFETCH(double, scale);
        QFETCH(double, opacity);
        const TransitionValues values = MorphContentEffect::values(MorphTiming::standard(), removing, reduceMotion, progress);
        // qFuzzyCompare works relative to its arguments and is of no use against 0, which blur and
        // opacity can be; hence the 1 added to both sides. The scale stays near 1 and needs no
        // shift.
        QVERIFY(qFuzzyCompare(1 + values.blur, 1 + blur));
        QVERIFY(qFuzzyCompare(values.scale, scale));
        QVERIFY(qFuzzyCompare(1 + values.opacity, 1 + opacity));
    }

    void placement_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<QPointF>("at");
        // The room left over is 400 − 100 = 300 across and 100 − 40 = 60 down. An axis the anchor
        // does not name is centred, so the bottom keeps x at 150 and the right keeps y at 30.
        QTest::newRow("centred") << 0 << QPointF(150, 30);
        QTest::newRow("bottom") << int(Qt::AlignBottom) << QPointF(150, 60);
        QTest::newRow("top left") << int(Qt::AlignTop | Qt::AlignLeft) << QPointF(0, 0);
        QTest::newRow("right") << int(Qt::AlignRight) << QPointF(300, 30);
    }
    void placement()
    {
        QFETCH(int, anchor);
        QFETCH(QPointF, at);
        MorphSurfaceModel model;
        QCOMPARE(model.place(QSizeF(400, 100), QSizeF(100, 40), anchor), at);
    }
};

PELMORA_TEST_MAIN_CORE(MorphSurfaceTest)
#include "tst_MorphSurface.moc"
