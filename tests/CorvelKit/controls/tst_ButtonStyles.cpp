/*
 * Checks two button styles as plain value holders, with no button on screen: a test sets inputs
 * such as pressed, hovered, scale and Reduce Motion, then reads the values the style derives from
 * them. The table-driven tests compare end states, one fresh style per row, so nothing carries
 * over between rows. The other two keep one style through a series of setter calls, where the
 * order matters because each expectation builds on the state left by the call before.
 */
#include "CorvelKit/controls/ButtonStyles.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>

using namespace CorvelKit;

class ButtonStylesTest : public QObject
{
    Q_OBJECT

private slots:
    // The last two columns are expected results. Reduce Motion trades the shrink for a dim:
    // pressed at 0.96 gives scale 0.96 and opacity 1, or scale 1 and opacity 0.7 with it on.
    void pressButtonShrinksOrDims_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<double>("labelScale");
        QTest::addColumn<double>("labelOpacity");
        QTest::newRow("at rest") << 0.96 << false << false << 1.0 << 1.0;
        QTest::newRow("at rest, Reduce Motion") << 0.96 << false << true << 1.0 << 1.0;
        QTest::newRow("pressed") << 0.96 << true << false << 0.96 << 1.0;
        QTest::newRow("pressed, Reduce Motion") << 0.96 << true << true << 1.0 << 0.7;
        QTest::newRow("scale 1: no change when pressed") << 1.0 << true << false << 1.0 << 1.0;
        QTest::newRow("scale 1 still dims under Reduce Motion") << 1.0 << true << true << 1.0 << 0.7;
        QTest::newRow("another scale") << 0.9 << true << false << 0.9 << 1.0;
    }
    void pressButtonShrinksOrDims()
    {
        QFETCH(double, scale);
        QFETCH(bool, pressed);
        QFETCH(bool, reduceMotion);
        QFETCH(double, labelScale);
        QFETCH(double, labelOpacity);
        PressButtonStyle style;
        // The default has to be read before setScale replaces it.
        QCOMPARE(style.scale(), 0.96);
        style.setScale(scale);
        style.setReduceMotion(reduceMotion);
        style.setPressed(pressed);
        QCOMPARE(style.labelScale(), labelScale);
        QCOMPARE(style.labelOpacity(), labelOpacity);
        QCOMPARE(style.animation(), Motion::press());
    }

    void pressButtonAnnouncesOnlyWhatChanges()
    {
        PressButtonStyle style;
        QSignalSpy scale(&style, &PressButtonStyle::labelScaleChanged);
        QSignalSpy opacity(&style, &PressButtonStyle::labelOpacityChanged);
        style.setPressed(true);
        // Repeating the same value must stay silent, so the count below is 1 after two calls.
        style.setPressed(true);
        QCOMPARE(scale.count(), 1);
        QCOMPARE(opacity.count(), 0);
        // Reduce Motion while pressed: the label grows back and dims instead.
        style.setReduceMotion(true);
        // The spies count from their creation: the press made the first scale change, 1 to 0.96,
        // and this is the second, back to 1.
        QCOMPARE(scale.count(), 2);
        QCOMPARE(opacity.count(), 1);
        // A new scale shows only when it can.
        style.setScale(0.8);
        QCOMPARE(scale.count(), 2);
    }

    // Pressed wins over hovered: both together give 1, not 0.55.
    void hoverButtonBackground_data()
    {
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<double>("opacity");
        QTest::newRow("at rest") << false << false << 0.0;
        QTest::newRow("hovered") << false << true << 0.55;
        QTest::newRow("pressed") << true << false << 1.0;
        QTest::newRow("pressed and hovered") << true << true << 1.0;
    }
    void hoverButtonBackground()
    {
        QFETCH(bool, pressed);
        QFETCH(bool, hovered);
        QFETCH(double, opacity);
        HoverButtonStyle style;
        style.setHovered(hovered);
        style.setPressed(pressed);
        QCOMPARE(style.backgroundOpacity(), opacity);
        QCOMPARE(style.height(), 24.0);
        QCOMPARE(style.horizontalPadding(), 7.0);
        QCOMPARE(style.cornerRadius(), 7.0);
    }

    void onlyHoverChangesAnimate()
    {
        HoverButtonStyle style;
        QList<bool> animatedAtEachChange;
        // The connection is direct within one thread, so animated() is read inside the setter,
        // while it still describes that change.
        connect(&style, &HoverButtonStyle::backgroundOpacityChanged, this,
                [&] { animatedAtEachChange.append(style.animated()); });
        style.setHovered(true);  // 0 → 0.55, fades
        style.setPressed(true);  // → 1, at once
        style.setPressed(false); // → 0.55, at once
        style.setHovered(false); // → 0, fades
        style.setPressed(true);  // → 1, at once
        style.setHovered(true);  // pressed: stays 1, no change
        // Six setter calls leave five entries, as the last changes nothing.
        QCOMPARE(animatedAtEachChange, (QList<bool>{true, false, false, true, false}));
        QCOMPARE(style.animation(), Motion::ease());
    }
};

PELMORA_TEST_MAIN_GUI(ButtonStylesTest)
#include "tst_ButtonStyles.moc"
