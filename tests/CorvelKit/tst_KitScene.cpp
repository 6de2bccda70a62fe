// The kit's QML in a real window: buttons pressed and hovered, with and without Reduce
// Motion, and morph surfaces growing from their seed. Animations run on a stepped
// clock, so every frame is the same on every run. The frames are put together into
// KitScene.png in the build folder for a reviewer to look at.
#include "CorvelKit/motion/Motion.h"
#include "support/PrivateDisplay.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QAnimationDriver>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include <dlfcn.h>

using CorvelKit::TransitionEffect;

namespace {
// One photograph for the picture sheet, with the words drawn beneath it.
struct Frame {
    QString caption;
    QImage image;
};
} // namespace

// All tests share one window and one clock, so each has to leave the scene at rest with no button
// held down. Items a test creates itself are owned by a local pointer and leave the scene when the
// test ends, even if a check fails.
class KitSceneTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;
    // Made in initTestCase and not with the class, because the render loop has to be chosen before
    // the first window exists.
    std::unique_ptr<QQuickView> view;
    // Runs in parallel with rowTitles: rows[r] belongs to rowTitles[r], so both are filled through
    // addRow alone.
    QList<QList<Frame>> rows;
    QStringList rowTitles;

    // Finds an item by objectName at any depth below the root. A wrong name ends the whole run
    // with a message, so callers use the result without a null check.
    QQuickItem *item(const char *name) const
    {
        auto *found = view->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no item %s in the scene", name);
        return found;
    }

    // The middle of the item in scene coordinates, which in this view are also the window's, so
    // the result can go straight to the mouse helpers.
    QPoint centre(QQuickItem *target) const
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    // Renders the window as it is now and cuts the item out with a margin around it. The area
    // follows the item's scale, so a button 100 wide pressed to 0.96 gives a cut 96 + 16 = 112
    // wide, not 116. Fractions are rounded outwards, so no edge is lost.
    QImage shot(QQuickItem *target, int margin = 8) const
    {
        const QRectF area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        return view->grabWindow().copy(area.toAlignedRect().adjusted(-margin, -margin, margin, margin));
    }

    // Takes the frames by value and moves them in; a caller that passes a named list keeps its own
    // copy, which the morph test still needs afterwards.
    void addRow(const QString &title, QList<Frame> frames)
    {
        rowTitles.append(title);
        rows.append(std::move(frames));
    }

    // Moves the clock on by 800 ms, which the tests take as enough for a running animation to end.
    // No real time has to pass for it.
    void settle() { driver.step(800); }

private slots:
    // The order matters: environment first, then the window, then its exposure, and only then the
    // clock. The last step lets whatever began while loading come to rest before the first test.
    void initTestCase()
    {
        // Mesa's software GL driver is unloaded when the window goes; what it keeps for
        // the life of the process then looks leaked. Keeping it loaded keeps that reachable.
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // Frames are drawn on this thread when asked for, in step with the driver.
        qputenv("QSG_RENDER_LOOP", "basic");
        // Qt reads the render loop setting when the first window is set up; setting it after this
        // line would have no effect.
        view = std::make_unique<QQuickView>();
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(PELMORA_SOURCE_DIR "/tests/CorvelKit/KitScene.qml")));
        // A local file is loaded at once, so the status is already final here and a QML error
        // shows up as the first message.
        QVERIFY2(view->status() == QQuickView::Ready, qPrintable(view->errors().isEmpty() ? QString() : view->errors().first().toString()));
        view->show();
        // Until the window is exposed it neither draws nor takes the pointer reliably.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // After the window's render loop exists, so the scene runs on this clock alone.
        driver.takeOver();
        // Park the pointer away from every control.
        QTest::mouseMove(view.get(), QPoint(2, 2));
        settle();
    }

    // Two buttons get the same press. With motion the scale goes to 0.96 and the opacity stays;
    // with Reduce Motion the scale stays and the opacity goes to 0.7. Each half checks the
    // property that must not move as well.
    void pressButtonShrinksWithASpringAndDimsUnderReduceMotion()
    {
        QQuickItem *press = item("press");
        QQuickItem *reduced = item("pressReduced");
        const QImage pressRest = shot(press);
        const QImage reducedRest = shot(reduced);

        QTest::mousePress(view.get(), Qt::LeftButton, {}, centre(press));
        driver.step(32);
        // On its way: the spring has started but not arrived.
        QVERIFY(press->scale() < 0.999);
        // The bounds lie a thousandth inside both ends, 1 and 0.96, so neither a spring that has
        // not started nor one that has arrived gets through.
        QVERIFY(press->scale() > 0.961);
        const QImage pressMoving = shot(press);
        settle();
        // Compared with a tolerance, so the last trace of the spring's movement does not count.
        QVERIFY(qAbs(press->scale() - 0.96) < 1e-3);
        QCOMPARE(press->opacity(), 1.0);
        const QImage pressDown = shot(press);
        // Let go before the other button is pressed, since both share one pointer.
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(press));
        settle();
        QVERIFY(qAbs(press->scale() - 1.0) < 1e-3);

        QTest::mousePress(view.get(), Qt::LeftButton, {}, centre(reduced));
        settle();
        // Exact, because under Reduce Motion the scale must not be animated at all.
        QCOMPARE(reduced->scale(), 1.0);
        QVERIFY(qAbs(reduced->opacity() - 0.7) < 1e-3);
        const QImage reducedDown = shot(reduced);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(reduced));
        settle();
        QVERIFY(qAbs(reduced->opacity() - 1.0) < 1e-3);

        addRow(QStringLiteral("PressButton"), {{QStringLiteral("rest"), pressRest},
                                               {QStringLiteral("pressed, 32 ms"), pressMoving},
                                               {QStringLiteral("pressed"), pressDown}});
        addRow(QStringLiteral("PressButton, Reduce Motion"),
               {{QStringLiteral("rest"), reducedRest}, {QStringLiteral("pressed"), reducedDown}});
    }

    // The background's opacity has three levels: 0 at rest, 0.55 under the pointer and 1 while
    // pressed. The step to hovered is animated and the step to pressed is not.
    void hoverButtonLightsUpOnHoverAndPress()
    {
        QQuickItem *hover = item("hover");
        auto *background = hover->property("background").value<QQuickItem *>();
        QVERIFY(background);
        QCOMPARE(hover->height(), 24.0);
        QCOMPARE(background->opacity(), 0.0);
        const QImage rest = shot(hover);

        QTest::mouseMove(view.get(), centre(hover));
        // 48 ms of the 120 ms, so the opacity must lie strictly between its two ends.
        driver.step(48);
        // The ease-out of 0.12 s is under way.
        QVERIFY(background->opacity() > 0.0);
        QVERIFY(background->opacity() < 0.55);
        settle();
        QVERIFY(qAbs(background->opacity() - 0.55) < 1e-3);
        const QImage hovered = shot(hover);

        QTest::mousePress(view.get(), Qt::LeftButton, {}, centre(hover));
        // Press changes are not animated.
        driver.step(16);
        // One 16 ms frame after the press the value is already exact; an animated change would
        // still be between 0.55 and 1.
        QCOMPARE(background->opacity(), 1.0);
        const QImage pressed = shot(hover);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre(hover));
        // The pointer has to leave as well, or the background would come to rest at 0.55 and not
        // at 0.
        QTest::mouseMove(view.get(), QPoint(2, 2));
        settle();
        QCOMPARE(background->opacity(), 0.0);

        addRow(QStringLiteral("HoverButton"), {{QStringLiteral("rest"), rest},
                                               {QStringLiteral("hovered"), hovered},
                                               {QStringLiteral("pressed"), pressed}});
    }

    // The glass row photographs the backdrop and not the surface, so the picture includes what
    // lies around and behind it.
    void morphSurfaceGrowsFromItsSeed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("frameName"); // what each photograph shows
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("black") << "morphBlack" << "morphBlack" << false;
        QTest::newRow("glass") << "morphGlass" << "glassBackdrop" << false;
        QTest::newRow("black, Reduce Motion") << "morphReduced" << "morphReduced" << true;
    }
    // Starts empty at the seed size, gains content, is followed frame by frame to its full size,
    // and is then emptied again. The checks on the layer come before, during and after the
    // content.
    void morphSurfaceGrowsFromItsSeed()
    {
        QFETCH(QString, name);
        QFETCH(QString, frameName);
        QFETCH(bool, reduceMotion);
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid for the whole call.
        QQuickItem *surface = item(name.toLatin1().constData());
        auto *shape = surface->findChild<QQuickItem *>(QStringLiteral("morphShape"));
        QVERIFY(shape);
        // 56 × 28 is the seed's size, and the growth checks below count from it.
        QCOMPARE(shape->width(), 56.0);
        QCOMPARE(shape->height(), 28.0);
        // The content is masked through a layer only while there is content: an empty
        // surface costs no offscreen pass, and no shader to build for its first frame.
        auto *content = surface->findChild<QQuickItem *>(QStringLiteral("morphContent"));
        QVERIFY(content);
        // Reads through the grouped layer property anew at each call, so one lambda serves before
        // and after the change.
        const auto layered = [content] { return content->property("layer").value<QObject *>()->property("enabled").toBool(); };
        QVERIFY(!layered());

        QList<Frame> frames;
        QQuickItem *frameItem = item(frameName.toLatin1().constData());
        frames.append({QStringLiteral("empty"), shot(frameItem)});
        // Giving the surface an identity is what starts the growth; the model knows the final size
        // at once, before the shape gets there.
        surface->setProperty("identity", QStringLiteral("notice-1"));
        const QSizeF target = surface->property("model").value<QObject *>()->property("shapeSize").toSizeF();
        // Well above the seed's 56, so there is room for a width between the two at 64 ms.
        QVERIFY(target.width() > 100);
        int elapsed = 0;
        // These are times since the start, while the driver takes differences: the steps are 16,
        // 48, 64, 128 and 384 ms, 640 in all.
        for (int at : {16, 64, 128, 256, 640}) {
            driver.step(at - elapsed);
            elapsed = at;
            frames.append({QStringLiteral("%1 ms").arg(at), shot(frameItem)});
            if (at == 64) {
                if (reduceMotion) {
                    // Size changes are immediate under Reduce Motion.
                    QCOMPARE(shape->width(), target.width());
                } else {
                    // With motion the width at 64 ms has left the seed but not arrived, which
                    // rules out both a stuck surface and a jump.
                    QVERIFY(shape->width() > 56);
                    QVERIFY(shape->width() < target.width());
                }
            }
        }
        settle();
        // Exact: once settled, the shape has the model's size and not merely one near it.
        QCOMPARE(shape->width(), target.width());
        QCOMPARE(shape->height(), target.height());
        QVERIFY(layered());

        // Added before the surface is cleared, so the row shows the growth only.
        addRow(QStringLiteral("MorphSurface, ") + QString::fromLatin1(QTest::currentDataTag()), frames);

        // Cleared: once the content has gone, so has the layer, and the surface draws as it
        // did empty.
        surface->setProperty("identity", QVariant());
        // The content takes time to leave and the layer goes after it, so 1600 ms pass in all
        // before the check.
        settle();
        settle();
        QVERIFY(!layered());
        // Pixel for pixel the same as the first frame. This works because the stepped clock leaves
        // nothing to timing, and it shows that nothing of the content stays behind.
        QCOMPARE(shot(frameItem), frames.first().image);
    }

    // Each row is the smallest piece of QML that creates the component and touches its own enums
    // or singletons, so a type missing from the module shows up by name.
    void everyKitComponentLoads_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("MotionBehavior") << QByteArray("Item { x: 1; MotionBehavior on x { motion: Motion.gentle } }");
        QTest::newRow("MotionPropertyAnimation") << QByteArray("Item { MotionPropertyAnimation { motion: Motion.ease } }");
        QTest::newRow("ShakeEffect") << QByteArray("Item { transform: ShakeEffect { trigger: 2 } }");
        QTest::newRow("ReducibleTransition") << QByteArray(
            "ReducibleTransition { shown: false; kind: TransitionEffect.BlurRise; Rectangle { width: 4; height: 4 } }");
        QTest::newRow("PressButton") << QByteArray("PressButton { contentItem: Item {} }");
        QTest::newRow("HoverButton") << QByteArray("HoverButton { text: \"Open\" }");
        QTest::newRow("PinnedSidebar") << QByteArray("PinnedSidebar { sidebarWidth: 200 }");
        QTest::newRow("MorphSurface") << QByteArray("MorphSurface { fill: MorphFill.Glass; timing: MorphTiming.standard }");
        QTest::newRow("FeedbackTrigger") << QByteArray("Item { FeedbackTrigger { event: FeedbackEvent.Selection; trigger: 1 } }");
        QTest::newRow("Feedback") << QByteArray(
            "Item { Component.onCompleted: { Feedback.play(FeedbackEvent.Snap); visible = Feedback.playsSounds } }");
        QTest::newRow("CelebrationBurst") << QByteArray("Item { CelebrationBurst { style: CelebrationBurst.Sparkles } }");
        QTest::newRow("the environment") << QByteArray("Item { visible: !ViewEnvironment.reduceMotion || ViewEnvironment.dark }");
    }
    void everyKitComponentLoads()
    {
        QFETCH(QByteArray, source);
        // Uses the view's engine, so the kit is imported here just as it is in the scene.
        QQmlComponent component(view->engine());
        // The text is compiled from memory; the address names no real file and serves as the base
        // for relative paths and in error messages.
        component.setData("import QtQuick\nimport CorvelKit\n" + source, QUrl(QStringLiteral("file:///smoke.qml")));
        // The caller owns what create returns. It is null if the text does not compile or an
        // object cannot be made, and errorString then says why.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
    }

    // In both rows a second item takes the spare room, so at 640 wide the sidebar keeps 200 and
    // the rest goes to its neighbour.
    void pinnedSidebarKeepsItsWidthInLayouts_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("row layout") << QByteArray(
            "RowLayout { width: 640; height: 100; spacing: 0; PinnedSidebar { objectName: \"sidebar\"; sidebarWidth: 200 }"
            " Rectangle { Layout.fillWidth: true; Layout.fillHeight: true } }");
        QTest::newRow("split view") << QByteArray(
            "SplitView { width: 640; height: 100; PinnedSidebar { objectName: \"sidebar\"; sidebarWidth: 200 }"
            " Rectangle { SplitView.fillWidth: true } }");
    }
    void pinnedSidebarKeepsItsWidthInLayouts()
    {
        QFETCH(QByteArray, source);
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport QtQuick.Layouts\nimport QtQuick.Controls\nimport CorvelKit\n" + source,
                          QUrl(QStringLiteral("file:///sidebar.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *layout = qobject_cast<QQuickItem *>(object.get());
        // Layouts place their children when the window polishes, so the layout has to be in the
        // scene. This sets only the visual parent; the local pointer still owns the object.
        layout->setParentItem(view->rootObject());
        auto *sidebar = layout->findChild<QQuickItem *>(QStringLiteral("sidebar"));
        QVERIFY(sidebar);
        // Tries again while events are handled, since the width is not set until the next polish.
        QTRY_COMPARE(sidebar->width(), 200.0);
        // Whatever room the window gives, the column stays as wide.
        layout->setWidth(900);
        QTRY_COMPARE(sidebar->width(), 200.0);
        // Both directions are tried: at 900 there is room to grow into, at 320 only 120 is left
        // for the neighbour, and the sidebar may give way in neither.
        layout->setWidth(320);
        QTRY_COMPARE(sidebar->width(), 200.0);
    }

    // A label whose text is its identity: the new text rises in from a blur while the old
    // one only fades, and the current one carries the name.
    void transitionLabelRisesTheNewTextAndFadesTheOld()
    {
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport CorvelKit\nTransitionLabel { width: 200; text: \"Checking\";"
                          " currentName: \"title\" }",
                          QUrl(QStringLiteral("file:///transition-label.qml")));
        std::unique_ptr<QQuickItem> label(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(label, qPrintable(component.errorString()));
        label->setParentItem(view->rootObject());
        settle();
        // Each slot: a reducible transition, its holder, the label in it.
        const QList<QQuickItem *> layers = label->childItems();
        // Two slots take turns, so the old text can fade in one while the new text rises in the
        // other. The items stay the same, and the list read here holds for the whole test.
        QCOMPARE(layers.size(), 2);
        // These look the items up at each call; value(0) gives null for an empty list where an
        // index would be out of range.
        const auto holder = [&](int i) { return layers[i]->childItems().value(0); };
        const auto text = [&](int i) { return holder(i)->childItems().value(0); };
        const auto blur = [&](int i) { return layers[i]->findChild<TransitionEffect *>()->blur(); };
        QCOMPARE(holder(0)->opacity(), 1.0);
        QVERIFY(!layers[1]->isVisible());
        // The slot showing the current text carries the name given as currentName.
        QCOMPARE(text(0)->objectName(), QStringLiteral("title"));

        label->setProperty("text", QStringLiteral("Update available"));
        // Early enough for both slots to be part-way, which shows that the texts cross over and do
        // not follow one another.
        driver.step(48);
        QVERIFY(holder(0)->opacity() > 0 && holder(0)->opacity() < 1);
        // The old text leaves by opacity alone; only the new one may be blurred.
        QCOMPARE(blur(0), 0.0);
        QVERIFY(holder(1)->opacity() > 0 && holder(1)->opacity() < 1);
        QVERIFY(blur(1) > 0);
        QCOMPARE(text(1)->objectName(), QStringLiteral("title"));
        QCOMPARE(text(1)->property("text").toString(), QStringLiteral("Update available"));
        // The name has moved on with the text, so a search for it finds one label even while both
        // are visible.
        QCOMPARE(text(0)->objectName(), QString());
        settle();
        // The slots have changed roles: slot 0 is now the hidden one, as slot 1 was at the start.
        QVERIFY(!layers[0]->isVisible());
        QCOMPARE(holder(1)->opacity(), 1.0);
        QCOMPARE(blur(1), 0.0);
    }

    // Digits of equal width without the font's help (Qt has no switch for tabular
    // figures): each digit sits centred in a box as wide as the font's widest digit, so
    // 111 and 888 are as wide, and so is every frame of the roll between them. The font
    // is one whose own digits differ in width (Cantarell, from the test packages); a new
    // font gives new boxes.
    void rollingNumberKeepsItsWidthWhileItsDigitsRoll()
    {
        // Takes the first family that passes every test below.
        QString family;
        for (const QString &candidate : QFontDatabase::families(QFontDatabase::Latin)) {
            QFont font(candidate);
            font.setPixelSize(20);
            const QFontMetricsF metrics(font);
            // A text face that has its own digits, not a symbol face the digits fall back from.
            const bool hasDigits = metrics.inFontUcs4(u'1') && metrics.inFontUcs4(u'8') && metrics.inFontUcs4(u'a');
            // The font's own 1 and 8 have to differ in width. In a font of equal digits the number
            // would keep its width without any boxes, and the test would prove nothing.
            if (hasDigits && !QFontDatabase::isFixedPitch(candidate)
                && !QFontDatabase::writingSystems(candidate).contains(QFontDatabase::Symbol)
                && !qFuzzyCompare(metrics.horizontalAdvance(u'1'), metrics.horizontalAdvance(u'8'))) {
                family = candidate;
                break;
            }
        }
        QQmlComponent component(view->engine());
        component.setData(QStringLiteral("import QtQuick\nimport CorvelKit\nRollingNumber { value: 111; fractionDigits: 0;"
                                         " font.pixelSize: 20; font.family: \"%1\"; reduceMotion: false }")
                              .arg(family)
                              .toUtf8(),
                          QUrl(QStringLiteral("file:///rolling-number.qml")));
        std::unique_ptr<QQuickItem> number(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(number, qPrintable(component.errorString()));
        number->setParentItem(view->rootObject());
        settle();
        // Read back from the item, so the measuring below uses the very font the digits are drawn
        // with.
        QFont font = number->property("font").value<QFont>();
        const QFontMetricsF metrics(font);
        qreal widest = 0;
        // All ten digits are measured, since which one is widest depends on the font.
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
        const qreal width = number->implicitWidth();
        // 111 is three boxes wide, each as wide as the widest digit; laid out by its own narrow
        // ones it would fall short. Half a pixel is allowed for rounding.
        QVERIFY2(std::abs(width - 3 * widest) < 0.5, qPrintable(QStringLiteral("%1 against %2 in %3").arg(width).arg(3 * widest).arg(family)));

        number->setProperty("value", 888);
        // Twelve frames of 16 ms follow the first 192 ms of the roll. Each is compared with the
        // width at rest, so a single frame that swells or shrinks fails.
        for (int frame = 0; frame < 12; ++frame) {
            driver.step(16);
            QCOMPARE(number->implicitWidth(), width);
        }
        settle();
        QCOMPARE(number->property("text").toString(), QStringLiteral("888"));
        QCOMPARE(number->implicitWidth(), width);

        // Another face: the boxes take its widest digit.
        QFont other = number->property("font").value<QFont>();
        other.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        // A larger size as well as another family, so new boxes are due even if the system font is
        // the family found above.
        other.setPixelSize(26);
        number->setProperty("font", other);
        settle();
        qreal otherWidest = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            otherWidest = std::max(otherWidest, QFontMetricsF(other).horizontalAdvance(QLatin1Char(digit)));
        // The row lays its boxes out again at the window's next polish.
        QTRY_VERIFY2(std::abs(number->implicitWidth() - 3 * otherWidest) < 0.5,
                     qPrintable(QStringLiteral("%1 against %2").arg(number->implicitWidth()).arg(3 * otherWidest)));
    }

    // The same change of x is made in both rows; only the flag differs, and with it what may be
    // seen after 48 ms.
    void motionBehaviorAppliesChangesAtOnceUnderReduceMotion_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("Reduce Motion") << true;
    }
    void motionBehaviorAppliesChangesAtOnceUnderReduceMotion()
    {
        QFETCH(bool, reduceMotion);
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport CorvelKit\nItem { property bool reduce; MotionBehavior on x {"
                          " motion: Motion.standard; reduceMotion: reduce } }",
                          QUrl(QStringLiteral("file:///behavior.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *item = qobject_cast<QQuickItem *>(object.get());
        // Set before x, because the flag has to hold at the moment the change arrives.
        item->setProperty("reduce", reduceMotion);
        // Through the property system, as a binding would write it.
        item->setProperty("x", 100);
        driver.step(48);
        if (reduceMotion) {
            // Already at the end and exact, while the other row must still be on its way.
            QCOMPARE(item->x(), 100.0);
        } else {
            QVERIFY(item->x() > 0);
            QVERIFY(item->x() < 100);
        }
        settle();
        // Both rows end at the same place: Reduce Motion changes the way there, not the result.
        QCOMPARE(item->x(), 100.0);
    }

    // The swing is read at two moments where it should be far out on opposite sides; with Reduce
    // Motion it must be zero at both.
    void shakeSwingsAndComesToRest_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("Reduce Motion") << true;
    }
    void shakeSwingsAndComesToRest()
    {
        QFETCH(bool, reduceMotion);
        QQmlComponent component(view->engine());
        // The effect sits in the transform list and is not a child item, so an alias hands it out
        // to the test.
        component.setData("import QtQuick\nimport CorvelKit\nItem { property alias shake: effect; transform: ShakeEffect { id: effect } }",
                          QUrl(QStringLiteral("file:///shake.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *shake = object->property("shake").value<QObject *>();
        // The flag goes first, since changing the trigger is what starts the shake.
        shake->setProperty("reduceMotion", reduceMotion);
        shake->setProperty("trigger", 1);
        // Near the first swing's rightmost point (0.45 s / 8) and then the leftmost (3 / 8).
        driver.step(48);
        const double early = shake->property("x").toDouble();
        // 48 ms is close to 450 / 8 = 56 ms, and 48 + 120 = 168 ms is close to 3 × 450 / 8 = 169
        // ms.
        driver.step(120);
        const double later = shake->property("x").toDouble();
        settle();
        if (reduceMotion) {
            QCOMPARE(early, 0.0);
            QCOMPARE(later, 0.0);
        } else {
            QVERIFY2(early > 5, qPrintable(QString::number(early)));
            // The opposite sign shows a real swing to the other side, which a shake that only dies
            // away would not give.
            QVERIFY2(later < -5, qPrintable(QString::number(later)));
        }
        // Whichever way it went, the offset has to come back to zero, or the item would stay
        // shifted.
        QVERIFY(qAbs(shake->property("x").toDouble()) < 1e-6);
    }

    // The kit's buttons by keyboard and by screen reader: Tab reaches them and rings the
    // one in focus, Space and Return press it, and so does the accessible press.
    void buttonsAnswerTheKeyboardAndTheAccessiblePress_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("press button") << QStringLiteral("press");
        QTest::newRow("hover button") << QStringLiteral("hover");
    }
    void buttonsAnswerTheKeyboardAndTheAccessiblePress()
    {
        QFETCH(QString, name);
        QQuickItem *button = item(name.toLatin1().constData());
        // Connected by signature, because the button is known here only as a QQuickItem, which
        // declares no clicked signal.
        QSignalSpy clicked(button, SIGNAL(clicked()));
        view->requestActivate();
        // An item has active focus only in an active window, so without this wait the Tab loop
        // could not succeed.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // Sends both halves of a keystroke straight to the window, so no key is left down between
        // calls.
        const auto key = [this](Qt::Key k) {
            const QString text = k == Qt::Key_Space ? QStringLiteral(" ") : QString();
            QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, text);
            QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, text);
            QGuiApplication::sendEvent(view.get(), &down);
            QGuiApplication::sendEvent(view.get(), &up);
        };
        // Stops as soon as the button has focus. The limit of eight makes a button that Tab cannot
        // reach fail at the next check instead of looping for ever.
        for (int i = 0; i < 8 && !button->hasActiveFocus(); ++i)
            key(Qt::Key_Tab);
        QVERIFY(button->hasActiveFocus());
        // Looks only among the button's direct child items, so a ring belonging to something
        // deeper does not count.
        QQuickItem *ring = nullptr;
        for (QQuickItem *child : button->childItems())
            if (child->objectName() == QLatin1String("focusRing"))
                ring = child;
        QVERIFY(ring && ring->isVisible());
        key(Qt::Key_Space);
        key(Qt::Key_Return);
        // One click for Space and one for Return: a key that did nothing, or clicked twice, would
        // change the sum.
        QCOMPARE(clicked.count(), 2);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        // The way a screen reader presses: through the accessible action, with neither key nor
        // pointer. The interface belongs to Qt and is not deleted here.
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicked.count(), 3);
        settle();
        // Gives the focus up, so the ring does not stay in the scene for the next row.
        button->setFocus(false);
    }

    void cleanupTestCase()
    {
        // The window goes while the stepped clock is still in charge, so the scene does not run on
        // any other.
        view.reset();
        driver.handBack();
        // Empty when no test that takes photographs was run or got as far as adding its row; no
        // picture is written then.
        if (rows.isEmpty())
            return;
        // One picture of every state: a row per control, a column per moment.
        const int pad = 12, captionHeight = 18, titleWidth = 200;
        // A first pass only measures, since the image needs its size before anything is drawn.
        // Three frames of 100 make a row 200 + 12 + 3 × 112 = 548 wide, and the widest row
        // decides.
        int width = 0, height = pad;
        for (const auto &row : std::as_const(rows)) {
            int rowWidth = titleWidth + pad, rowHeight = 0;
            for (const Frame &frame : row) {
                rowWidth += frame.image.width() + pad;
                rowHeight = std::max(rowHeight, frame.image.height());
            }
            width = std::max(width, rowWidth);
            height += rowHeight + captionHeight + pad;
        }
        QImage sheet(width, height, QImage::Format_RGB32);
        sheet.fill(QColor(0xfa, 0xfa, 0xfb));
        QPainter painter(&sheet);
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(QColor(0x33, 0x33, 0x38));
        int y = pad;
        // The second pass has to advance by the same sums as the first, or rows would run off the
        // sheet. For the row of three frames, x starts at 212 and the last frame ends at 536,
        // which leaves the padding of 12.
        for (qsizetype r = 0; r < rows.size(); ++r) {
            int x = pad, rowHeight = 0;
            painter.drawText(QRect(x, y, titleWidth, 40), Qt::TextWordWrap, rowTitles[r]);
            x += titleWidth;
            for (const Frame &frame : rows[r]) {
                painter.drawImage(x, y, frame.image);
                // The caption hangs under its own frame and not under the tallest in the row, so
                // it stays close to what it describes.
                painter.drawText(QRect(x, y + frame.image.height() + 2, frame.image.width(), captionHeight),
                                 Qt::AlignHCenter, frame.caption);
                x += frame.image.width() + pad;
                rowHeight = std::max(rowHeight, frame.image.height());
            }
            y += rowHeight + captionHeight + pad;
        }
        // Drawing is finished before the image is saved.
        painter.end();
        QDir().mkpath(QStringLiteral(PELMORA_BINARY_DIR "/tests/CorvelKit"));
        const QString path = QStringLiteral(PELMORA_BINARY_DIR "/tests/CorvelKit/KitScene.png");
        // The suffix selects the PNG format. A folder that cannot be written to shows up here as a
        // failure, because save then returns false.
        QVERIFY(sheet.save(path));
        qInfo("Scene written to %s", qPrintable(path));
    }
};

// A QApplication: the mouse helpers of Qt Test expect one when widgets are linked in.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, KitSceneTest)
#include "tst_KitScene.moc"
