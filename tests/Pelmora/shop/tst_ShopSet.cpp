/*
 * Checks how wallpaper sets claim displays, overtake one another, fail, and are undone through the
 * history. Tests that need the server take a signed-in fixture from readyShop; startSet spawns a
 * set and returns a shared outcome, which finish waits for before pictures, tickets, pins and
 * history are compared. A claim raises a display's generation, and a change is current on that
 * display while its ticket still equals it. Server and clock are shared by the whole class: init
 * resets the server before a test, cleanup advances the clock after it.
 */
#include "Pelmora/shop/Shop.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopLiveSupport.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

const QString A = u"AAAAAAAA-0000-0000-0000-000000000001"_s;
const QString B = u"BBBBBBBB-0000-0000-0000-000000000002"_s;

Platform::Screen screen(const QString &id, int x)
{
    Platform::Screen s;
    s.displayUUID = id;
    s.name = id.left(4);
    s.frame = QRect(x, 0, 1920, 1080);
    s.isPrimary = x == 0;
    return s;
}

// No file is created for the path, so a placement can name a picture that is gone. The fixed setAt
// of 1000 lets goBackPutsBackAFileThatIsThere tell a placement stamped anew from the one stored in
// the history.
Placement placementAt(const QString &path, const QString &pack = u"coast"_s)
{
    Placement p;
    p.pack = pack;
    p.colourway = u"sea-glass"_s;
    p.edition = u"light"_s;
    p.path = path;
    p.setAt = 1000;
    return p;
}

using SetOutcome = std::shared_ptr<Outcome<Shop::Placements>>;

} // namespace

class ShopSetTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    Platform::ManualClock clock;

    // Signed in, catalogue and library fetched, displays A and B connected.
    std::unique_ptr<ShopFixture> readyShop()
    {
        auto f = live.readyShop();
        if (!f)
            return nullptr;
        f->workspace.screenList = {screen(A, 0), screen(B, 1920)};
        f->displays.refresh();
        return f;
    }

    // A display showing a picture the application recorded for it.
    static bool showRecorded(ShopFixture &f, const QString &id, const Placement &placement)
    {
        // Handing the placement over with the picture is what makes it a recorded one, which a
        // later set can put into the history. The result must name exactly this display; a set
        // that reached no display counts as failed here.
        const auto set = awaitTask(f.displays.setWallpaper(QUrl::fromLocalFile(placement.path), {id}, placement));
        return set.value && *set.value == QStringList{id};
    }

    static WallpaperFile fileOf(const Shop &shop, const QString &pack, const QString &colourway, Edition edition)
    {
        return shop.owned().value(pack).files.value(colourway).value(edition);
    }

    // A set inside its own change, started now and left running.
    static SetOutcome startSet(Shop &shop, const QString &packSlug, const QString &colourwaySlug, Edition edition,
                               const QStringList &ids, bool yielding = false, bool remember = true)
    {
        auto outcome = std::make_shared<Outcome<Shop::Placements>>();
        const Pack p = *shop.pack(packSlug);
        const Colourway c = *std::find_if(p.colourways.cbegin(), p.colourways.cend(),
                                          [&](const Colourway &x) { return x.slug == colourwaySlug; });
        Shop *store = &shop;
        // Pack, colourway and edition are captured by value, as the locals are gone by the time
        // the download ends. The shop is captured as a plain pointer, so the fixture has to live
        // until the set has finished.
        std::function<QCoro::Task<Shop::Placements>(Shop::Change)> body = [store, c, p, edition,
                                                                         remember](Shop::Change change) {
            return store->set(c, p, edition, std::move(change), remember);
        };
        // The change takes its tickets before this call returns;
        // yieldingChangeStepsAsideForBusyDisplays relies on that when it reads busyCount straight
        // after. The order of two startSet calls therefore decides which one holds the newer
        // claim.
        Platform::spawn(detail::collect(shop.withChange<Shop::Placements>(ids, yielding, std::move(body)), outcome));
        return outcome;
    }
    static bool finish(const QList<SetOutcome> &outcomes)
    {
        // Waits up to 30 seconds of real time while the event loop runs; the manual clock stands
        // still meanwhile. True means that the outcomes are finished, not that they succeeded, so
        // callers look at value or error afterwards.
        return QTest::qWaitFor([&] { return std::all_of(outcomes.cbegin(), outcomes.cend(), [](const SetOutcome &o) { return o->finished; }); },
                               30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(live.start());
        Platform::Clock::setShared(&clock);
    }
    void cleanupTestCase()
    {
        Platform::Clock::setShared(nullptr);
        live.stop();
    }
    void init() { QVERIFY(live.reset()); }
    void cleanup()
    {
        // Wakes the helper's running check and the displays' settling so they end with
        // their owners; no request is running now.
        clock.advance(std::chrono::seconds(30));
        drainEvents();
    }

    void ticketsFollowClaims()
    {
        ShopFixture f;
        Shop &shop = *f.shop;
        const Shop::Change first = shop.beginChange({A, B}, false);
        QCOMPARE(first.tickets, (QMap<QString, qint64>{{A, 1}, {B, 1}}));
        // After beginChange and countIn the change stands once in the busy count of A and B, and
        // endChange takes it off again. A yielding change goes by that count, so both calls have
        // to come before stepsAside begins.
        shop.countIn(first);
        // Busy on A and B: a yielding change steps aside there and takes C as it is.
        const Shop::Change stepsAside = shop.beginChange({A, B, u"C"_s}, true);
        QCOMPARE(stepsAside.tickets, (QMap<QString, qint64>{{u"C"_s, 0}}));
        QCOMPARE(shop.generation(u"C"_s), 0);
        QVERIFY(shop.isCurrent(stepsAside, u"C"_s));
        QVERIFY(!shop.isCurrent(stepsAside, A));
        QCOMPARE(shop.busyCount(A), 1);
        shop.endChange(first);
        QCOMPARE(shop.busyCount(A), 0);
        QCOMPARE(shop.busyCount(B), 0);
        // With B no longer busy, a yielding change gets a ticket for it, but takes the generation
        // as it stands: 1. A change that doesn't yield would have raised it to 2.
        const Shop::Change idle = shop.beginChange({B}, true);
        QCOMPARE(idle.tickets, (QMap<QString, qint64>{{B, 1}}));

        const Shop::Change newer = shop.beginChange({A}, false);
        QVERIFY(!shop.isCurrent(first, A));
        QVERIFY(shop.isCurrent(first, B));
        // Invalidating the older change leaves the newer claim on A alone.
        shop.invalidateChange(first);
        QVERIFY(shop.isCurrent(newer, A));
        // A stays at 2, because first no longer held the current ticket there. B goes from 1 to 2,
        // which outdates first and also idle, whose ticket for B was the same 1.
        QCOMPARE(shop.generation(A), 2);
        QCOMPARE(shop.generation(B), 2);
        QVERIFY(!shop.isCurrent(first, B));
        QVERIFY(!shop.isCurrent(idle, B));

        QCOMPARE(Shop::keepDisplays(newer, {B}).tickets, (QMap<QString, qint64>{}));
        // keepDisplays narrows a change to those of the given displays that it has tickets for, so
        // X is dropped. The tickets keep their numbers and aren't checked again: B still carries 1
        // although its generation is now 2.
        QCOMPARE(Shop::keepDisplays(first, {B, u"X"_s}).tickets, (QMap<QString, qint64>{{B, 1}}));
    }

    void withChangeEndsOnEveryPath_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("returns") << false;
        QTest::newRow("fails") << true;
    }
    void withChangeEndsOnEveryPath()
    {
        QFETCH(bool, fails);
        ShopFixture f;
        Shop *shop = f.shop.get();
        auto seenBusy = std::make_shared<qint64>(-1);
        // The lambda is itself a coroutine, and its captures live in the function object, not in
        // the coroutine frame. The moved body therefore has to be kept until the task has ended.
        std::function<QCoro::Task<int>(Shop::Change)> body = [shop, fails, seenBusy](Shop::Change) -> QCoro::Task<int> {
            *seenBusy = shop->busyCount(A);
            if (fails)
                throw Shop::Unavailable();
            co_return 7;
        };
        const Outcome<int> outcome = awaitTask(shop->withChange<int>({A}, false, std::move(body)));
        QCOMPARE(*seenBusy, 1);
        // The count must be back at 0 after an exception just as after a normal return. A display
        // left counted would look busy for good, and later yielding changes would keep stepping
        // aside for it.
        QCOMPARE(shop->busyCount(A), 0);
        QCOMPARE(bool(outcome.errorAs<Shop::Unavailable>()), fails);
        QCOMPARE(outcome.value.value_or(0), fails ? 0 : 7);
    }

    // The first set still downloads when the second claims A.
    void newerSetWins_data()
    {
        QTest::addColumn<QStringList>("firstDisplays");
        QTest::addColumn<QStringList>("firstSets");
        QTest::newRow("one display") << QStringList{A} << QStringList{};
        QTest::newRow("A and B, superseded on A") << QStringList{A, B} << QStringList{B};
    }
    void newerSetWins()
    {
        QFETCH(QStringList, firstDisplays);
        QFETCH(QStringList, firstSets);
        auto f = readyShop();
        QVERIFY(f);
        const Placement shownA = placementAt(u"/pictures/a.heic"_s);
        const Placement shownB = placementAt(u"/pictures/b.heic"_s);
        QVERIFY(showRecorded(*f, A, shownA));
        QVERIFY(showRecorded(*f, B, shownB));
        const WallpaperFile slow = fileOf(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light);
        const WallpaperFile fast = fileOf(*f->shop, u"coast"_s, u"driftwood"_s, Edition::light);
        // Holds back the first set's file by 1.5 seconds, so that the second set can claim A,
        // download and finish in between. The check that first is unfinished once second is done
        // proves that the two overlapped.
        QVERIFY(live.server.addFault({{"match", slow.id}, {"kind", "slow"}, {"delayMs", 1500}}));

        const SetOutcome first = startSet(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light, firstDisplays);
        const SetOutcome second = startSet(*f->shop, u"coast"_s, u"driftwood"_s, Edition::light, {A});
        QVERIFY(QTest::qWaitFor([&] { return second->finished; }, 30000));
        QVERIFY(!first->finished);
        QVERIFY(finish({first, second}));
        QVERIFY2(first->value && second->value, qPrintable(first->errorText() + second->errorText()));

        QCOMPARE(second->value->keys(), QStringList{A});
        // Being overtaken is no error: the older set returns a value that leaves out the display
        // it lost. For A alone that is an empty map, for A and B it holds B.
        QCOMPARE(first->value->keys(), firstSets);
        QCOMPARE(f->workspace.pictures.value(A), Shop::fileURL(fast));
        QCOMPARE(f->workspace.pictures.value(B), firstSets.isEmpty() ? QUrl::fromLocalFile(shownB.path) : Shop::fileURL(slow));
        // The history keeps what was replaced, not what was set. The second set finishes first and
        // stores A's old placement; the first one then adds B's as an entry of its own, so the
        // two-display row ends with a.heic for A, then b.heic for B.
        Shop::History expected{{{A, shownA}}};
        if (!firstSets.isEmpty())
            expected.append({{B, shownB}});
        QCOMPARE(f->shop->history(), expected);
        // The overtaken set's file stays downloaded and unpinned.
        QVERIFY(f->shop->downloaded().contains(slow.id));
        QVERIFY(!f->shop->isPinned(Shop::fileURL(slow).toLocalFile()));
        QVERIFY(!f->shop->isPinned(Shop::fileURL(fast).toLocalFile()));
        QCOMPARE(f->shop->busyCount(A), 0);
        QCOMPARE(f->shop->busyCount(B), 0);
    }

    void yieldingChangeStepsAsideForBusyDisplays()
    {
        auto f = readyShop();
        QVERIFY(f);
        const WallpaperFile slow = fileOf(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light);
        const WallpaperFile other = fileOf(*f->shop, u"coast"_s, u"driftwood"_s, Edition::dark);
        QVERIFY(live.server.addFault({{"match", slow.id}, {"kind", "slow"}, {"delayMs", 1000}}));
        const SetOutcome running = startSet(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light, {A});
        QCOMPARE(f->shop->busyCount(A), 1);

        const SetOutcome skipped = startSet(*f->shop, u"coast"_s, u"driftwood"_s, Edition::dark, {A}, true, false);
        QVERIFY(QTest::qWaitFor([&] { return skipped->finished; }, 5000));
        QVERIFY2(skipped->value, qPrintable(skipped->errorText()));
        QVERIFY(skipped->value->isEmpty());
        // No download for a change without tickets; only the running set is transferring.
        QVERIFY(!f->shop->isTransferring(other.id));
        QVERIFY(!f->shop->isPinned(Shop::fileURL(other).toLocalFile()));

        // Meadow's poppy has no appearance edition.
        const SetOutcome missing = startSet(*f->shop, u"meadow"_s, u"poppy"_s, Edition::automatic, {A}, true, false);
        QVERIFY(QTest::qWaitFor([&] { return missing->finished; }, 5000));
        // This change holds no ticket either, as A is still busy, yet it fails: a missing edition
        // is reported even when there is no display left to change.
        QVERIFY(missing->errorAs<Shop::Unavailable>());
        QCOMPARE(userDescription(*missing->errorAs<Shop::Unavailable>()), u"It isn't available to set yet."_s);

        QVERIFY(finish({running}));
        QVERIFY2(running->value, qPrintable(running->errorText()));
        QCOMPARE(running->value->keys(), QStringList{A});
        QCOMPARE(live.server.requestCount(u"/files/"_s + other.id), 0);
        // Three changes named A, but the two yielding ones made no claim, so the generation rose
        // once.
        QCOMPARE(f->shop->generation(A), 1);
    }

    void displaysGoneDuringTheDownload()
    {
        auto f = readyShop();
        QVERIFY(f);
        QVERIFY(showRecorded(*f, A, placementAt(u"/pictures/a.heic"_s)));
        const WallpaperFile slow = fileOf(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light);
        QVERIFY(live.server.addFault({{"match", slow.id}, {"kind", "slow"}, {"delayMs", 500}}));
        QVERIFY(!f->helper.isWanted());
        const int setsBefore = int(f->workspace.sets.size());

        const SetOutcome set = startSet(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light, {A, B});
        f->workspace.screenList.clear();
        f->displays.refresh();
        QVERIFY(finish({set}));
        QVERIFY2(set->value, qPrintable(set->errorText()));
        // The change was given both displays, but neither is connected when the file arrives. That
        // gives an empty result rather than an error, and with no picture replaced there is
        // nothing for the history, although A had a recorded placement.
        QVERIFY(set->value->isEmpty());
        QCOMPARE(f->workspace.sets.size(), setsBefore);
        QVERIFY(f->shop->history().isEmpty());
        // "Use on all Spaces" is on by default: the helper is told it is wanted all the same.
        QVERIFY(f->helper.isWanted());
    }

    void failedSetLeavesHistoryAndHelperAlone_data()
    {
        QTest::addColumn<bool>("downloadFails");
        QTest::newRow("picture refused") << false;
        QTest::newRow("download fails twice") << true;
    }
    void failedSetLeavesHistoryAndHelperAlone()
    {
        QFETCH(bool, downloadFails);
        auto f = readyShop();
        QVERIFY(f);
        const QUrl shown = QUrl::fromLocalFile(u"/pictures/a.heic"_s);
        QVERIFY(showRecorded(*f, A, placementAt(shown.toLocalFile())));
        const WallpaperFile file = fileOf(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light);
        // The rows fail at different points: one in the download, the other when the workspace
        // refuses the picture for A. The type of the error tells them apart; the checks after it
        // must come out the same for both.
        if (downloadFails)
            QVERIFY(live.server.addFault(statusFault(file.id, 500, 2)));
        else
            f->workspace.failing.insert(A);
        const SetOutcome set = startSet(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light, {A});
        QVERIFY(finish({set}));
        QVERIFY(set->error);
        QCOMPARE(bool(set->errorAs<Platform::DesktopPictureError>()), !downloadFails);
        QCOMPARE(bool(set->errorAs<FileFetcher::Failure>()), downloadFails);
        QCOMPARE(f->workspace.pictures.value(A), shown);
        // A had a recorded placement, so a set that succeeded would have added an entry. Writing
        // it before the picture has changed would leave a step back that leads to what is showing
        // already.
        QVERIFY(f->shop->history().isEmpty());
        QVERIFY(!f->helper.isWanted());
        QVERIFY(!f->shop->isPinned(Shop::fileURL(file).toLocalFile()));
        QCOMPARE(f->shop->busyCount(A), 0);
    }

    void historyKeepsTheNewestTwenty()
    {
        ShopFixture f;
        QSignalSpy changed(f.shop.get(), &Shop::historyChanged);
        f.shop->recordHistory({});
        QCOMPARE(changed.count(), 0);
        for (int i = 1; i <= 21; ++i)
            f.shop->recordHistory({{A, placementAt(u"/pictures/%1.heic"_s.arg(i))}});
        QCOMPARE(f.shop->history().size(), 20);
        // Entries are kept oldest first. The 21st pushes out number 1, so the list runs from 2 to
        // 21.
        QCOMPARE(f.shop->history().first().value(A).path, u"/pictures/2.heic"_s);
        QCOMPARE(f.shop->history().last().value(A).path, u"/pictures/21.heic"_s);
    }

    void rememberedSetOverForeignPicturesWritesNoHistory()
    {
        auto f = readyShop();
        QVERIFY(f);
        // This picture gets there without a placement being recorded for it. The set is asked to
        // remember, but finds nothing it could return to and writes no entry.
        f->workspace.pictures.insert(A, QUrl::fromLocalFile(u"/elsewhere/picture.jpg"_s));
        f->displays.refresh();
        const SetOutcome set = startSet(*f->shop, u"coast"_s, u"sea-glass"_s, Edition::light, {A});
        QVERIFY(finish({set}));
        QVERIFY2(set->value, qPrintable(set->errorText()));
        QCOMPARE(set->value->keys(), QStringList{A});
        QVERIFY(f->shop->history().isEmpty());
    }

    // A history entry whose file is gone: pack, colourway and edition it named -> the
    // edition set again, or none when the display is skipped.
    void goBackDownloadsAgain_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<QString>("colourway");
        QTest::addColumn<QString>("edition");
        QTest::addColumn<int>("expectedValue"); // an Edition, or -1
        QTest::newRow("same edition") << u"meadow"_s << u"poppy"_s << u"dark"_s << int(Edition::dark);
        // Poppy has no time-of-day edition, so the first one it does have, light, is taken. In the
        // next row sepia isn't an edition at all, and the fallback is automatic, which clover
        // offers.
        QTest::newRow("edition gone: first there is") << u"meadow"_s << u"poppy"_s << u"time-of-day"_s << int(Edition::light);
        QTest::newRow("unknown edition: automatic") << u"meadow"_s << u"clover"_s << u"sepia"_s << int(Edition::automatic);
        QTest::newRow("pack not owned") << u"harbour"_s << u"slate"_s << u"light"_s << -1;
        QTest::newRow("no such colourway") << u"meadow"_s << u"tulip"_s << u"light"_s << -1;
    }
    void goBackDownloadsAgain()
    {
        QFETCH(QString, pack);
        QFETCH(QString, colourway);
        QFETCH(QString, edition);
        QFETCH(int, expectedValue);
        const std::optional<Edition> expected = expectedValue < 0 ? std::nullopt : std::optional(Edition(expectedValue));
        auto f = readyShop();
        QVERIFY(f);
        const QUrl before = QUrl::fromLocalFile(u"/pictures/now.heic"_s);
        f->workspace.pictures.insert(A, before);
        Placement gone = placementAt(u"/removed/meanwhile.heic"_s, pack);
        gone.colourway = colourway;
        gone.edition = edition;
        f->shop->setHistory({{{A, gone}}});
        QSignalSpy goingBack(f->shop.get(), &Shop::isGoingBackChanged);

        const Outcome<void> outcome = awaitTask(f->shop->goBack());
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        // The entry is used up even if its display was skipped, so the next call moves on to an
        // older one instead of meeting the same entry again.
        QVERIFY(f->shop->history().isEmpty());
        QVERIFY(!f->shop->isGoingBack());
        QCOMPARE(goingBack.count(), 2);
        if (!expected) {
            QCOMPARE(f->workspace.pictures.value(A), before);
            return;
        }
        const WallpaperFile file = fileOf(*f->shop, pack, colourway, *expected);
        QCOMPARE(f->workspace.pictures.value(A), Shop::fileURL(file));
        QCOMPARE(live.server.requestCount(u"/public/files/"_s + file.id), 1);
        const std::optional<Placement> now = f->displays.placement(f->displays.all().first());
        QVERIFY(now);
        QCOMPARE(now->edition, rawValue(*expected));
        QCOMPARE(f->shop->busyCount(A), 0);
    }

    void goBackPutsBackAFileThatIsThere()
    {
        auto f = readyShop();
        QVERIFY(f);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"kept.heic"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        f->displays.setUseOnAllSpaces(false);
        f->helper.setWanted(true);
        // The last entry is the newest, so goBack takes the one for B and leaves the one for A.
        // The helper is set to wanted beforehand so that the check at the end proves something:
        // goBack itself has to withdraw it.
        f->shop->setHistory({{{A, placementAt(path)}}, {{B, placementAt(path)}}});

        QVERIFY(awaitTask(f->shop->goBack()).value);
        QCOMPARE(f->workspace.pictures.value(B), QUrl::fromLocalFile(path));
        QCOMPARE(f->shop->history().size(), 1);
        // The old placement is put back with a new time, not with the 1000 it was stored with. The
        // displays come in the order of screenList here, so index 1 is B.
        QVERIFY(f->displays.placement(f->displays.all().at(1))->setAt > 1000);
        // "Use on all Spaces" is off.
        QVERIFY(!f->helper.isWanted());
        QVERIFY(live.server.requests(u"/files/"_s).isEmpty());
    }

    void goBackThatFailsPartWay()
    {
        auto f = readyShop();
        QVERIFY(f);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"kept.heic"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A shows a recorded placement: putting the old one back must not remember it.
        QVERIFY(showRecorded(*f, A, placementAt(u"/pictures/a.heic"_s)));
        f->workspace.failing.insert(B);
        // One entry for two displays: A is changed, B is refused, and the error comes out of
        // goBack. A keeps the picture it got and the entry is used up, so nothing is rolled back
        // or tried again.
        f->shop->setHistory({{{A, placementAt(path)}, {B, placementAt(path)}}});

        const Outcome<void> outcome = awaitTask(f->shop->goBack());
        QVERIFY(outcome.errorAs<Platform::DesktopPictureError>());
        QCOMPARE(f->workspace.pictures.value(A), QUrl::fromLocalFile(path));
        QVERIFY(f->shop->history().isEmpty());
        QVERIFY(!f->shop->isGoingBack());
        QCOMPARE(f->shop->busyCount(A), 0);
        QCOMPARE(f->shop->busyCount(B), 0);
    }

    void goBackDoesNothingWithoutHistoryOrWhileRunning()
    {
        auto f = readyShop();
        QVERIFY(f);
        QVERIFY(awaitTask(f->shop->goBack()).value);
        const WallpaperFile slow = fileOf(*f->shop, u"meadow"_s, u"poppy"_s, Edition::light);
        QVERIFY(live.server.addFault({{"match", slow.id}, {"kind", "slow"}, {"delayMs", 500}}));
        Placement gone = placementAt(u"/removed/x.heic"_s, u"meadow"_s);
        gone.colourway = u"poppy"_s;
        f->shop->setHistory({{{B, gone}}, {{A, gone}}});
        auto first = std::make_shared<Outcome<void>>();
        Platform::spawn(detail::collect(f->shop->goBack(), first));
        QVERIFY(f->shop->isGoingBack());
        // The running call has already taken A's entry, so one is left. The second call ends
        // successfully without touching it; otherwise B's entry would be used up too and B would
        // get a picture.
        QVERIFY(awaitTask(f->shop->goBack()).value);
        QCOMPARE(f->shop->history().size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return first->finished; }, 30000));
        QVERIFY(first->value);
        QCOMPARE(f->workspace.pictures.value(A), Shop::fileURL(slow));
        QVERIFY(!f->workspace.pictures.contains(B));
    }

    void availabilityAndDownloadedEditions()
    {
        auto f = readyShop();
        QVERIFY(f);
        QTemporaryDir dir;
        QFile there(dir.filePath(u"x.heic"_s));
        QVERIFY(there.open(QIODevice::WriteOnly));
        there.close();
        Placement p = placementAt(there.fileName(), u"harbour"_s);
        // A file that is there is enough, even though harbour isn't owned. Once it is gone the
        // picture has to be downloaded again, which takes an owned pack and a colourway that
        // exists in it.
        QVERIFY(f->shop->isPlacementAvailable(p)); // the file is there
        p.path = u"/removed/x.heic"_s;
        QVERIFY(!f->shop->isPlacementAvailable(p)); // not owned
        p.pack = u"meadow"_s;
        p.colourway = u"poppy"_s;
        p.edition = u"appearance"_s; // not checked
        // Poppy has no appearance edition, but goBack falls back to another one in that case, so
        // the placement still counts as available.
        QVERIFY(f->shop->isPlacementAvailable(p));
        p.colourway = u"tulip"_s;
        QVERIFY(!f->shop->isPlacementAvailable(p));

        const Pack meadow = *f->shop->pack(u"meadow"_s);
        const Colourway clover = *std::find_if(meadow.colourways.cbegin(), meadow.colourways.cend(),
                                               [](const Colourway &c) { return c.slug == u"clover"_s; });
        QVERIFY(f->shop->downloadedFile(clover, meadow).isEmpty());
        f->shop->setDownloaded({fileOf(*f->shop, u"meadow"_s, clover.slug, Edition::dark).id,
                                fileOf(*f->shop, u"meadow"_s, clover.slug, Edition::automatic).id});
        QCOMPARE(f->shop->downloadedFile(clover, meadow), (QList<Edition>{Edition::automatic, Edition::dark}));
        const Pack harbour = *f->shop->pack(u"harbour"_s);
        QVERIFY(f->shop->downloadedFile(harbour.colourways.first(), harbour).isEmpty());
    }
};

PELMORA_TEST_MAIN_CORE(ShopSetTest)
#include "tst_ShopSet.moc"
