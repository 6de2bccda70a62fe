// Reduce Motion switched on while the kit's QML runs: a motion behaviour applies a change
// at once, a reducible transition only fades (no blur, no rise) and still arrives, a
// press only dims. The clock is stepped, so nothing here depends on how fast frames come.
#include "CorvelKit/motion/Motion.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <dlfcn.h>

class ReduceMotionTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;

private slots:
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        qputenv("QSG_RENDER_LOOP", "basic");
    }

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
        root->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        driver.takeOver();
        driver.step(32);

        auto *behaved = root->findChild<QQuickItem *>(QStringLiteral("behaved"));
        auto *transition = root->findChild<QQuickItem *>(QStringLiteral("transition"));
        QVERIFY(behaved && transition);
        auto *holder = transition->childItems().value(0);
        auto *effect = transition->findChild<CorvelKit::TransitionEffect *>();
        QVERIFY(holder && effect);

        // With full motion the change travels, and the transition rises in from a blur.
        transition->setProperty("shown", false);
        driver.step(1000);
        QCOMPARE(holder->opacity(), 0.0);
        QVERIFY(!transition->isVisible());
        behaved->setProperty("travel", 100.0);
        transition->setProperty("shown", true);
        driver.step(48);
        const double midway = behaved->property("travel").toDouble();
        QVERIFY2(midway > 0 && midway < 100, qPrintable(QString::number(midway)));
        QVERIFY(holder->opacity() > 0 && holder->opacity() < 1);
        QVERIFY(effect->blur() > 0);
        QVERIFY(effect->offsetY() > 0);
        driver.step(1000);
        QCOMPARE(behaved->property("travel").toDouble(), 100.0);
        QCOMPARE(holder->opacity(), 1.0);
        QCOMPARE(effect->blur(), 0.0);

        // Reduce Motion on: the change is there at once; the transition only fades, both
        // ways, and still arrives.
        root->setProperty("reduce", true);
        behaved->setProperty("travel", 0.0);
        driver.step(0);
        QCOMPARE(behaved->property("travel").toDouble(), 0.0);
        for (const bool shown : {false, true}) {
            transition->setProperty("shown", shown);
            const double end = shown ? 1.0 : 0.0;
            for (int frame = 0; frame < 120 && holder->opacity() != end; ++frame) {
                driver.step(16);
                QCOMPARE(effect->blur(), 0.0);
                QCOMPARE(effect->offsetY(), 0.0);
                QCOMPARE(holder->scale(), 1.0);
            }
            QCOMPARE(holder->opacity(), end);
            QCOMPARE(transition->isVisible(), shown);
        }
        driver.handBack();
    }
};

PELMORA_TEST_MAIN_GUI(ReduceMotionTest)
#include "tst_ReduceMotion.moc"
