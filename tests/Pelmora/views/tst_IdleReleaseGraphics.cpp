// A window kept hidden for its next showing lets its graphics go a moment after it hides,
// whether or not another window stays on screen; a window on screen keeps its own. Drawn
// with the GL renderer, whose contexts and caches are what a hidden window holds.
#include "Pelmora/views/IdleRelease.h"
#include "support/TestEnvironment.h"

#include <QQuickWindow>
#include <QSignalSpy>

namespace {

// Shown and drawn once: its scene graph and graphics exist.
bool showAndDraw(QQuickWindow &window)
{
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    window.resize(200, 200);
    window.show();
    return QTest::qWaitForWindowExposed(&window) && (swapped.count() > 0 || swapped.wait(20000));
}

} // namespace

class IdleReleaseGraphicsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        QQuickWindow probe;
        if (!showAndDraw(probe) || probe.rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL)
            QSKIP("No GL renderer on this display");
    }

    void aHiddenWindowLetsItsGraphicsGo_data()
    {
        QTest::addColumn<bool>("anotherShown");
        QTest::newRow("another window on screen") << true;
        QTest::newRow("no window on screen") << false;
    }
    void aHiddenWindowLetsItsGraphicsGo()
    {
        QFETCH(bool, anotherShown);
        IdleRelease release;
        QSignalSpy released(&release, &IdleRelease::released);
        QQuickWindow kept, shown;
        QVERIFY(showAndDraw(kept));
        if (anotherShown)
            QVERIFY(showAndDraw(shown));
        QSignalSpy keptLost(&kept, &QQuickWindow::sceneGraphInvalidated);
        QSignalSpy shownLost(&shown, &QQuickWindow::sceneGraphInvalidated);

        kept.hide();
        QVERIFY(keptLost.wait(IdleRelease::delayMs * 4));
        // The window's own choice stands for its next hiding.
        QVERIFY(kept.isPersistentGraphics());
        QVERIFY(kept.isPersistentSceneGraph());
        // A window still on screen keeps its graphics and the caches the views share.
        QCOMPARE(shownLost.count(), 0);
        QCOMPARE(released.count(), anotherShown ? 0 : 1);
        QVERIFY(!anotherShown || shown.isExposed());

        // Shown again, it draws anew.
        QSignalSpy remade(&kept, &QQuickWindow::sceneGraphInitialized);
        QVERIFY(showAndDraw(kept));
        QCOMPARE(remade.count(), 1);
    }
};

PELMORA_TEST_MAIN_GUI(IdleReleaseGraphicsTest)
#include "tst_IdleReleaseGraphics.moc"
