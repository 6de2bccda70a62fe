// Reduce Motion switched on while the kit's QML runs: a motion behaviour applies a change
// at once; a reducible transition comes and goes at once, or fades in its reduced time,
// never with blur or rise. The clock is stepped, so nothing depends on how fast frames come.
#include "CorvelKit/ViewEnvironment.h"
#include "CorvelKit/motion/Motion.h"
#include "CorvelKit/onboarding/Welcome.h"
#include "support/QuickItems.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <dlfcn.h>

namespace ViewEnvironmentProbe {
// Reads the setting from the shared ViewEnvironment, so the second test can confirm that it is on
// before it judges any view by it.
bool reduceMotion() { return CorvelKit::ViewEnvironment::shared().reduceMotion(); }
} // namespace ViewEnvironmentProbe

// Both tests build a small QML scene, show it in a window, and then take over the animation clock
// through the shared driver. From there they change properties, step the clock by a chosen number
// of milliseconds and read the items back. The first test switches Reduce Motion by a property of
// its own scene, the second relies on the desktop's setting.
class ReduceMotionTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;

private slots:
    // Qt Test calls this once before the first test function. The library is tried by name and
    // then by full path, and the results are not looked at, so a machine without it carries on.
    // RTLD_NODELETE keeps it loaded once it has been opened.
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        // Set before any window exists, because Qt Quick chooses its render loop when the first
        // one needs it. The basic loop renders on the GUI thread, the same one the test steps the
        // clock from.
        qputenv("QSG_RENDER_LOOP", "basic");
        // The desktop's setting, for the views that read it themselves.
        qputenv("PELMORA_REDUCE_MOTION", "1");
    }

    // The scene passes its own reduce property to both the behaviour and the transition, so full
    // motion can be tested here even though initTestCase turned the desktop's setting on.
    void everyAnimatedPropertyReachesItsEndAtOnceOrFading()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import CorvelKit
            Item {
                id: reduceSwitch
                width: 300; height: 200
                property bool reduce: false
                Item {
                    objectName: "behaved"
                    width: 10; height: 10
                    property real travel: 0
                    MotionBehavior on travel { reduceMotion: reduceSwitch.reduce; motion: Motion.standard }
                }
                ReducibleTransition {
                    objectName: "transition"
                    kind: TransitionEffect.BlurRise
                    reduceMotion: reduceSwitch.reduce
                    Rectangle { objectName: "content"; width: 40; height: 40 }
                }
            }
        )", QUrl(QStringLiteral("qrc:/reduce-motion.qml")));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY(root);
        QQuickWindow window;
        window.resize(300, 200);
        // This sets only the visual parent. The unique_ptr still owns the item, and the window,
        // declared later, is destroyed first and merely lets go of it.
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The clock is taken over only once the window is exposed, since that wait runs in real
        // time.
        driver.takeOver();
        driver.step(32);

        auto *behaved = root->findChild<QQuickItem *>(QStringLiteral("behaved"));
        auto *transition = root->findChild<QQuickItem *>(QStringLiteral("transition"));
        QVERIFY(behaved && transition);
        // The transition's first child item carries the opacity and scale that are checked below.
        // value(0) yields null for an empty list, which the QVERIFY after it catches.
        auto *holder = transition->childItems().value(0);
        auto *effect = transition->findChild<CorvelKit::TransitionEffect *>();
        QVERIFY(holder && effect);

        // With full motion the change travels, and the transition rises in from a blur.
        transition->setProperty("shown", false);
        // A second is more than the transition needs, so it is fully hidden here and the next
        // change to shown starts a complete entrance.
        driver.step(1000);
        QCOMPARE(holder->opacity(), 0.0);
        QVERIFY(!transition->isVisible());
        behaved->setProperty("travel", 100.0);
        transition->setProperty("shown", true);
        driver.step(48);
        // 48 ms lies well inside the standard spring, which takes about 0.47 s to settle, so a
        // value strictly between 0 and 100 shows that the change is really travelling.
        const double midway = behaved->property("travel").toDouble();
        QVERIFY2(midway > 0 && midway < 100, qPrintable(QString::number(midway)));
        QVERIFY(holder->opacity() > 0 && holder->opacity() < 1);
        QVERIFY(effect->blur() > 0);
        QVERIFY(effect->offsetY() > 0);
        driver.step(1000);
        QCOMPARE(behaved->property("travel").toDouble(), 100.0);
        QCOMPARE(holder->opacity(), 1.0);
        QCOMPARE(effect->blur(), 0.0);

        // Reduce Motion on: the change is there at once, and so is the transition, both
        // ways, as a plain fade; with a reduced animation of its own it fades in that time,
        // still without blur or rise.
        root->setProperty("reduce", true);
        behaved->setProperty("travel", 0.0);
        // A step of 0 gives time no chance to pass: an animation that had merely started would
        // still show its old value.
        driver.step(0);
        QCOMPARE(behaved->property("travel").toDouble(), 0.0);
        // The transition is shown at this point, so hiding comes first and both passes are real
        // changes. The loop ends with it shown again, ready for the timed fade out below.
        for (const bool shown : {false, true}) {
            transition->setProperty("shown", shown);
            driver.step(0);
            QCOMPARE(holder->opacity(), shown ? 1.0 : 0.0);
            QCOMPARE(transition->isVisible(), shown);
            QCOMPARE(effect->blur(), 0.0);
        }
        transition->setProperty("reducedAnimation", QVariant::fromValue(CorvelKit::MotionAnimation::easeInOut(0.15)));
        transition->setProperty("shown", false);
        // 80 ms is about halfway through the 150 ms fade. The 96 ms step after it brings the total
        // to 176 ms, past the end.
        driver.step(80);
        QVERIFY(holder->opacity() > 0 && holder->opacity() < 1);
        QCOMPARE(effect->blur(), 0.0);
        QCOMPARE(effect->offsetY(), 0.0);
        QCOMPARE(holder->scale(), 1.0);
        driver.step(96);
        QCOMPARE(holder->opacity(), 0.0);
        QVERIFY(!transition->isVisible());
        // The driver is shared by both tests, so the clock goes back before the next one waits for
        // its own window.
        driver.handBack();
    }

    // With the desktop's Reduce Motion on, the kit's views that follow it on their own:
    // the tile picker's ring changes at once, and so does all a done step brings to the
    // welcome checklist's rows (badge, colour, dimming, control); the notes list comes
    // and goes at once; a picker without options keeps its inset.
    void theKitsViewsFollowTheDesktopsReduceMotion()
    {
        QVERIFY(ViewEnvironmentProbe::reduceMotion());
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\n"
            "import CorvelKit\n"
            "Column {\n"
            "    id: views\n"
            "    property QtObject welcome\n"
            "    width: 300\n"
            "    SettingsTilePicker {\n"
            "        objectName: \"picker\"\n"
            "        width: 300\n"
            "        options: [{ value: 1, title: \"One\" }, { value: 2, title: \"Two\" }]\n"
            "        selection: 1\n"
            "        preview: Component { Item {} }\n"
            "    }\n"
            "    SettingsTilePicker { objectName: \"empty\"; width: 300 }\n"
            "    WelcomeStepList { objectName: \"steps\"; width: 300; welcome: views.welcome; reduceMotion: ViewEnvironment.reduceMotion }\n"
            "    ReleaseNotesList { objectName: \"notes\"; width: 300; height: 100; shown: false }\n"
            "}\n",
            QUrl(QStringLiteral("qrc:/reduce-motion-views.qml")));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        // Builds the same two steps each time; only step "a" can be done, so two lists differ in
        // nothing but that flag.
        auto steps = [](bool firstDone) {
            QList<CorvelKit::WelcomeStep> list;
            for (const char *id : {"a", "b"}) {
                CorvelKit::WelcomeStep step;
                step.id = QString::fromLatin1(id);
                step.title = step.id;
                step.actionTitle = QStringLiteral("Do it");
                step.isDone = firstDone && step.id == QLatin1String("a");
                list.append(step);
            }
            return list;
        };
        CorvelKit::WelcomeModel welcome({QStringLiteral("Pelmora"), CorvelKit::HeroIcon::appIcon(), QColor(Qt::blue),
                                         QStringLiteral("Hello"), QStringLiteral("All done"), QStringLiteral("Start")},
                                        steps(false), {}, std::nullopt);
        welcome.setFeedback([](CorvelKit::FeedbackEvent) {});
        welcome.startEntrance();
        welcome.cancelEntrance();
        // The views are created only after the stage has reached 3, so the opacities checked later
        // do not start from an earlier stage of the entrance.
        QTRY_COMPARE(welcome.stage(), 3);
        // The model is handed over as an initial property, so it is in place before the bindings
        // are first evaluated. It is declared before root and therefore outlives the views that
        // point to it.
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("welcome"), QVariant::fromValue(&welcome)}})));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(300, 600);
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        driver.takeOver();
        driver.step(32);

        auto *picker = root->findChild<QQuickItem *>(QStringLiteral("picker"));
        QVERIFY(picker);
        QList<QQuickItem *> rings;
        // Walks the visual tree through childItems, parents before children, so the rings come out
        // in the order of their tiles. It is a std::function because a lambda has no name by which
        // to call itself.
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("tileRing"))
                rings.append(item);
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(picker);
        QCOMPARE(rings.size(), 2);
        QCOMPARE(rings[0]->opacity(), 1.0);
        picker->setProperty("selection", 2);
        driver.step(0);
        QCOMPARE(rings[0]->opacity(), 0.0);
        QCOMPARE(rings[1]->opacity(), 1.0);

        auto *empty = root->findChild<QQuickItem *>(QStringLiteral("empty"));
        QVERIFY(empty);
        QCOMPARE(empty->implicitHeight(), 8.0);

        QQuickItem *first = nullptr;
        QQuickItem *second = nullptr;
        // The lookups are repeated until both succeed, and the assignments inside the condition
        // leave both pointers set once it holds.
        QTRY_VERIFY((first = findItem(root.get(), QStringLiteral("stepRow-a")))
                    && (second = findItem(root.get(), QStringLiteral("stepRow-b"))));
        driver.step(32);
        QCOMPARE(second->opacity(), 0.6);
        // first and second are used again after the list is replaced, so the rows must survive a
        // change to a step with the same id.
        welcome.setSteps(steps(true));
        driver.step(0);
        QCOMPARE(second->opacity(), 1.0);
        QQuickItem *check = findItem(first, QStringLiteral("badgeFace"));
        QVERIFY(check);
        QCOMPARE(check->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(check->scale(), 1.0);
        QCOMPARE(check->property("color").value<QColor>(), QColor(QStringLiteral("#34c759")));
        QVERIFY(!findItem(first, QStringLiteral("stepAction"))->isVisible());
        QCOMPARE(findItem(second, QStringLiteral("badgeFace"))->opacity(), 1.0);

        auto *notes = root->findChild<QQuickItem *>(QStringLiteral("notes"));
        QQuickItem *notesTransition = notes ? findItem(notes, QStringLiteral("notesTransition")) : nullptr;
        QVERIFY(notesTransition);
        // The list starts hidden, so showing comes first here, and each pass is a real change.
        for (const bool shown : {true, false}) {
            notes->setProperty("shown", shown);
            driver.step(0);
            QCOMPARE(notesTransition->isVisible(), shown);
            QCOMPARE(notesTransition->childItems().value(0)->opacity(), shown ? 1.0 : 0.0);
        }
        driver.handBack();
    }
};

PELMORA_TEST_MAIN_GUI(ReduceMotionTest)
#include "tst_ReduceMotion.moc"
