// Under Qt Quick's software renderer no shader runs, so an effect drawn by one draws
// nothing: content passing through a blurred transition must still show, unblurred.
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

// Each test shows red content on white, lets the stepped driver take over the animations, starts
// the entrance, advances it part of the way and reads the middle pixel. An effect that drew
// nothing would leave that pixel white.
class SoftwareEffectsTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;

    // The root is declared last so that it is destroyed first, before the window it is shown in
    // and the engine that made it.
    struct Scene {
        QQmlEngine engine;
        QQuickWindow window;
        std::unique_ptr<QQuickItem> root;
    };

    // The scene in a 200×200 window, shown.
    static void show(Scene &scene, const QByteArray &qml, const char *url)
    {
        QQmlComponent component(&scene.engine);
        component.setData(qml, QUrl(QString::fromLatin1(url)));
        // A root that is not an item casts to null and is caught by the next check, like a scene
        // that fails to load.
        scene.root.reset(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(scene.root, qPrintable(component.errorString()));
        scene.window.resize(200, 200);
        // Sets only the visual parent; the unique_ptr remains the owner.
        scene.root->setParentItem(scene.window.contentItem());
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
    }

private slots:
    // Qt takes the graphics API only before the first window is made, so it is set before the
    // tests run.
    void initTestCase() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void contentInABlurredTransitionStillShows_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("blur-replace") << QByteArray("BlurReplace");
        QTest::newRow("blur-rise") << QByteArray("BlurRise");
        QTest::newRow("materialize") << QByteArray("Materialize");
    }

    void contentInABlurredTransitionStillShows()
    {
        QFETCH(QByteArray, kind);
        Scene scene;
        show(scene, "import QtQuick\n"
             "import CorvelKit\n"
             "Rectangle {\n"
             "    width: 200; height: 200; color: 'white'\n"
             "    ReducibleTransition {\n"
             "        objectName: 'transition'\n"
             "        x: 50; y: 50; width: 100; height: 100\n"
             "        shown: false\n"
             "        kind: TransitionEffect." + kind + "\n"
             "        animation: Motion.standard\n"
             "        Rectangle { width: 100; height: 100; color: 'red' }\n"
             "    }\n"
             "}\n",
             "qrc:/software-effects.qml");
        // A failed check inside show() returns from show() alone; without this the test would go
        // on with a null root.
        if (QTest::currentTestFailed())
            return;
        QQuickWindow &window = scene.window;
        QQuickItem *root = scene.root.get();
        // On another renderer the shaders could run, and the test would pass without having tried
        // the case it is for.
        QCOMPARE(window.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);

        // Taken over before the property changes, so the animation it starts advances by the
        // driver's steps and not by real time.
        driver.takeOver();
        auto *transition = root->findChild<QQuickItem *>(QStringLiteral("transition"));
        transition->setProperty("shown", true);
        // Part of the way in: faded, and blurred where a shader could run.
        driver.step(96);
        // The transition covers 50 to 150 on both axes, so this is the centre of the red content.
        const QRgb middle = window.grabWindow().pixel(100, 100);
        // Handed back before the check, because a failing check returns at once and would leave
        // the driver in charge for the next row.
        driver.handBack();
        // White has equal red and green. Red at opacity a over white differs by 255 × a, so 40
        // asks for about 16 % of the content to show.
        QVERIFY2(qRed(middle) - qGreen(middle) > 40, qPrintable(QColor(middle).name()));
    }

    // A banner's content comes out of a blur as the surface grows to it.
    void aSurfacesContentStillShowsAsItComes()
    {
        Scene scene;
        show(scene, "import QtQuick\n"
             "import CorvelKit\n"
             "Rectangle {\n"
             "    width: 200; height: 200; color: 'white'\n"
             "    MorphSurface {\n"
             "        objectName: 'surface'\n"
             "        anchors.fill: parent\n"
             "        cornerRadius: 18\n"
             "        seed: Qt.size(56, 28)\n"
             "        content: Component { Rectangle { implicitWidth: 120; implicitHeight: 60; color: 'red' } }\n"
             "    }\n"
             "}\n",
             "qrc:/software-surface.qml");
        if (QTest::currentTestFailed())
            return;
        QQuickWindow &window = scene.window;
        QQuickItem *root = scene.root.get();

        driver.takeOver();
        // The surface has no identity until now, so its content enters under the driver's steps.
        root->findChild<QObject *>(QStringLiteral("surface"))->setProperty("identity", QStringLiteral("notice"));
        // After the content's delay, part of the way in.
        driver.step(240);
        const QRgb middle = window.grabWindow().pixel(100, 100);
        driver.handBack();
        QVERIFY2(qRed(middle) - qGreen(middle) > 40, qPrintable(QColor(middle).name()));
    }
};

PELMORA_TEST_MAIN_GUI(SoftwareEffectsTest)
#include "tst_SoftwareEffects.moc"
