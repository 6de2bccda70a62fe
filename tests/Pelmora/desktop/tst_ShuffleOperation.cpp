/*
 * Checks what one run of shuffle does to the displays, the history, the played list and the
 * anchor, and what it leaves untouched when it fails or has nothing to do. A case builds a fixture
 * of owned, downloaded colourways, arranges placements, running changes or settings, then waits
 * for shuffle(true), the manual run, or shuffle(false), the scheduled one. Results are read from
 * the fake workspace's list of sets, from the placements after a refresh, and from the shop's
 * generations and busy counts. The last case calls setPick directly.
 */
#include "Pelmora/desktop/Shuffle.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"
#include "support/ClientTestSupport.h"

using namespace Qt::StringLiterals;

namespace {

const QString A = u"00000000-0000-0000-0000-00000000000A"_s;
const QString B = u"00000000-0000-0000-0000-00000000000B"_s;
const QString C = u"00000000-0000-0000-0000-00000000000C"_s;
const QDateTime fixedNow = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
// The anchor a fixture starts with, before fixedNow. A run that succeeds moves the anchor to
// fixedNow and one that fails leaves it here, so comparing the two tells whether the run was
// recorded.
const QDateTime earlier = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);

// Joins pack and colourway in the form the owned and played keys have, such as "p/x", so a
// placement can be compared with them directly.
QString keyOf(const Placement &placement)
{
    return placement.pack + u'/' + placement.colourway;
}

// Pack "p" with colourways x, y, z, each owned and downloaded; the shuffle's clock stands still.
struct OperationFixture : ShuffleFixture {
    // Two colourways instead of three narrow the draw: with x already shown, y is the one left to
    // pick. The shuffle is touched only after make(), once the shop and the displays are filled.
    explicit OperationFixture(const QStringList &ids, const QStringList &colourways = {u"x"_s, u"y"_s, u"z"_s})
    {
        QStringList keys;
        for (const QString &c : colourways)
            keys.append(u"p/"_s + c);
        own({pack(u"p"_s, false, false, colourways)}, keys);
        for (const QString &key : keys)
            download(key);
        connect(ids);
        make().setNow([] { return fixedNow; });
        shuffle->setAnchor(earlier);
    }

    // Takes the colourway as the shop holds it now, so editions set earlier in a test are
    // included. The pack has to be in the shop, as the result is dereferenced unchecked; an
    // unknown slug gets a bare colourway.
    Shuffle::Choice choice(const QString &colourwaySlug) const
    {
        const Pack p = *shop->pack(u"p"_s);
        for (const Colourway &c : p.colourways)
            if (c.slug == colourwaySlug)
                return {p, c};
        return {p, colourway(colourwaySlug)};
    }

    // Refreshes first so that the run's placements are read, and keeps the order of ids. A display
    // without a placement still yields an entry, made from a default Placement, so the list is as
    // long as ids.
    QStringList shownKeys(const QStringList &ids)
    {
        displays.refresh();
        QStringList keys;
        for (const QString &id : ids)
            keys.append(keyOf(displays.file().placements.value(id)));
        return keys;
    }
};

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data, and the names in
// QFETCH have to match that slot's columns. A fixture is built anew inside the test body, so rows
// share no state through it.
class ShuffleOperationTest : public QObject
{
    Q_OBJECT

private slots:
    // Flows woken by the fixture's end finish from the event loop.
    void cleanup() { drainEvents(); }

    void manualShuffleGivesEachDisplayItsPick()
    {
        OperationFixture f({A, B});
        f.shuffle->setDifferentOnEachDisplay(true);
        // Only A gets a placement. With x shown, y and z are left for the two displays, which
        // leaves x for the next picks, and B has nothing to put into the history.
        f.place(A, u"p/x"_s);

        auto run = awaitTask(f.shuffle->shuffle(true));
        QVERIFY2(run.finished && !run.error, qPrintable(run.errorText()));

        const QStringList keys = f.shownKeys({A, B});
        QVERIFY2(keys[0] != keys[1], qPrintable(keys.join(u',')));
        QVERIFY(!keys.contains(u"p/x"_s)); // what was shown is not drawn again
        QCOMPARE(f.workspace.sets.size(), 2);
        QCOMPARE(f.shuffle->anchor(), fixedNow);
        QVERIFY(!f.shuffle->isShuffling());
        // Only the display that showed a recorded placement enters the history.
        QCOMPARE(f.shop->history().size(), 1);
        QCOMPARE(f.shop->history().last().keys(), QStringList{A});
        QCOMPARE(keyOf(f.shop->history().last().value(A)), u"p/x"_s);
        for (const QString &key : keys)
            QVERIFY(f.shuffle->played().contains(key));
        // The one colourway neither shown nor played comes next.
        QStringList next;
        for (const Shuffle::Choice &pick : f.shuffle->upNext())
            next.append(pick.key());
        QVERIFY2(next.contains(u"p/x"_s), qPrintable(next.join(u',')));
    }

    void scheduledShuffleLeavesReplacedAndBusyDisplays_data()
    {
        QTest::addColumn<bool>("replaceA");
        QTest::addColumn<bool>("replaceB");
        QTest::addColumn<bool>("busyA");
        QTest::addColumn<QStringList>("changed");
        QTest::newRow("both replaced by the user") << true << true << false << QStringList();
        QTest::newRow("one replaced") << true << false << false << QStringList{B};
        QTest::newRow("one busy") << false << false << true << QStringList{B};
        QTest::newRow("both ours, idle") << false << false << false << QStringList{A, B};
    }
    void scheduledShuffleLeavesReplacedAndBusyDisplays()
    {
        QFETCH(bool, replaceA);
        QFETCH(bool, replaceB);
        QFETCH(bool, busyA);
        QFETCH(QStringList, changed);
        OperationFixture f({A, B});
        f.place(A, u"p/x"_s, !replaceA);
        f.place(B, u"p/x"_s, !replaceB);
        // The change is begun in all rows but counted in only for the busy one, since it is the
        // count that makes a scheduled run pass A over.
        const ShopChange busy = f.shop->beginChange({A}, false);
        if (busyA)
            f.shop->countIn(busy);
        // Read after beginChange, so that only a move made by the shuffle itself could alter it.
        const qint64 generationA = f.shop->generation(A);

        auto run = awaitTask(f.shuffle->shuffle(false));
        QVERIFY2(run.finished && !run.error, qPrintable(run.errorText()));

        QStringList set;
        for (const auto &[id, url] : std::as_const(f.workspace.sets))
            set.append(id);
        // Compares order as well as content: with both displays free, A is set before B.
        QCOMPARE(set, changed);
        // A scheduled shuffle moves no display's generation, so it overtakes nothing.
        QCOMPARE(f.shop->generation(A), generationA);
        // The test's own count is never taken back, so 1 has to remain in the busy row. Anything
        // else would mean the run left a count of its own behind or removed another's.
        QCOMPARE(f.shop->busyCount(A), busyA ? 1 : 0);
        QCOMPARE(f.shop->busyCount(B), 0);
        // It succeeds even when nothing was set.
        QCOMPARE(f.shuffle->anchor(), fixedNow);
        QVERIFY(!f.shuffle->upNext().isEmpty());
    }

    void manualShuffleOvertakesRunningSets()
    {
        // The same busy display that a scheduled run skips. Here the manual run sets it anyway and
        // makes the running change out of date for A.
        OperationFixture f({A});
        const ShopChange running = f.shop->beginChange({A}, false);
        f.shop->countIn(running);

        auto run = awaitTask(f.shuffle->shuffle(true));
        QVERIFY2(run.finished && !run.error, qPrintable(run.errorText()));
        QCOMPARE(f.workspace.sets.size(), 1);
        QVERIFY(!f.shop->isCurrent(running, A));
        QCOMPARE(f.shop->busyCount(A), 1); // only the running change's own count is left
    }

    void manualShuffleDropsAFocusThatNoLongerResolves_data()
    {
        QTest::addColumn<QString>("wallpaper");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("pack no longer owned") << u"gone/x"_s << true << true;
        // While the shop is loading, a pack that can't be found may still turn up, so the focus
        // has to survive even though "gone/x" doesn't resolve.
        QTest::newRow("shop still loading") << u"gone/x"_s << false << false;
        QTest::newRow("still resolves") << u"p/y"_s << true << false;
    }
    void manualShuffleDropsAFocusThatNoLongerResolves()
    {
        QFETCH(QString, wallpaper);
        QFETCH(bool, ready);
        QFETCH(bool, dropped);
        OperationFixture f({A});
        Shuffle::FocusRecord::Entry entry;
        entry.focusSetAt = 5;
        f.shuffle->setFocus(Shuffle::FocusRecord{wallpaper, {{A, entry}}});
        if (!ready)
            f.shop->setState(Shop::State::loading());

        auto run = awaitTask(f.shuffle->shuffle(true));
        QVERIFY2(run.finished && !run.error, qPrintable(run.errorText()));
        QCOMPARE(!f.shuffle->focus().has_value(), dropped);
        // The stored value has to go together with the record in memory; otherwise the two would
        // disagree about whether there is a focus.
        QCOMPARE(!f.defaults.dataValue(Shuffle::focusWallpaperKey).has_value(), dropped);
        // Nothing is put back for a dropped record, and the shuffle goes on.
        QVERIFY(f.shuffle->pending().isEmpty());
        QCOMPARE(f.workspace.sets.size(), 1);
    }

    void sharedPickIsOneSetInTheFirstDisplaysEdition()
    {
        OperationFixture f({A, B, C}, {u"x"_s, u"y"_s});
        // Both editions of y are on disk, so availability doesn't decide which is set. A's earlier
        // placement is dark, and B and C have none, so dark on all three shows that the first
        // display's edition was followed.
        f.setEditions(u"p/y"_s, {Edition::light, Edition::dark});
        f.download(u"p/y"_s, Edition::light);
        f.download(u"p/y"_s, Edition::dark);
        f.place(A, u"p/x"_s, true, u"dark"_s);

        auto run = awaitTask(f.shuffle->shuffle(true));
        QVERIFY2(run.finished && !run.error, qPrintable(run.errorText()));
        f.displays.refresh();
        const auto &placements = f.displays.file().placements;
        // The workspace lists a set per display, so one shared pick on three displays counts as 3.
        QCOMPARE(f.workspace.sets.size(), 3);
        // One set call: one placement, the same moment, on every display.
        QCOMPARE(placements.value(A), placements.value(B));
        QCOMPARE(placements.value(B), placements.value(C));
        QCOMPARE(keyOf(placements.value(A)), u"p/y"_s);
        QCOMPARE(placements.value(A).edition, u"dark"_s);
    }

    void perDisplayPicksStopAtTheFirstFailure()
    {
        OperationFixture f({A, B});
        f.shuffle->setDifferentOnEachDisplay(true);
        // Puts one key in the played list beforehand, so the check after the run can tell an
        // unchanged list from one that gained A's new pick. It also makes sure the stored array
        // exists when it is dereferenced.
        const QStringList playedBefore{u"p/z"_s};
        f.defaults.setValue(Shuffle::playedKey, playedBefore);
        // A comes first and succeeds, then B's set fails and ends the run with that error. The
        // busy counts still have to return to 0 on this path.
        f.workspace.failing = {B};

        auto run = awaitTask(f.shuffle->shuffle(true));
        QVERIFY(run.finished);
        QCOMPARE(run.errorText(), u"The desktop picture couldn't be set."_s);
        // The first display keeps its new picture; nothing of the run is recorded.
        QCOMPARE(f.workspace.sets.size(), 1);
        QCOMPARE(f.workspace.sets.first().first, A);
        QCOMPARE(f.shuffle->anchor(), earlier);
        QCOMPARE(f.defaults.arrayValue(Shuffle::playedKey)->size(), 1);
        QVERIFY(f.shop->history().isEmpty());
        QVERIFY(!f.shuffle->isShuffling());
        QCOMPARE(f.shop->busyCount(A), 0);
        QCOMPARE(f.shop->busyCount(B), 0);
    }

    void aRunInProgressIsLeftAlone()
    {
        OperationFixture f({A});
        // Stands in for a run under way. The second call ends at once without an error, sets
        // nothing and leaves the anchor.
        f.shuffle->setIsShuffling(true);
        auto run = awaitTask(f.shuffle->shuffle(true));
        QVERIFY(run.finished && !run.error);
        QVERIFY(f.workspace.sets.isEmpty());
        QCOMPARE(f.shuffle->anchor(), earlier);
    }

    void nothingToShuffle_data()
    {
        QTest::addColumn<Shuffle::Source>("source");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("all") << Shuffle::Source::all << u"There's nothing of yours to shuffle yet."_s;
        QTest::newRow("favourites") << Shuffle::Source::favourites << u"Add favourites to shuffle from them."_s;
    }
    void nothingToShuffle()
    {
        QFETCH(Shuffle::Source, source);
        QFETCH(QString, sentence);
        OperationFixture f({A});
        f.shuffle->setSource(source);
        // The favourites row needs no such step: the fixture marks no favourites, so that source
        // is empty even though p is owned.
        if (source == Shuffle::Source::all)
            f.shop->setOwned({});
        auto run = awaitTask(f.shuffle->shuffle(true));
        const auto nothing = run.errorAs<Shuffle::NothingToShuffle>();
        QVERIFY(nothing);
        QCOMPARE(nothing->description(), sentence);
        QVERIFY(!f.shuffle->isShuffling());
        QCOMPARE(f.shuffle->anchor(), earlier);
    }

    // setPick on its own: the edition it asks for and what stands in when the pick fails.
    void pickFallsBackToADownloadedCandidate_data()
    {
        QTest::addColumn<bool>("pickHasFile");
        QTest::addColumn<bool>("otherDownloaded");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("set"); // key and edition set, empty when none
        QTest::newRow("no file, other downloaded in light")
            << false << true << QString() << u"p/y light"_s;
        QTest::newRow("no file, nothing downloaded") << false << false << u"It isn't available to set yet."_s << QString();
        QTest::newRow("download fails, other downloaded in light") << true << true << QString() << u"p/y light"_s;
    }
    void pickFallsBackToADownloadedCandidate()
    {
        QFETCH(bool, pickHasFile);
        QFETCH(bool, otherDownloaded);
        QFETCH(QString, error);
        QFETCH(QString, set);
        OperationFixture f({A, B}, {u"x"_s, u"y"_s});
        // x's file isn't on disk and can't be fetched (no shop answers here).
        f.setEditions(u"p/x"_s, pickHasFile ? QList<Edition>{Edition::dark} : QList<Edition>{});
        // New editions also mean that the copy the fixture downloaded no longer counts for y. The
        // row with nothing downloaded relies on this to end in the error.
        f.setEditions(u"p/y"_s, {Edition::light, Edition::dark});
        if (otherDownloaded)
            f.download(u"p/y"_s, Edition::light);
        // A's dark placement makes dark the edition to ask for. The fallback still ends in "p/y
        // light", because light is the only edition of y on disk: a downloaded file wins over the
        // matching edition.
        f.place(A, u"p/x"_s, true, u"dark"_s);
        const QList<Shuffle::Choice> candidates{f.choice(u"x"_s), f.choice(u"y"_s)};
        const ShopChange change = f.shop->beginChange({A, B}, false);

        LogCapture log;
        auto run = awaitTask(f.shuffle->setPick(f.choice(u"x"_s), f.displays.all(), change, candidates));
        QVERIFY(run.finished);
        if (!error.isEmpty()) {
            QCOMPARE(run.errorText(), error);
            QVERIFY(f.workspace.sets.isEmpty());
            return;
        }
        QVERIFY2(!run.error, qPrintable(run.errorText()));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. The fallback covers both displays, not just the one that had a placement.
        QCOMPARE(run.value->keys(), (QStringList{A, B}));
        const Placement placed = run.value->value(A);
        QCOMPARE(keyOf(placed) + u' ' + placed.edition, set);
        QVERIFY2(log.all().contains(u"Using a downloaded wallpaper instead: "_s), qPrintable(log.all()));
        if (!pickHasFile)
            QVERIFY(log.all().contains(u"Using a downloaded wallpaper instead: It isn't available to set yet."_s));
    }
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included after it
// for the meta-object code to be built.
PELMORA_TEST_MAIN_CORE(ShuffleOperationTest)
#include "tst_ShuffleOperation.moc"
