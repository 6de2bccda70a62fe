// The application's windows rest once their entrance has ended: the main window on the
// packs and on a pack's page, the tray panel and the settings swap no frame while
// nothing changes, and nothing of a closed window goes on running.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "Pelmora/views/window/ContentView.h"
#include "Pelmora/views/window/MainWindowScene.h"
#include "Platform/UserDefaults.h"
#include "support/ClientTestSupport.h"
#include "support/StillWindow.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickStyle>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace {

class QuietSteps final : public AppDelegate::Steps
{
public:
    void enforceSingleInstance() override {}
    bool launchedAtLogin() override { return false; }
};

template<typename T>
T *findInItems(QQuickItem *root)
{
    if (!root)
        return nullptr;
    if (T *found = root->findChild<T *>(QString(), Qt::FindDirectChildrenOnly))
        return found;
    for (QQuickItem *child : root->childItems())
        if (T *found = findInItems<T>(child))
            return found;
    return nullptr;
}

} // namespace

class StillWindowsTest : public QObject
{
    Q_OBJECT

    LiveShop shop;
    Platform::FakeWorkspace workspace;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MainWindowScene> scene;

    QQuickWindow *mainWindow() const { return scene->window(); }

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
        // The pointer rests in a corner no window covers: a window opening under it sees a
        // hover, which is a change (the hero drifts again while pointed at).
        if (QScreen *screen = QGuiApplication::primaryScreen())
            QCursor::setPos(screen, screen->geometry().bottomRight());
        QVERIFY(shop.start());
        shop.signIn();
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        builders.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        delegate = std::make_unique<AppDelegate>(builders, std::make_unique<QuietSteps>());
        scene = std::make_unique<MainWindowScene>(
            QUrl(QStringLiteral("qrc:/qt-project.org/imports/Pelmora/views/window/Main.qml")));
        delegate->setScene(scene.get());
        delegate->willFinishLaunching();
        delegate->didFinishLaunching();
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() && mainWindow()->isExposed(), kPatientWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(delegate->shop().stateKind(), Shop::StateKind::ready, kPatientWaitMs);
        // The first check's end: the library comes after the catalogue is ready, and what it
        // changes on the posters draws frames.
        QTRY_VERIFY_WITH_TIMEOUT(delegate->shop().lastCheckedTime().isValid(), kPatientWaitMs);
    }
    void cleanupTestCase()
    {
        if (mainWindow())
            mainWindow()->close();
        delegate->setScene(nullptr);
        scene.reset();
        delegate.reset();
        drainEvents();
        shop.stop();
    }

    void theMainWindowRestsOnThePacks()
    {
        auto *content = findInItems<ContentViewModel>(mainWindow()->contentItem());
        QVERIFY(content);
        QTRY_COMPARE(content->page(), ContentViewModel::Page::Ready);
        // As a person finds it: the window active, its focus where it starts.
        mainWindow()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(mainWindow(), kPatientWaitMs));
        const StillWindow::Watch watch = StillWindow::watch(mainWindow());
        QVERIFY2(watch.still(), qPrintable(watch.describe()));
    }

    void theMainWindowRestsOnAPacksPage()
    {
        auto *content = findInItems<ContentViewModel>(mainWindow()->contentItem());
        QVERIFY(content);
        content->open(QStringLiteral("coast"));
        QTRY_COMPARE(content->path(), QStringList{QStringLiteral("coast")});
        const StillWindow::Watch watch = StillWindow::watch(mainWindow());
        QVERIFY2(watch.still(), qPrintable(watch.describe()));
        content->goBack();
        QTRY_VERIFY(content->path().isEmpty());
    }

    // A poster under the pointer runs its slideshow, as it should; once the pointer leaves,
    // it crossfades back to its first colourway and the window rests again.
    void theMainWindowRestsOnceThePointerLeavesAPoster()
    {
        auto *content = findInItems<ContentViewModel>(mainWindow()->contentItem());
        QVERIFY(content);
        QTRY_COMPARE(content->page(), ContentViewModel::Page::Ready);
        QQuickItem *poster = nullptr;
        const std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
            if (poster)
                return;
            if (item->property("stepMs").isValid() && item->isVisible()
                && item->property("art").value<QList<QUrl>>().size() >= 2) {
                poster = item;
                return;
            }
            for (QQuickItem *child : item->childItems())
                find(child);
        };
        // Its artwork comes with the library.
        QTRY_VERIFY_WITH_TIMEOUT((find(mainWindow()->contentItem()), poster != nullptr), 10000);
        const QPoint over = poster->mapToGlobal(poster->boundingRect().center()).toPoint();
        const auto parkPointer = [] {
            if (QScreen *screen = QGuiApplication::primaryScreen())
                QCursor::setPos(screen, screen->geometry().bottomRight());
        };
        const auto parkedAtTheEnd = qScopeGuard(parkPointer);
        QCursor::setPos(mainWindow()->screen(), over);
        QTRY_VERIFY(poster->property("hovered").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(poster->property("index").toInt() > 0, 10000);
        QVERIFY(!StillWindow::running(mainWindow()).isEmpty());
        parkPointer();
        QTRY_VERIFY(!poster->property("hovered").toBool());
        QTRY_COMPARE(poster->property("index").toInt(), 0);
        const StillWindow::Watch watch = StillWindow::watch(mainWindow());
        QVERIFY2(watch.still(), qPrintable(watch.describe()));
    }

    void thePanelRests()
    {
        StatusItemController *controller = delegate->statusItem();
        QVERIFY(controller);
        QQuickWindow *panel = controller->panel();
        QVERIFY(panel);
        controller->clicked(StatusItemController::Click::Left);
        QTRY_VERIFY(panel->isExposed());
        // The entrance's end: the panel no longer opening.
        QTRY_VERIFY(!controller->isOpening());
        const StillWindow::Watch watch = StillWindow::watch(panel);
        QVERIFY2(watch.still(), qPrintable(watch.describe()));
        controller->clicked(StatusItemController::Click::Left);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 30000);
        // Nothing of the hidden panel keeps the main window drawing.
        const StillWindow::Watch after = StillWindow::watch(mainWindow());
        QVERIFY2(after.still(), qPrintable(after.describe()));
    }

    void theSettingsRestOnEveryPane()
    {
        delegate->openSettings();
        CorvelKit::SettingsWindowController &settings = delegate->settings();
        QTRY_VERIFY(settings.window() && settings.window()->isExposed());
        QObject *split = settings.window()->contentItem()->childItems().value(0)->property("splitView").value<QObject *>();
        QVERIFY(split);
        for (const char *title : {"General", "Account", "Storage", "About"}) {
            QQuickItem *row = nullptr;
            const std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
                if (item->objectName() == QStringLiteral("sidebar-") + QLatin1String(title))
                    return item;
                for (QQuickItem *child : item->childItems())
                    if (QQuickItem *found = find(child))
                        return found;
                return nullptr;
            };
            row = find(qobject_cast<QQuickItem *>(split));
            QVERIFY2(row, title);
            QMetaObject::invokeMethod(row, "clicked");
            QTRY_COMPARE(split->property("title").toString(), QLatin1String(title));
            const StillWindow::Watch watch = StillWindow::watch(settings.window());
            QVERIFY2(watch.still(), qPrintable(QLatin1String(title) + QStringLiteral(": ") + watch.describe()));
        }
        settings.window()->close();
        QTRY_VERIFY(!settings.window());
        const StillWindow::Watch after = StillWindow::watch(mainWindow());
        QVERIFY2(after.still(), qPrintable(after.describe()));
    }
};

// Windows are activated and keys sent to them: a display of the test's own, where no
// other test's window takes the focus.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, StillWindowsTest)
#include "tst_StillWindows.moc"
