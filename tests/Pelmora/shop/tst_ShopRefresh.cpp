/*
 * Runs start, refresh and the periodic check of a Shop against a test server and looks at three
 * places afterwards: the Shop's state, the cache file and the server's record of requests. The
 * server and the manual clock serve the whole class, while the server state and the defaults are
 * reset before each test. Faults have to be added before the request they are meant for. Tests
 * about a later launch first let one Shop fill the cache, then build a second one that finds it.
 */
#include "Pelmora/shop/Shop.h"
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopLiveSupport.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Cache = Shop::Cache;

namespace {

// A missing file and an empty one both give empty bytes, so a test that compares two readings
// first checks that there is something to compare.
QByteArray cacheBytes()
{
    QFile file(Cache::fileURL().toLocalFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file in a pack folder that no owned pack lists. Whether it survives a refresh shows whether
// the clean-up ran.
const QString stray = u"harbour/slate-light-f_0123456789ab.heic"_s;

} // namespace

class ShopRefreshTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    // Time stands still until a test advances it, so messages expire and checks fall due only at
    // chosen moments.
    Platform::ManualClock clock;
    Platform::UserDefaults &defaults = Platform::UserDefaults::standard();

    // True means that the task came to its end, not that the refresh worked: it is true after a
    // server error as well.
    bool refresh(Shop &shop) { return awaitTask(shop.refresh()).finished; }

private slots:
    void initTestCase()
    {
        QVERIFY(live.start());
        // The clock is a member of this object and is shared by pointer, so cleanupTestCase has to
        // take it back before the object goes.
        Platform::Clock::setShared(&clock);
    }
    void cleanupTestCase()
    {
        Platform::Clock::setShared(nullptr);
        live.stop();
    }
    void init()
    {
        QVERIFY(live.reset());
        defaults.remove(Shop::checksForNewFilesKey);
        defaults.remove(Shop::seenColourwaysKey);
    }
    // Runs work still queued from the finished test, so that it does not spill into the next one.
    void cleanup() { drainEvents(); }

    void firstLaunchOfflineFails()
    {
        // With 0 bytes the reply breaks off before it has begun, which serves as being offline.
        QVERIFY(live.server.addFault({{"match", "catalogue"}, {"kind", "break-after"}, {"bytes", 0}}));
        ShopFixture f;
        QVERIFY(awaitTask(f.shop->start()).finished);
        // There is no cache to fall back on, so the state itself carries the error text and the
        // passing message stays empty.
        QCOMPARE(f.shop->stateKind(), Shop::StateKind::failed);
        QVERIFY(!f.shop->stateMessage().isEmpty());
        QCOMPARE(f.shop->message(), std::nullopt);
        QVERIFY(!QFile::exists(Cache::fileURL().toLocalFile()));
        QCOMPARE(live.server.requestCount(libraryEndpoint), 0);
        QCOMPARE(f.shop->lastChecked(), std::nullopt);
    }

    void laterOfflineLaunchUsesTheCache_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }
    void laterOfflineLaunchUsesTheCache()
    {
        QFETCH(bool, signedIn);
        if (signedIn)
            live.signIn();
        {
            // The inner scope destroys this Shop before the next one is built, so what the second
            // one knows can only come from the disk.
            ShopFixture earlier;
            QVERIFY(refresh(*earlier.shop));
            QCOMPARE(earlier.shop->stateKind(), Shop::StateKind::ready);
        }
        // Added only now, because the earlier refresh needs a working catalogue to fill the cache.
        QVERIFY(live.server.addFault({{"match", "catalogue"}, {"kind", "break-after"}, {"bytes", 0}}));
        ShopFixture f;
        QVERIFY(awaitTask(f.shop->start()).finished);
        QCOMPARE(f.shop->stateKind(), Shop::StateKind::ready);
        QVERIFY(!f.shop->packs().isEmpty());
        QCOMPARE(f.shop->bought().contains(u"coast"_s), signedIn);
        // A library read from the cache is not live, even when it holds the bought packs.
        QCOMPARE(f.shop->libraryIsLive(), false);
        if (signedIn) {
            QVERIFY(f.shop->message());
            QVERIFY(f.shop->message()->text.startsWith(u"Couldn't check for new files. "_s));
            // The text must go on after the fixed opening, so that the reader also learns the
            // reason.
            QVERIFY(f.shop->message()->text.size() > u"Couldn't check for new files. "_s.size());
            // The message goes by itself; six seconds on the manual clock are enough for it.
            clock.advance(6s);
            QCOMPARE(f.shop->message(), std::nullopt);
        } else {
            QCOMPARE(f.shop->message(), std::nullopt);
        }
    }

    void cachedLibraryOfAnotherAccountIsIgnored()
    {
        live.signIn();
        {
            ShopFixture earlier;
            QVERIFY(refresh(*earlier.shop));
            QVERIFY(earlier.shop->bought().contains(u"coast"_s));
        }
        live.signIn(); // another token: another account as far as the cache knows
        // The failing catalogue makes the Shop turn to its cache. The catalogue in it is used, but
        // the library, saved under the first token, is not, so only the free packs are owned.
        QVERIFY(live.server.addFault(statusFault(u"catalogue"_s, 503)));
        ShopFixture f;
        QVERIFY(awaitTask(f.shop->start()).finished);
        QCOMPARE(f.shop->stateKind(), Shop::StateKind::ready);
        QVERIFY(!f.shop->packs().isEmpty());
        QVERIFY(f.shop->bought().isEmpty());
        QCOMPARE(f.shop->owned(), f.shop->free());
    }

    void unchangedLibraryKeepsTheCacheAndReconciles()
    {
        live.signIn();
        ShopFixture f;
        QVERIFY(refresh(*f.shop));
        QVERIFY(f.shop->bought().contains(u"coast"_s));
        QVERIFY(f.shop->libraryIsLive());
        const QByteArray before = cacheBytes();
        QVERIFY(!before.isEmpty());
        const Shop::PackMap bought = f.shop->bought();
        // Placed after the first refresh, so only the second, which gets an unchanged library, can
        // be what removes it.
        const QString strayPath = placeFile(stray);

        QVERIFY(refresh(*f.shop));
        const QJsonArray library = live.server.requests(libraryEndpoint);
        QCOMPARE(library.size(), 2);
        // The first request has nothing to compare with. The second sends the condition and gets
        // 304, and from then on neither the cache bytes nor the bought packs may differ.
        QVERIFY(!library[0]["headers"].toObject().contains(u"if-none-match"_s));
        QVERIFY(library[1]["headers"].toObject().contains(u"if-none-match"_s));
        QCOMPARE(library[1]["status"].toInt(), 304);
        QCOMPARE(cacheBytes(), before);
        QCOMPARE(f.shop->bought(), bought);
        // The library is live, so a file no owned pack lists goes.
        QVERIFY(!QFile::exists(strayPath));
        QVERIFY(f.shop->lastChecked());
    }

    void signingOutDuringTheLibraryRequestDropsTheReply()
    {
        live.signIn();
        // The delay holds the library reply back for 1.5 seconds. The catalogue arrives in the
        // meantime, and the sign-out falls into that gap.
        QVERIFY(live.server.addFault({{"match", "library"}, {"kind", "slow"}, {"delayMs", 1500}}));
        ShopFixture f;
        QSignalSpy bought(f.shop.get(), &Shop::boughtChanged);
        LogCapture log;
        // Shared between the test and the spawned task, because a failing check returns from this
        // function while the task may still be running.
        auto outcome = std::make_shared<Outcome<void>>();
        Platform::spawn(detail::collect(f.shop->refresh(), outcome));
        // Packs being present means that the catalogue is done and the library request is what
        // remains.
        QVERIFY(QTest::qWaitFor([&] { return !f.shop->packs().isEmpty(); }, 15000));
        f.account.signOut();
        QVERIFY(QTest::qWaitFor([&] { return outcome->finished; }, 15000));
        QVERIFY(log.all().contains(u"Library changed: "_s));
        QVERIFY(f.shop->bought().isEmpty());
        // Not even a brief change is allowed: the late reply must not show the bought packs and
        // then take them away.
        QCOMPARE(bought.count(), 0);
        QVERIFY(!f.shop->libraryIsLive());
        // The reply must not reach the disk either, where the next launch would find the account
        // in it.
        QVERIFY(!cacheBytes().contains("reader@example.com"));
    }

    void rejectedOrMissingTokenSignsOut_data()
    {
        QTest::addColumn<bool>("rejected");
        QTest::newRow("401") << true;
        QTest::newRow("token gone") << false;
    }
    void rejectedOrMissingTokenSignsOut()
    {
        QFETCH(bool, rejected);
        live.signIn();
        ShopFixture f;
        QCOMPARE(f.account.stateKind(), Account::StateKind::signedIn);
        if (rejected)
            QVERIFY(live.server.addFault(statusFault(u"library"_s, 401)));
        else
            Keychain::remove(Keychain::Item::sessionToken);
        QVERIFY(refresh(*f.shop));
        QCOMPARE(f.account.stateKind(), Account::StateKind::signedOut);
        QVERIFY(f.shop->bought().isEmpty());
        QCOMPARE(f.shop->owned(), f.shop->free());
        QCOMPARE(f.shop->stateKind(), Shop::StateKind::ready);
        // Being signed out this way is not reported as a failure, and the check still counts as
        // done, unlike after a 500.
        QCOMPARE(f.shop->message(), std::nullopt);
        QVERIFY(f.shop->lastChecked());
        // A rejected token costs one request; without a token the library is not asked for at all.
        QCOMPARE(live.server.requestCount(libraryEndpoint), rejected ? 1 : 0);
    }

    void libraryFailureReportsAndReconciles()
    {
        live.signIn();
        ShopFixture f;
        QVERIFY(live.server.addFault(statusFault(u"library"_s, 500)));
        QVERIFY(refresh(*f.shop));
        // The catalogue arrived, so the Shop is usable and the cache is written. The time of the
        // last check stays unset because the library part failed.
        QCOMPARE(f.shop->stateKind(), Shop::StateKind::ready);
        QVERIFY(f.shop->message());
        QVERIFY(f.shop->message()->text.startsWith(u"Couldn't check for new files. "_s));
        QCOMPARE(f.shop->lastChecked(), std::nullopt);
        QVERIFY(!cacheBytes().isEmpty());
    }

    void signOutKeepsTheFreePacksAndTheCatalogue()
    {
        live.signIn();
        ShopFixture f;
        QVERIFY(refresh(*f.shop));
        QVERIFY(f.shop->owned().contains(u"coast"_s));
        QVERIFY(f.shop->owned().contains(u"meadow"_s));
        // A pack bought for the first time has all its colourways seen.
        QVERIFY(f.shop->seen().contains(u"coast"_s));
        QCOMPARE(f.shop->newColourways(*f.shop->pack(u"coast"_s)), 0);
        // The Shop follows the account directly; no refresh is needed before the bought packs are
        // gone.
        f.account.signOut();
        QCOMPARE(f.shop->owned(), f.shop->free());
        QVERIFY(!f.shop->libraryIsLive());
        // Signing out rewrites the cache as well: the catalogue stays for an offline launch, while
        // the library and the account go.
        const std::optional<Cache::Saved> record = Cache::read();
        QVERIFY(record);
        QVERIFY(!record->catalogue.packs.isEmpty());
        QVERIFY(!record->library);
        QVERIFY(!record->account);
    }

    // Without a live library the Shop cannot tell a stray file from a bought one, so even repeated
    // refreshes must leave it alone.
    void unownedFilesSurviveWhileTheLibraryIsNotLive()
    {
        const QString strayPath = placeFile(stray);
        ShopFixture f; // signed out: no library this run
        QVERIFY(refresh(*f.shop));
        QVERIFY(refresh(*f.shop));
        QVERIFY(QFile::exists(strayPath));
    }

    void checkLoopFollowsTheSetting()
    {
        ShopFixture f;
        f.shop->startChecking();
        f.shop->startChecking(); // one loop, not two
        // The setting is changed after the loop has started, so it has to be read each time a
        // check falls due.
        defaults.setValue(Shop::checksForNewFilesKey, false);
        clock.advance(6h);
        drainEvents();
        QCOMPARE(live.server.requestCount(catalogueEndpoint), 0);

        defaults.setValue(Shop::checksForNewFilesKey, true);
        clock.advance(6h);
        QVERIFY(QTest::qWaitFor([&] { return f.shop->lastChecked().has_value(); }, 15000));
        // A second loop would send its request at about the same moment; draining first gives it
        // the chance to show up in the count.
        drainEvents();
        QCOMPARE(live.server.requestCount(catalogueEndpoint), 1);

        // Not a Bool counts as on.
        defaults.setValue(Shop::checksForNewFilesKey, u"no"_s);
        clock.advance(6h);
        QVERIFY(QTest::qWaitFor([&] { return live.server.requestCount(catalogueEndpoint) == 2; }, 15000));
        // The loop is still waiting on the clock when its Shop goes. What it has queued runs here,
        // while the server and the clock still exist.
        f.shop.reset();
        drainEvents();
    }

    void boughtPackTakesPrecedenceOverTheFreeOne()
    {
        ShopFixture f;
        // The date tells the two coast entries apart; without it the test could not see which one
        // won.
        const QDateTime since(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
        f.shop->setFree({{u"coast"_s, owned(u"coast"_s)}, {u"meadow"_s, owned(u"meadow"_s)}});
        f.shop->setBought({{u"coast"_s, owned(u"coast"_s, since)}});
        f.shop->recomputeOwned();
        QCOMPARE(f.shop->owned().keys(), (QStringList{u"coast"_s, u"meadow"_s}));
        QCOMPARE(f.shop->owned().value(u"coast"_s).since, since);
        f.shop->forgetLibrary();
        QCOMPARE(f.shop->owned(), f.shop->free());
    }

    void freeFileSource_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("accepted");
        // Each refused address differs from the accepted one in a single part. The rows hold only
        // while the default base uses https and a host other than localhost.
        const QUrl base = APIClient::defaultBase();
        QUrl same = base;
        same.setPath(u"/public/files/f_0123456789ab"_s);
        QUrl plain = same;
        plain.setScheme(u"http"_s);
        QUrl other = same;
        other.setHost(u"localhost"_s);
        QTest::newRow("https on the API host") << same << true;
        QTest::newRow("http") << plain << false;
        QTest::newRow("another host") << other << false;
    }
    void freeFileSource()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, accepted);
        const std::optional<FileSource> source = Shop::freeFileSource(url);
        QCOMPARE(source.has_value(), accepted);
        if (accepted)
            QCOMPARE(*source, FileSource::publicURL(url));
    }
};

PELMORA_TEST_MAIN_CORE(ShopRefreshTest)
#include "tst_ShopRefresh.moc"
