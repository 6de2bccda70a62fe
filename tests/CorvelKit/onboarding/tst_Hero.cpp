// The hero's geometry, pointer response, bounce and glow, and the kit's symbols.
#include "CorvelKit/onboarding/Hero.h"

#include <QTest>

using namespace CorvelKit;

namespace {
// The tolerance is absolute, since the relative comparison QCOMPARE makes for doubles is of little
// use around 0, where many of these values lie.
bool near(double a, double b, double tolerance = 1e-9)
{
    return std::abs(a - b) <= tolerance;
}
} // namespace

// Most slots call HeroGeometry's functions with plain numbers and no item on screen; symbols()
// checks the drawn shapes.
class HeroTest : public QObject
{
    Q_OBJECT

private slots:
    // At 96 the last four values are 1.22, 0.225, 0.46 and 0.8 times the size: 96 * 1.22 = 117.12,
    // for instance.
    void geometryAt96()
    {
        QCOMPARE(HeroGeometry::frameSize(96), QSizeF(176, 136));
        QVERIFY(near(HeroGeometry::imageSide(96), 117.12));
        QVERIFY(near(HeroGeometry::tileRadius(96), 21.6));
        QVERIFY(near(HeroGeometry::symbolPointSize(96), 44.16));
        QVERIFY(near(HeroGeometry::highlightRadius(96), 76.8));
    }

    // Positions are in the 176 by 136 frame that belongs to size 96, measured from its top left,
    // and map to -1 to 1 on each axis. For "quarter", (44 - 88) / 88 = -0.5 and (102 - 68) / 68 =
    // 0.5.
    void pointer_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("top-left corner") << 0.0 << 0.0 << QPointF(-1, -1);
        QTest::newRow("centre") << 88.0 << 68.0 << QPointF(0, 0);
        QTest::newRow("bottom-right corner") << 176.0 << 136.0 << QPointF(1, 1);
        QTest::newRow("quarter") << 44.0 << 102.0 << QPointF(-0.5, 0.5);
        // Unclamped, x would be (400 - 88) / 88, about 3.5. Each axis is clamped by itself, so y
        // stays 0.
        QTest::newRow("beyond the right edge clamps") << 400.0 << 68.0 << QPointF(1, 0);
        QTest::newRow("above the top clamps") << 88.0 << -50.0 << QPointF(0, -1);
    }

    void pointer()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(QPointF, expected);
        const QPointF p = HeroGeometry::normalisedPointer(x, y, 96);
        QVERIFY2(near(p.x(), expected.x()) && near(p.y(), expected.y()),
                 qPrintable(QStringLiteral("%1, %2").arg(p.x()).arg(p.y())));
    }

    // With the pointer at (-1, -1), yaw takes the sign of x and pitch the opposite sign of y, both
    // scaled by tilt, and the slide is the pointer times depth. The highlight moves against the
    // pointer: from its rest at (0.5, 0.25) by 0.2 and 0.15 to (0.7, 0.4).
    void response_data()
    {
        QTest::addColumn<double>("tilt");
        QTest::addColumn<double>("depth");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<QPointF>("slide");
        QTest::addColumn<QPointF>("highlight");
        // The pointer is at the top-left corner in every row.
        QTest::newRow("tilt 3, depth 2") << 3.0 << 2.0 << false << -3.0 << 3.0 << QPointF(-2, -2) << QPointF(0.7, 0.4);
        QTest::newRow("tilt 0, depth 0") << 0.0 << 0.0 << false << 0.0 << 0.0 << QPointF(0, 0) << QPointF(0.5, 0.25);
        // Depth alone keeps the pointer in effect: only the turning stops, while slide and
        // highlight still follow.
        QTest::newRow("tilt 0, depth 2") << 0.0 << 2.0 << false << 0.0 << 0.0 << QPointF(-2, -2) << QPointF(0.7, 0.4);
        QTest::newRow("Reduce Motion") << 3.0 << 2.0 << true << 0.0 << 0.0 << QPointF(0, 0) << QPointF(0.5, 0.25);
    }

    void response()
    {
        QFETCH(double, tilt);
        QFETCH(double, depth);
        QFETCH(bool, reduceMotion);
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        QFETCH(QPointF, slide);
        QFETCH(QPointF, highlight);
        // The effective pointer has to come first. highlightCentre() takes neither tilt, depth nor
        // the Reduce Motion flag, so it rests only if it is handed a centred pointer.
        const QPointF e = HeroGeometry::effectivePointer(QPointF(-1, -1), tilt, depth, reduceMotion);
        QVERIFY(near(HeroGeometry::yaw(e, tilt), yaw));
        QVERIFY(near(HeroGeometry::pitch(e, tilt), pitch));
        QCOMPARE(HeroGeometry::symbolSlide(e, depth), slide);
        const QPointF h = HeroGeometry::highlightCentre(e);
        QVERIFY(near(h.x(), highlight.x()) && near(h.y(), highlight.y()));
    }

    // The first flag picks the end of the movement, 3 below or 3 above, as y grows downwards. The
    // second holds it at the lower end whatever the first says.
    void floating()
    {
        QCOMPARE(HeroGeometry::floatOffset(false, false), 3.0);
        QCOMPARE(HeroGeometry::floatOffset(true, false), -3.0);
        QCOMPARE(HeroGeometry::floatOffset(true, true), 3.0); // rests below its place
    }

    // Walks through the bounce in steps of 2 ms and a little past its end, noting the lowest and
    // highest scale and when they occur.
    void bounce()
    {
        QCOMPARE(HeroGeometry::bounceScale(0, false), 1.0);
        QCOMPARE(HeroGeometry::bounceScale(HeroGeometry::bounceDuration, false), 1.0);
        double lowest = 1;
        double highest = 1;
        double lowestAt = 0;
        double highestAt = 0;
        double previous = 1;
        for (double t = 0; t <= HeroGeometry::bounceDuration + 0.05; t += 0.002) {
            const double s = HeroGeometry::bounceScale(t, false);
            // A step of 2 ms may change the scale by less than 0.02, so a break where one part of
            // the movement hands over to the next would show.
            QVERIFY2(std::abs(s - previous) < 0.02, qPrintable(QStringLiteral("jump at %1").arg(t))); // continuous
            previous = s;
            if (s < lowest) {
                lowest = s;
                lowestAt = t;
            }
            if (s > highest) {
                highest = s;
                highestAt = t;
            }
            // With the second flag set there is no bounce at any sampled time.
            QCOMPARE(HeroGeometry::bounceScale(t, true), 1.0);
        }
        // It dips toward 0.92 first (a 0.5 s spring cut off at 0.14 s gets part of the
        // way), then overshoots toward 1.1, then settles.
        QVERIFY2(lowest < 0.97 && lowest >= 0.92, qPrintable(QString::number(lowest)));
        QVERIFY2(highest > 1.05 && highest < 1.12, qPrintable(QString::number(highest)));
        // The dip has to come before the overshoot; the two limits above would also accept the
        // reverse.
        QVERIFY(lowestAt < highestAt);
        QVERIFY(lowestAt < 0.2); // the dip carries its speed a moment into the rise
        QVERIFY(near(HeroGeometry::bounceScale(0.87, false), 1, 0.02));
    }

    void glow()
    {
        // With icon centre 84 the wash spans 176 above the top to 344 below it, the
        // halo 9 to 159 below the top.
        QCOMPARE(HeroGeometry::washOffset(84), -176.0);
        // The wash is 520 high and centred on the icon: 84 - 260 = -176. The halo is 150 high: 84
        // - 75 = 9.
        QCOMPARE(HeroGeometry::washOffset(84) + 520, 344.0);
        QCOMPARE(HeroGeometry::haloOffset(84), 9.0);
        QCOMPARE(HeroGeometry::haloOffset(84) + 150, 159.0);

        const QVariantList none = HeroGeometry::haloStops(0);
        for (const QVariant &stop : none)
            QCOMPARE(stop.toMap().value("opacity").toDouble(), 0.0);
        // At full strength the stops have to run from 0 to 1, never grow stronger on the way out,
        // and end almost clear so that no rim shows.
        const QVariantList full = HeroGeometry::haloStops(1);
        QCOMPARE(full.first().toMap().value("position").toDouble(), 0.0);
        QCOMPARE(full.last().toMap().value("position").toDouble(), 1.0);
        double previous = 1;
        for (const QVariant &stop : full) {
            const double opacity = stop.toMap().value("opacity").toDouble();
            QVERIFY(opacity <= previous + 1e-12); // fades outward
            QVERIFY(opacity <= 0.5);
            previous = opacity;
        }
        QVERIFY(full.first().toMap().value("opacity").toDouble() > 0.25);
        QVERIFY(full.last().toMap().value("opacity").toDouble() < 0.01);
    }

    // Every name listed must give a shape that stays within the 24 by 24 box. A null rectangle
    // drops out of united(), so a symbol with only a fill or only a stroke is measured by that
    // part.
    void symbols()
    {
        for (const char *name : {"sparkle", "sparkles", "chevron.down", "arrow.right", "arrow.up.right",
                                 "megaphone.fill", "wand.and.stars", "wrench.adjustable.fill"}) {
            const KitSymbol::Shape shape = KitSymbol::shape(QString::fromLatin1(name));
            QVERIFY2(!shape.isEmpty(), name);
            const QRectF bounds = shape.fill.boundingRect().united(shape.stroke.boundingRect());
            QVERIFY2(QRectF(0, 0, 24, 24).contains(bounds), name);
        }
        // Unknown and empty names give an empty shape, not a substitute symbol.
        QVERIFY(KitSymbol::shape("no.such.symbol").isEmpty());
        QVERIFY(KitSymbol::shape("").isEmpty());
    }
};

// The numbers and shapes tested here need no window system.
QTEST_GUILESS_MAIN(HeroTest)
#include "tst_Hero.moc"
