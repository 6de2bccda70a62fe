// The start-up of the application, with its model objects over a fake desktop and
// every step it asks of the kit and the models recorded.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/desktop/Placements.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Platform/Async.h"
#include "Platform/Files.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Each override adds a line to calls and does no real work, so the list shows which steps the
// delegate asked for and in what order. The answers in login and revocations have to be set before
// the delegate starts asking.
class RecordingSteps final : public AppDelegate::Steps
{
public:
    // The tests compare these strings literally, arguments included, such as "flush t1,t2" or
    // "whatsNew Pelmora".
    QStringList calls;
    QStringList revocations;
    bool login = false;

    void enforceSingleInstance() override { calls << "enforce"; }
    bool launchedAtLogin() override
    {
        calls << "launchedAtLogin";
        return login;
    }
    void presentWhatsNew(const QString &name) override { calls << "whatsNew " + name; }
    void prepareFeedback() override { calls << "feedback"; }
    void startUpdater() override { calls << "updater"; }
    QStringList pendingRevocations() override
    {
        calls << "pendingRevocations";
        return revocations;
    }
    // A QCoro task runs at once up to its first suspension, and this one has none. The entry is
    // therefore made at the moment of the call, as with the plain steps.
    QCoro::Task<> flushRevocations(Account &, QStringList tokens) override
    {
        calls << "flush " + tokens.join(',');
        co_return;
    }
    QCoro::Task<> startShop(Shop &) override
    {
        calls << "startShop";
        co_return;
    }
    void startChecking(Shop &) override { calls << "startChecking"; }
    void startShuffle(Shuffle &) override { calls << "startShuffle"; }
    void createStatusItem(AppDelegate &) override { calls << "statusItem"; }
    QCoro::Task<> restorePending(Shuffle &) override
    {
        calls << "restorePending";
        co_return;
    }
    QCoro::Task<> checkFocus(Shuffle &) override
    {
        calls << "checkFocus";
        co_return;
    }
    void setHelperWanted(SpacesHelper &, bool wanted) override { calls << (wanted ? "helper wanted" : "helper not wanted"); }
    void openMainWindow(AppDelegate &) override { calls << "openMainWindow"; }
};

// Used both for the Displays and for the placements file, so that what a test writes is what the
// delegate finds.
const QString appID = QStringLiteral("com.example.test");

// The model objects over the fake desktop; the shop is never started, so it stays loading.
AppDelegate::Builders builders(Platform::Workspace &workspace)
{
    // The displays builder keeps a reference to the workspace, which must therefore outlive the
    // returned builders and any delegate made from them.
    AppDelegate::Builders b;
    b.displays = [&workspace] { return std::make_unique<Displays>(workspace, appID); };
    b.helper = [] {
        return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                              std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
    };
    b.favourites = [] { return std::make_unique<Favourites>(Platform::UserDefaults::standard()); };
    b.account = [] {
        // The client points at the local machine, so even a stray request would not reach a real
        // server.
        return std::make_unique<Account>(
            [] { return APIClient(QUrl(QStringLiteral("https://127.0.0.1:1/api/app/v1")), APIClient::makeSession()); });
    };
    // The shop asks the delegate for the account, and the shuffle asks it for the shop. Whichever
    // is wanted first, what it depends on gets built before it.
    b.shop = [](AppDelegate &d) { return std::make_unique<Shop>(d.account(), d.displays(), d.helper()); };
    b.shuffle = [](AppDelegate &d) {
        return std::make_unique<Shuffle>(d.shop(), d.displays(), d.favourites(), Platform::UserDefaults::standard());
    };
    return b;
}

// Has to run before the launch to have an effect. Without withPlacement the file still carries the
// all-spaces setting, only with no placement in it. Returns whether the write succeeded.
bool writePlacements(bool useOnAllSpaces, bool withPlacement)
{
    PlacementFile file;
    file.useOnAllSpaces = useOnAllSpaces;
    if (withPlacement) {
        Placement placement;
        placement.pack = QStringLiteral("tides");
        placement.colourway = QStringLiteral("dusk");
        placement.edition = QStringLiteral("light");
        placement.path = QStringLiteral("/nowhere/dusk.heic");
        placement.setAt = 1;
        file.placements.insert(QStringLiteral("DISPLAY-1"), placement);
    }
    return Platform::Files::writeAtomically(placementsURL(appID).toLocalFile(), file.encode());
}

} // namespace

class AppDelegateTest : public QObject
{
    Q_OBJECT

    Platform::FakeWorkspace workspace;
    // Time moves for the delegate's waits only when a test advances this clock, so hundreds of
    // looks take no real seconds.
    Platform::ManualClock clock;

    struct Launched {
        std::unique_ptr<AppDelegate> delegate;
        // The delegate owns the steps; this pointer is good for as long as the delegate lives.
        RecordingSteps *steps = nullptr;
    };
    // Runs both halves of the launch without turning the event loop, so on return calls holds just
    // the steps made synchronously.
    Launched launch(bool login, QStringList revocations, AppDelegate::Launch how = {})
    {
        auto steps = std::make_unique<RecordingSteps>();
        steps->login = login;
        steps->revocations = std::move(revocations);
        Launched launched;
        // Taken before the move below, after which the unique_ptr is empty.
        launched.steps = steps.get();
        launched.delegate = std::make_unique<AppDelegate>(builders(workspace), std::move(steps));
        launched.delegate->willFinishLaunching();
        launched.delegate->didFinishLaunching(how);
        return launched;
    }
    // Lets the start-up's tasks take their first turn.
    static void settle() { QTest::qWait(20); }

private slots:
    void init()
    {
        Platform::Clock::setShared(&clock);
        // A placement written for one row of helperWanted would otherwise change the helper step
        // in the tests after it.
        QFile::remove(placementsURL(appID).toLocalFile());
    }
    void cleanup()
    {
        // What is left in the event queue runs while the manual clock is still installed.
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }

    // The tasks column lists only what follows the synchronous steps. Pending revocations put a
    // flush in front, while a launch at login, or one that is not the default, leaves out the main
    // window.
    void launchSteps_data()
    {
        QTest::addColumn<bool>("login");
        QTest::addColumn<bool>("defaultLaunch");
        QTest::addColumn<QStringList>("revocations");
        QTest::addColumn<QStringList>("tasks");
        QTest::newRow("default launch") << false << true << QStringList()
                                        << QStringList{"startShop", "openMainWindow"};
        QTest::newRow("revocations pending") << false << true << QStringList{"t1", "t2"}
                                             << QStringList{"flush t1,t2", "startShop", "openMainWindow"};
        QTest::newRow("launched at login") << true << true << QStringList() << QStringList{"startShop"};
        QTest::newRow("not the default launch") << false << false << QStringList() << QStringList{"startShop"};
    }
    // The steps before the event loop runs again, in order; the tasks only afterwards.
    void launchSteps()
    {
        QFETCH(bool, login);
        QFETCH(bool, defaultLaunch);
        QFETCH(QStringList, revocations);
        QFETCH(QStringList, tasks);
        AppDelegate::Launch how;
        how.isDefault = defaultLaunch;
        Launched launched = launch(login, revocations, how);
        // The helper step comes last and says "not wanted" because init has removed the placements
        // file.
        const QStringList synchronous{"enforce", "launchedAtLogin", "whatsNew Pelmora", "feedback", "updater",
                                      "pendingRevocations", "startChecking", "startShuffle", "statusItem",
                                      "helper not wanted"};
        QCOMPARE(launched.steps->calls, synchronous);
        QCOMPARE(launched.delegate->openedAtLogin(), login);
        QCOMPARE(AppDelegate::shared(), launched.delegate.get());

        // Lets the tasks run as far as their first sleep, so that they are already waiting on the
        // clock when it is advanced.
        settle();
        // The window wait looks 40 times for the window's host, then opens anyway.
        for (int look = 0; look < AppDelegate::windowLooks; ++look)
            clock.advance(AppDelegate::windowLookInterval);
        settle();
        // Skips the ten synchronous entries. The wait for the shop is still going on at this
        // point, so restorePending is not among the tasks.
        QCOMPARE(launched.steps->calls.mid(synchronous.size()), tasks);
    }

    // All four combinations: the helper is wanted only when the setting is on and there is a
    // placement to keep on every space.
    void helperWanted_data()
    {
        QTest::addColumn<bool>("useOnAllSpaces");
        QTest::addColumn<bool>("withPlacement");
        QTest::addColumn<QString>("expected");
        QTest::newRow("off, with a placement") << false << true << "helper not wanted";
        QTest::newRow("on, no placement") << true << false << "helper not wanted";
        QTest::newRow("on, with a placement") << true << true << "helper wanted";
        QTest::newRow("off, nothing") << false << false << "helper not wanted";
    }
    void helperWanted()
    {
        QFETCH(bool, useOnAllSpaces);
        QFETCH(bool, withPlacement);
        QFETCH(QString, expected);
        QVERIFY(writePlacements(useOnAllSpaces, withPlacement));
        // A launch at login, so no wait for the main window is involved.
        Launched launched = launch(true, {});
        // The helper step is the tenth synchronous entry, at index 9. With a shorter list value()
        // gives an empty string, so the comparison fails without reading past the end.
        QCOMPARE(launched.steps->calls.value(9), expected);
    }

    // A shop that never leaves loading holds the put-back and the Focus check back for
    // 150 looks, a tenth of a second apart, and no longer.
    void aShopStuckLoadingIsWaitedForAtMost150Looks()
    {
        Launched launched = launch(true, {});
        settle();
        QCOMPARE(launched.delegate->shop().stateKind(), Shop::StateKind::loading);
        // One look short of the limit: with 150 looks this makes 149 advances, after which nothing
        // may have been restored. The single advance further down is the 150th and ends the wait.
        for (int look = 0; look < AppDelegate::shopLooks - 1; ++look)
            clock.advance(AppDelegate::shopLookInterval);
        settle();
        QVERIFY(!launched.steps->calls.contains("restorePending"));
        clock.advance(AppDelegate::shopLookInterval);
        settle();
        // From restorePending to the end of the list, so this also shows that the Focus check
        // comes second and that nothing follows it.
        QCOMPARE(launched.steps->calls.mid(launched.steps->calls.indexOf("restorePending")),
                 (QStringList{"restorePending", "checkFocus"}));
        // No task is still asleep, so the wait has ended for good and is not looking any further.
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // The model objects are built once, the account before the shop before the shuffle.
    void lazyObjectsAreBuiltOnceInOrder()
    {
        AppDelegate delegate(builders(workspace), std::make_unique<RecordingSteps>());
        // Asks for the last object of the chain first, so the account and the shop must be built
        // on the way. Comparing addresses then shows that later calls return the same objects.
        Shuffle &shuffle = delegate.shuffle();
        QCOMPARE(&delegate.shuffle(), &shuffle);
        Shop &shop = delegate.shop();
        QCOMPARE(&delegate.shop(), &shop);
        QCOMPARE(&shop.account(), &delegate.account());
    }

    void reopenOpensTheMainWindow()
    {
        auto steps = std::make_unique<RecordingSteps>();
        RecordingSteps *recorded = steps.get();
        AppDelegate delegate(builders(workspace), std::move(steps));
        // There was no launch before this, so the two entries come from reopen alone, one for each
        // call.
        delegate.reopen();
        delegate.reopen();
        QCOMPARE(recorded->calls, (QStringList{"openMainWindow", "openMainWindow"}));
    }
};

PELMORA_TEST_MAIN_CORE(AppDelegateTest)
#include "tst_AppDelegate.moc"
