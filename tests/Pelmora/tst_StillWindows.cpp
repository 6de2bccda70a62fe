// The application's windows rest once their entrance has ended: the main window on the
// packs and on a pack's page, the tray panel and the settings swap no frame while
// nothing changes, and nothing of a closed window goes on running, down to every window
// closed.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/IdleRelease.h"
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
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <map>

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


// What the main thread does while no window is on screen: the frames any window swaps
// (hidden ones included) and the timer events each object gets. An animation left
// running anywhere ticks the animation driver's timer, a repeating timer its own.
class ProcessWatch : public QObject
{
public:
    ProcessWatch()
    {
        for (QWindow *window : QGuiApplication::allWindows())
            if (auto *quick = qobject_cast<QQuickWindow *>(window))
                connect(quick, &QQuickWindow::frameSwapped, this, [this] { ++frames; });
        qApp->installEventFilter(this);
    }
    ~ProcessWatch() override { qApp->removeEventFilter(this); }

    int frames = 0;
    std::map<QString, int> timers; // receiver → timer events
    int timerEvents() const
    {
        int sum = 0;
        for (const auto &[name, count] : timers)
            sum += count;
        return sum;
    }
    void reset()
    {
        frames = 0;
        timers.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            QString name = QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty())
                name += QStringLiteral(" \"%1\"").arg(watched->objectName());
            if (QObject *parent = watched->parent())
                name += QStringLiteral(" in ") + QString::fromLatin1(parent->metaObject()->className());
            ++timers[name];
        }
        return false;
    }
};

struct ProcessRest {
    bool settled = false;
    int frames = 0;
    QStringList repeating; // what got more than one timer event while counted
    QStringList running;
    QStringList busy; // what last kept it from settling
    bool still() const { return settled && frames == 0 && repeating.isEmpty() && running.isEmpty(); }
    QString describe() const
    {
        if (!settled)
            return QStringLiteral("the process never stopped working: %1; running: %2")
                .arg(busy.join(QStringLiteral(", ")), running.join(QStringLiteral(", ")));
        return QStringLiteral("%1 frames; timers that repeat: %2; running: %3")
            .arg(frames)
            .arg(repeating.join(QStringLiteral(", ")), running.join(QStringLiteral(", ")));
    }
};

// Waits (at most `timeoutMs`) for an interval of `quietMs` in which no window swaps a
// frame, the main thread gets no timer event and nothing runs in any window, then counts
// over twice that. Work done once (a reply, a timeout) lets the process settle; what
// repeats never does, or shows again in the counted interval, however slow the machine.
ProcessRest watchProcess(int quietMs = 1500, int timeoutMs = 30000)
{
    ProcessRest rest;
    ProcessWatch watch;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    while (quiet.elapsed() < quietMs && total.elapsed() < timeoutMs) {
        QTest::qWait(20);
        if (watch.frames > 0 || watch.timerEvents() > 0 || !StillWindow::runningEverywhere().isEmpty()) {
            // What kept it busy, to name it should it never settle.
            rest.busy.clear();
            for (const auto &[name, count] : watch.timers)
                rest.busy.append(name);
            if (watch.frames > 0)
                rest.busy.append(QStringLiteral("%1 frames").arg(watch.frames));
            watch.reset();
            quiet.restart();
        }
    }
    rest.settled = quiet.elapsed() >= quietMs;
    if (rest.settled) {
        watch.reset();
        QTest::qWait(2 * quietMs);
        rest.frames = watch.frames;
        for (const auto &[name, count] : watch.timers)
            if (count > 1)
                rest.repeating.append(QStringLiteral("%1 (%2)").arg(name).arg(count));
    }
    rest.running = StillWindow::runningEverywhere();
    return rest;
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

    // Every window closed, after what they held has been let go: no window draws, nothing
    // runs in the hidden ones, and no timer repeats on the main thread.
    void nothingRunsWithEveryWindowClosed()
    {
        QSignalSpy released(&delegate->idleRelease(), &IdleRelease::released);
        packsBeforeRelease = shownPacks();
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && qobject_cast<QQuickWindow *>(window))
                window->close();
        QTRY_VERIFY(!mainWindow());
        QTRY_VERIFY_WITH_TIMEOUT(released.count() > 0, kPatientWaitMs);
        const ProcessRest rest = watchProcess();
        QVERIFY2(rest.still(), qPrintable(rest.describe()));
    }

    // What the release let go is made again: the main window opened afterwards shows the
    // packs it showed before, each poster with its picture.
    void theMainWindowShowsItsPacksAgainAfterTheRelease()
    {
        QVERIFY(!mainWindow());
        QVERIFY(delegate->idleRelease().releases() > 0);
        QCOMPARE(ArtCache::shared().count(), 0);
        QVERIFY(!packsBeforeRelease.isEmpty());
        scene->open();
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow() && mainWindow()->isExposed(), kPatientWaitMs);
        auto *content = findInItems<ContentViewModel>(mainWindow()->contentItem());
        QVERIFY(content);
        QTRY_COMPARE_WITH_TIMEOUT(content->page(), ContentViewModel::Page::Ready, kPatientWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shownPacks(), packsBeforeRelease, kPatientWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(picturedPosters(), int(packsBeforeRelease.size()), kPatientWaitMs);
        mainWindow()->close();
        QTRY_VERIFY(!mainWindow());
    }

private:
    QStringList packsBeforeRelease;

    // The shown items of the main window by that name, in the order they are laid out.
    QList<QQuickItem *> shownItems(const QString &name) const
    {
        QList<QQuickItem *> found;
        const std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == name)
                found << item;
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(mainWindow()->contentItem());
        return found;
    }
    // The names on the posters the main window shows.
    QStringList shownPacks() const
    {
        QStringList names;
        for (QQuickItem *label : shownItems(QStringLiteral("posterName")))
            names << label->property("text").toString();
        return names;
    }
    // The posters shown with their picture, not the placeholder.
    int picturedPosters() const
    {
        const QList<QQuickItem *> images = shownItems(QStringLiteral("posterCurrent"));
        return int(std::count_if(images.cbegin(), images.cend(),
                                 [](QQuickItem *image) { return image->property("hasImage").toBool(); }));
    }
};

// Windows are activated and keys sent to them: a display of the test's own, where no
// other test's window takes the focus.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, StillWindowsTest)
#include "tst_StillWindows.moc"
