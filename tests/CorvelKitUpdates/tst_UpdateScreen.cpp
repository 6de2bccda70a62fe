// The update screen in a real window on the test's X server: every phase loads without a
// QML warning, the footer shows the phase's buttons, and closing the window tells the
// driver once.
#include "CorvelKit/Feedback.h"
#include "CorvelKit/motion/Motion.h"
#include "CorvelKitUpdates/ScriptedUpdater.h"
#include "CorvelKitUpdates/UpdateScreen.h"
#include "CorvelKitUpdates/Updater.h"
#include "support/TestEnvironment.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>

#include <dlfcn.h>

using namespace CorvelKitUpdates;
using Phase = CorvelKit::UpdatePhase;

namespace {
QStringList warnings;
QtMessageHandler previousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
    previousHandler(type, context, message);
}
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}
QQuickWindow *updateWindow()
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            return quick;
    return nullptr;
}
} // namespace

class UpdateScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Mesa's software driver, unloaded when the window goes, would look leaked.
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        qputenv("QSG_RENDER_LOOP", "basic");
        previousHandler = qInstallMessageHandler(recordWarnings);
        CorvelKit::Feedback::setPlaysSounds(false);
    }
    void init() { warnings.clear(); }

    void everyPhaseInTheWindow()
    {
        ScriptedUpdater *backend = nullptr;
        Updater updater({ScriptedUpdater::factory(&backend), std::nullopt, QStringLiteral("Pelmora")});
        UpdateDriver &d = updater.driver();
        int cancelled = 0;
        QList<Choice> replies;
        d.showUserInitiatedUpdateCheck(Action([&] { ++cancelled; }));
        QTRY_VERIFY(updateWindow());
        QQuickWindow *window = updateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *root = window->contentItem();
        QTRY_VERIFY(findItem(root, "updateTitle"));
        QCOMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Checking for Updates…"));

        d.showUpdateFound([] {
            UpdateItem item;
            item.displayVersionString = QStringLiteral("1.2.0");
            return item;
        }(), {0, true}, Reply([&](Choice c) { replies << c; }));
        QCOMPARE(findItem(root, "mainButton")->property("text").toString(), QStringLiteral("Install Update"));
        QCOMPARE(findItem(root, "skipButton")->property("opacity").toReal(), 1.0);
        d.install();
        d.showDownloadInitiated(Action([&] { ++cancelled; }));
        d.showDownloadDidReceiveExpectedContentLength(100);
        d.showDownloadDidReceiveData(50);
        QTRY_VERIFY(findItem(root, "progressBar")->isVisible());
        // A screen reader hears the download's percentage with the main button.
        QAccessibleInterface *main = QAccessible::queryAccessibleInterface(findItem(root, "mainButton"));
        QVERIFY(main);
        QCOMPARE(main->text(QAccessible::Description), QStringLiteral("45%"));
        QCOMPARE(findItem(root, "secondaryButton")->property("text").toString(), QStringLiteral("Cancel"));
        d.showDownloadDidStartExtractingUpdate();
        d.showExtractionReceivedProgress(1.0);
        d.showReadyToInstallAndRelaunch(Reply([&](Choice c) { replies << c; }));
        QTRY_COMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Pelmora 1.2.0 is ready"));
        QCOMPARE(findItem(root, "mainButton")->property("text").toString(), QStringLiteral("Restart Pelmora"));
        QCOMPARE(findItem(root, "skipButton")->property("opacity").toReal(), 0.0);
        d.showInstallingUpdate(true, Action());
        QTRY_COMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Installing Pelmora 1.2.0…"));
        UpdateError error;
        error.code = 2001;
        d.showUpdaterError(error, Action());
        QTRY_COMPARE(findItem(root, "updateTitle")->property("text").toString(), QStringLiteral("Couldn’t update Pelmora"));
        QCOMPARE(findItem(root, "updateSubtitle")->property("text").toString(),
                 QStringLiteral("The update server can’t be reached. Check your connection and try again."));

        // The window's own close: the driver hears of it once and answers what is pending.
        d.showReadyToInstallAndRelaunch(Reply([&](Choice c) { replies << c; }));
        QPointer<QQuickWindow> closing(window);
        window->close();
        QTRY_VERIFY(!d.isShowing());
        QTRY_VERIFY(!closing); // the window goes, and its screen's staged tasks end
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QCOMPARE(replies, (QList<Choice>{Choice::install, Choice::dismiss}));
        QCOMPARE(cancelled, 0); // the check's and the download's blocks were dropped, never run
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The window opens on its content: its first frame already shows the hero in full,
    // not an empty header that fills in afterwards.
    void theFirstFrameShowsTheHero()
    {
        ScriptedUpdater *backend = nullptr;
        Updater updater({ScriptedUpdater::factory(&backend), std::nullopt, QStringLiteral("Pelmora")});
        UpdateDriver &d = updater.driver();
        d.showUserInitiatedUpdateCheck(Action([] {}));
        QPointer<QQuickWindow> window = updateWindow();
        QVERIFY(window);
        QQuickItem *hero = findItem(window->contentItem(), QStringLiteral("heroSlot"));
        QVERIFY(hero);
        auto *effect = hero->findChild<CorvelKit::TransitionEffect *>();
        QVERIFY(effect);
        double atFirstFrame = -1;
        QObject receiver;
        connect(window, &QQuickWindow::frameSwapped, &receiver, [&] {
            if (atFirstFrame < 0)
                atFirstFrame = effect->opacity();
        });
        QTRY_VERIFY(atFirstFrame >= 0);
        QVERIFY(hero->isVisible());
        QCOMPARE(atFirstFrame, 1.0);
        window->close();
        QTRY_VERIFY(!window);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void updatesSectionInTheWindow()
    {
        QQuickView view;
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKitUpdates/UpdatesSection.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QQuickItem *button = findItem(view.rootObject(), "updatesButton");
        QVERIFY(button);
        QCOMPARE(button->property("text").toString(), QStringLiteral("Check Now"));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }
};

PELMORA_TEST_MAIN_GUI(UpdateScreenTest)
#include "tst_UpdateScreen.moc"
