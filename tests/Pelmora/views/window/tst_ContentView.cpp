// The main window's content and the delegate's refresh after a sign-in, against the
// local shop.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/shop/AccountTestSupport.h"
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/window/ContentView.h"
#include "Platform/Files.h"
#include "Platform/session/UrlOpener.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>

using namespace std::chrono_literals;
using Page = ContentViewModel::Page;
using Kind = Account::StateKind;

namespace {

// Checks how ContentViewModel derives its page, path and success sound from the shop, the account
// and the displays, and that AppDelegate loads the library after a sign-in. Some tests set the
// shop's state or packs directly, others send requests to the local server and count them. The
// server, the manual clock and the URL opener are shared by the whole class, with the server reset
// before each test and pending events drained after it.
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

Platform::Screen mainScreen()
{
    Platform::Screen s;
    s.displayUUID = A;
    s.name = QStringLiteral("Screen A");
    s.frame = QRect(0, 0, 1920, 1080);
    s.isPrimary = true;
    return s;
}

} // namespace

class ContentViewTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    // Time stands still until signIn advances it, so the account's poll can't run ahead of a test.
    Platform::ManualClock clock;
    Platform::RecordingUrlOpener opener;

    // Signs the account in through the shop's page; the poll sleeps on the test's clock.
    bool signIn(Account &account)
    {
        account.signIn();
        // Approval waits until the account is waiting, so the sign-in completes from that state,
        // which the sound test depends on.
        if (!waitForState(account, Kind::waiting) || !live.server.approve())
            return false;
        // At most 20 steps, each one second on the manual clock and 50 ms of real time, in which
        // the event loop can deliver the poll's request and answer. Any change of state ends the
        // loop early, and the last wait then decides whether it was the right one.
        for (int i = 0; i < 20 && account.stateKind() == Kind::waiting; ++i) {
            clock.advance(1s);
            QTest::qWait(50);
        }
        return waitForState(account, Kind::signedIn);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(live.start());
        Platform::Clock::setShared(&clock);
        Platform::UrlOpener::setShared(&opener);
    }
    void cleanupTestCase()
    {
        live.stop();
        // The clock and the opener are members of this object, so the shared pointers must be
        // cleared before it is destroyed.
        Platform::Clock::setShared(nullptr);
        Platform::UrlOpener::setShared(nullptr);
    }
    void init() { QVERIFY(live.reset()); }
    void cleanup() { drainEvents(); }

    void thePageFollowsTheShop()
    {
        ShopFixture f;
        int sounds = 0;
        ContentViewModel content(*f.shop, f.account, f.displays, [&] { ++sounds; });
        QCOMPARE(content.page(), Page::Loading);
        QSignalSpy changed(&content, &ContentViewModel::pageChanged);
        f.shop->setState(Shop::State::failed(QStringLiteral("Offline")));
        QCOMPARE(content.page(), Page::Failed);
        f.shop->setState(Shop::State::failed(QStringLiteral("Still offline")));
        f.shop->setState(Shop::State::ready());
        QCOMPARE(content.page(), Page::Ready);
        // Three states were set but the page changed twice: Loading to Failed, then Failed to
        // Ready. The second failure has a new message and the same page, so it emits nothing.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(sounds, 0);
    }

    // Never deeper than one pack: opening from the list or from a pack replaces the path.
    void thePathHoldsOnePackAtMost()
    {
        ShopFixture f;
        ContentViewModel content(*f.shop, f.account, f.displays, {});
        QSignalSpy changed(&content, &ContentViewModel::pathChanged);
        content.open(QStringLiteral("coast"));
        QCOMPARE(content.path(), QStringList{"coast"});
        content.open(QStringLiteral("harbour"));
        QCOMPARE(content.path(), QStringList{"harbour"});
        content.open(QStringLiteral("harbour"));
        content.goBack();
        QCOMPARE(content.path(), QStringList());
        // Four calls make three changes: to coast, to harbour and back to empty. Opening harbour
        // while it is already open emits nothing.
        QCOMPARE(changed.count(), 3);
    }

    // Each press of "Try Again" starts a refresh of its own.
    void tryAgainRefreshesOncePerPress()
    {
        ShopFixture f;
        ContentViewModel content(*f.shop, f.account, f.displays, {});
        const int before = live.server.requestCount(catalogueEndpoint);
        content.tryAgain();
        QTRY_COMPARE_WITH_TIMEOUT(live.server.requestCount(catalogueEndpoint), before + 1, 15000);
        // The first refresh has to finish before the second press, or that press would fall into
        // one still running.
        QTRY_COMPARE_WITH_TIMEOUT(f.shop->stateKind(), Shop::StateKind::ready, 15000);
        content.tryAgain();
        QTRY_COMPARE_WITH_TIMEOUT(live.server.requestCount(catalogueEndpoint), before + 2, 15000);
    }

    // The success sound plays once, for a sign-in that completes from waiting, not for
    // one cancelled while waiting.
    void theSuccessSoundOfASignIn()
    {
        ShopFixture f;
        Account account([this] { return APIClient(live.server.baseURL(), APIClient::makeSession()); });
        int sounds = 0;
        ContentViewModel content(*f.shop, account, f.displays, [&] { ++sounds; });

        account.signIn();
        QVERIFY(waitForState(account, Kind::waiting));
        account.cancelSignIn();
        QCOMPARE(account.stateKind(), Kind::signedOut);
        // A cancelled attempt leaves the waiting state too, so a sound tied merely to leaving it
        // would already have counted 1.
        QCOMPARE(sounds, 0);

        QVERIFY(signIn(account));
        QCOMPARE(sounds, 1);
    }

    void theMainDisplaysPackOpensOnce_data()
    {
        QTest::addColumn<bool>("showsPlacement");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("our placement") << true << QStringList{"coast"};
        QTest::newRow("a picture set elsewhere") << false << QStringList();
    }
    void theMainDisplaysPackOpensOnce()
    {
        QFETCH(bool, showsPlacement);
        QFETCH(QStringList, expected);
        ShopFixture f;
        const QString path = QStringLiteral("/pictures/coast-dusk.heic");
        PlacementFile record;
        record.placements.insert(A, Placement{QStringLiteral("coast"), QStringLiteral("dusk"), QStringLiteral("light"), path, 1});
        QVERIFY(Platform::Files::writeAtomically(placementsURL(QStringLiteral("com.example.test")).toLocalFile(), record.encode()));
        f.workspace.screenList = {mainScreen()};
        // The record names the coast picture in both rows; only what the desktop shows differs.
        // With /elsewhere.png on screen the record no longer matches, and no pack is expected to
        // open.
        f.workspace.pictures.insert(A, QUrl::fromLocalFile(showsPlacement ? path : QStringLiteral("/elsewhere.png")));
        f.displays.refresh();

        ContentViewModel content(*f.shop, f.account, f.displays, {});
        // An empty list has no pack to open and must not use up the single opening: coast still
        // has to open at the next list.
        f.shop->setPacks({});
        QCOMPARE(content.path(), QStringList());
        f.shop->setPacks({pack(QStringLiteral("coast"), true, false), pack(QStringLiteral("harbour"), true, false)});
        QCOMPARE(content.path(), expected);
        // Later changes of the list move nothing, whatever the user did meanwhile.
        content.open(QStringLiteral("harbour"));
        // Harbour is now missing from the list and coast is there again, yet the path must stay on
        // harbour.
        f.shop->setPacks({pack(QStringLiteral("coast"), true, false)});
        QCOMPARE(content.path(), QStringList{"harbour"});
    }

    // A sign-in that completes loads the library once, whichever window started it; the
    // main window needn't exist.
    void aCompletedSignInRefreshesOnce()
    {
        Platform::FakeWorkspace workspace;
        AppDelegate::Builders builders = AppDelegate::Builders::standard();
        // The displays work on the fake workspace, held by reference; it is declared before the
        // delegate and so outlives it.
        builders.displays = [&workspace] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        builders.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        AppDelegate delegate(builders, std::make_unique<AppDelegate::Steps>());
        // Called only so that the shop exists before the requests are counted and the sign-in
        // begins.
        delegate.shop();
        const int before = live.server.requestCount(libraryEndpoint);
        QVERIFY(signIn(delegate.account()));
        QTRY_COMPARE_WITH_TIMEOUT(live.server.requestCount(libraryEndpoint), before + 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(delegate.shop().owned().contains(QStringLiteral("coast")), 15000);
        // The comparison above stops at the first match, so a second library request could still
        // be on its way. This pause gives it time to arrive and be counted.
        QTest::qWait(200);
        QCOMPARE(live.server.requestCount(libraryEndpoint), before + 1);
    }
};

PELMORA_TEST_MAIN_CORE(ContentViewTest)
#include "tst_ContentView.moc"
