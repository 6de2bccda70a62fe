/*
 * Exercises how Shuffle begins, ends, checks and undoes a Focus, over a workspace held in memory
 * and a filter reader that plays back a script. While a Focus runs, its record sits under
 * focusWallpaperKey; ending it turns the record's entries into debts under focusRestoresKey, which
 * restorePending pays display by display. Tests therefore compare three things: the state in
 * memory, the stored data and what the workspace shows. To start from a stored state, a test
 * writes the defaults and calls make() again. The filter reader and the shared clock are global,
 * so they have to be reset after use.
 */
#include "Pelmora/automation/Intents.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Platform/Async.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"
#include "support/ClientTestSupport.h"

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The ids ascend from A to D, the order in which the tests expect keys() to list them.
const QString A = u"00000000-0000-0000-0000-00000000000A"_s;
const QString B = u"00000000-0000-0000-0000-00000000000B"_s;
const QString C = u"00000000-0000-0000-0000-00000000000C"_s;
const QString D = u"00000000-0000-0000-0000-00000000000D"_s;
// The fixture's clock stands at fixedNow and its anchor starts at earlier, so an anchor equal to
// fixedNow proves that the code under test moved it.
const QDateTime fixedNow = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
const QDateTime earlier = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);

using Record = Shuffle::FocusRecord;

// Pack "p" with colourways x, y, z, owned and downloaded; a picture file of the user's own.
struct FocusFixture : ShuffleFixture {
    // Just a path at this point; the constructor writes the file. The initializer can use dir
    // because the base class is built first.
    QString foreign = dir.filePath(u"holiday.png"_s);

    explicit FocusFixture(const QStringList &ids)
    {
        own({pack(u"p"_s, false, false, {u"x"_s, u"y"_s, u"z"_s})}, {u"p/x"_s, u"p/y"_s, u"p/z"_s});
        // With the files already there, beginFocus can set a colourway without a shop to fetch it
        // from.
        for (const QString &key : {u"p/x"_s, u"p/y"_s, u"p/z"_s})
            download(key);
        writeFile(foreign);
        connect(ids);
        // make() has to come before the next line, which reaches the new object through shuffle. A
        // test that calls make() again must set the clock again too.
        make().setNow([] { return fixedNow; });
        shuffle->setAnchor(earlier);
    }

    static void writeFile(const QString &path)
    {
        // The bytes are not a real image, so what counts in these tests is whether the file
        // exists, not what it holds.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("picture");
    }

    Shuffle::Choice choice(const QString &colourwaySlug) const
    {
        // Dereferenced unchecked: this relies on the constructor having put pack p in the shop. An
        // unknown slug gives an empty choice rather than a failure.
        const Pack p = *shop->pack(u"p"_s);
        for (const Colourway &c : p.colourways)
            if (c.slug == colourwaySlug)
                return {p, c};
        return {};
    }

    // A recorded placement of x on the display, shown, with its file on disk.
    Placement placeOurs(const QString &id)
    {
        place(id, u"p/x"_s);
        // The file goes to the path that place() recorded, so it must be written after that call.
        // Without it the placement would have nothing on disk to come back to.
        writeFile(displays.file().placements.value(id).path);
        return displays.file().placements.value(id);
    }
    void showForeign(const QString &id)
    {
        // Writes into the picture map directly, the way a change from outside the program would
        // appear, and leaves any recorded placement to refresh() to judge.
        workspace.pictures[id] = QUrl::fromLocalFile(foreign);
        displays.refresh();
    }

    QString shownPath(const QString &id) const { return workspace.pictures.value(id).toLocalFile(); }
    std::optional<Placement> recorded(const QString &id)
    {
        // Refreshing first brings the placements up to date with the workspace, so the answer
        // isn't a leftover from before the last change.
        displays.refresh();
        const auto &placements = displays.file().placements;
        return placements.contains(id) ? std::optional(placements.value(id)) : std::nullopt;
    }
    std::optional<Record::Entries> storedPending() const
    {
        // Empty when nothing is stored under the key, which differs from a stored but empty map:
        // after all debts are paid the tests expect the latter.
        const auto data = defaults.dataValue(Shuffle::focusRestoresKey);
        return data ? Record::decodeEntries(*data) : std::nullopt;
    }
};

// The Focus filter as a script: each read takes the next outcome; none reads as a failure.
struct FilterScript {
    QList<std::optional<WallpaperFocusFilter>> outcomes;
    // Counts failed reads as well, because the count goes up before the outcome is looked at.
    int reads = 0;
};

QCoro::Task<WallpaperFocusFilter> readScripted(std::shared_ptr<FilterScript> script)
{
    // Past the end of the list, value() returns an empty optional, so an empty script fails on
    // every read and a script of one outcome fails from the second read on.
    const int index = script->reads++;
    const std::optional<WallpaperFocusFilter> outcome = script->outcomes.value(index);
    if (!outcome)
        throw std::runtime_error("The Focus settings couldn't be read.");
    co_return *outcome;
}

std::shared_ptr<FilterScript> installScript(const QList<std::optional<WallpaperFocusFilter>> &outcomes)
{
    auto script = std::make_shared<FilterScript>();
    script->outcomes = outcomes;
    // The script is handed over as an argument, so the coroutine's own frame shares ownership of
    // it. A read still under way survives cleanup() replacing this lambda.
    WallpaperFocusFilter::setReader([script] { return readScripted(script); });
    return script;
}

WallpaperFocusFilter filterNaming(std::optional<QString> wallpaper)
{
    // An empty wallpaper is a successful read that names none, which checkFocus takes as the Focus
    // being over. That is not the same as a failed read.
    WallpaperFocusFilter filter;
    filter.wallpaper = std::move(wallpaper);
    return filter;
}

} // namespace

class ShuffleFocusTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The reader is global, so one left here would answer in the next test, and
        // withoutAReaderTheFilterCantBeRead would depend on the order of the tests.
        WallpaperFocusFilter::setReader({});
        drainEvents();
    }

    // MARK: Beginning

    void beginRecordsWhatEachDisplayShowed()
    {
        // One display for each kind of earlier state: A has a recorded placement, B a file of the
        // user's, C nothing at all and D an address that isn't a file.
        FocusFixture f({A, B, C, D});
        const Placement ours = f.placeOurs(A);
        f.showForeign(B);
        // Another program painted D's part of the root: no file stands behind it.
        f.workspace.pictures[D] = QUrl(u"x-root-pixmap:0x2a"_s);
        f.displays.refresh();

        auto begin = awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic));
        QVERIFY2(begin.finished && !begin.error, qPrintable(begin.errorText()));

        QVERIFY(f.shuffle->focus());
        const Record record = *f.shuffle->focus();
        QCOMPARE(record.wallpaper, u"p/y"_s);
        QCOMPARE(record.entries.keys(), (QStringList{A, B, C, D}));
        QCOMPARE(record.entries[A].previous.placement, std::optional(ours));
        QCOMPARE(record.entries[A].previous.path, std::optional(ours.path));
        QCOMPARE(record.entries[B].previous.placement, std::nullopt);
        QCOMPARE(record.entries[B].previous.path, std::optional(f.foreign));
        // Neither a placement nor a path is kept for C and D, so their entries hold nothing to
        // give back, yet they are still part of the record.
        QCOMPARE(record.entries[C].previous, Record::Previous());
        QCOMPARE(record.entries[D].previous, Record::Previous());
        for (const QString &id : {A, B, C, D}) {
            QCOMPARE(f.recorded(id)->colourway, u"y"_s);
            // The entry carries the setAt of the very placement the Focus made. Putting back
            // relies on this match to tell whether the display was changed since.
            QCOMPARE(record.entries[id].focusSetAt, f.recorded(id)->setAt);
        }
        QCOMPARE(Record::fromJson(*f.defaults.dataValue(Shuffle::focusWallpaperKey)), std::optional(record));
        // The change under way is cleared once it is done, while the generation stays raised from
        // 0 to 1.
        QVERIFY(!f.shuffle->focusChange());
        QCOMPARE(f.shuffle->focusGeneration(), qint64(1));
    }

    void aSecondFocusKeepsWhatCameBeforeTheFirst()
    {
        FocusFixture f({A, B});
        // What A must get back is x from before the first Focus, not y, which was itself set by a
        // Focus. Its focusSetAt, though, has to follow the newest placement, z.
        const Placement ours = f.placeOurs(A);
        f.showForeign(B);
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        const Record first = *f.shuffle->focus();
        // B goes away before the second Focus: its debt stays as it was.
        f.connect({A});
        QTest::qWait(2); // a later setAt

        auto second = awaitTask(f.shuffle->beginFocus(f.choice(u"z"_s), Edition::automatic));
        QVERIFY2(second.finished && !second.error, qPrintable(second.errorText()));
        const Record record = *f.shuffle->focus();
        QCOMPARE(record.wallpaper, u"p/z"_s);
        QCOMPARE(record.entries[A].previous.placement, std::optional(ours));
        QCOMPARE(record.entries[A].focusSetAt, f.recorded(A)->setAt);
        QVERIFY(record.entries[A].focusSetAt > first.entries[A].focusSetAt);
        // B was away and didn't get z, so both its previous state and its focusSetAt must still
        // describe the first Focus.
        QCOMPARE(record.entries[B], first.entries[B]);
    }

    void beginWithoutASettableFileChangesNothing()
    {
        FocusFixture f({A});
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        const Record before = *f.shuffle->focus();
        // With no editions left, z has no file that could be set, so the begin has to fail before
        // it touches a display or the record.
        f.setEditions(u"p/z"_s, {});
        const qsizetype sets = f.workspace.sets.size();

        auto begin = awaitTask(f.shuffle->beginFocus(f.choice(u"z"_s), Edition::automatic));
        QCOMPARE(begin.errorText(), u"It isn't available to set yet."_s);
        QCOMPARE(f.shuffle->focus(), std::optional(before));
        QCOMPARE(f.workspace.sets.size(), sets);
        // The generation counts attempts, not successes: 1 for y and 2 for the failed z.
        QCOMPARE(f.shuffle->focusGeneration(), qint64(2));
    }

    void beginChoosesTheEdition_data()
    {
        QTest::addColumn<QList<Edition>>("files");
        QTest::addColumn<Edition>("asked");
        QTest::addColumn<QString>("set");
        QTest::newRow("asked is there") << QList<Edition>{Edition::automatic, Edition::dark} << Edition::dark << u"dark"_s;
        // Automatic wins over light when dark is missing, and is recorded under the name
        // "appearance".
        QTest::newRow("automatic in its place") << QList<Edition>{Edition::automatic, Edition::light} << Edition::dark
                                                << u"appearance"_s;
        // Neither timeOfDay nor automatic is there. Light is expected although the row lists dark
        // first, so the order of this list doesn't decide.
        QTest::newRow("first of the rest") << QList<Edition>{Edition::dark, Edition::light} << Edition::timeOfDay
                                           << u"light"_s;
    }
    void beginChoosesTheEdition()
    {
        QFETCH(QList<Edition>, files);
        QFETCH(Edition, asked);
        QFETCH(QString, set);
        FocusFixture f({A});
        f.setEditions(u"p/y"_s, files);
        // The setup covers p/x, p/y and p/z without naming an edition; here the files of the row's
        // own editions are fetched, so whichever is chosen is on disk.
        for (Edition edition : files)
            f.download(u"p/y"_s, edition);
        auto begin = awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), asked));
        QVERIFY2(begin.finished && !begin.error, qPrintable(begin.errorText()));
        QCOMPARE(f.recorded(A)->edition, set);
    }

    // MARK: Ending

    void endWithoutARecordOnlyMovesTheGeneration()
    {
        FocusFixture f({A});
        QFile file(f.defaults.filePath());
        // Comparing the whole file byte for byte catches a write to any key, not just to the ones
        // that belong to a Focus.
        const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();

        QVERIFY(awaitTask(f.shuffle->endFocus()).finished);
        QCOMPARE(f.shuffle->focusGeneration(), qint64(1));
        QCOMPARE(f.shuffle->anchor(), earlier);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QVERIFY(f.workspace.sets.isEmpty());
    }

    void endPutsBackWhatEachDisplayShowed()
    {
        FocusFixture f({A, B, C});
        const Placement ours = f.placeOurs(A);
        f.showForeign(B);
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        // C had no picture before, so the Focus wallpaper is what it is expected to go on showing.
        // The path is noted now, as the record of it will be gone later.
        const QString focusPath = f.shownPath(C);

        auto end = awaitTask(f.shuffle->endFocus());
        QVERIFY(end.finished);
        QVERIFY(!f.shuffle->focus());
        QVERIFY(!f.defaults.dataValue(Shuffle::focusWallpaperKey));
        // Ending a real Focus moves the anchor from earlier to the current time; ending without a
        // record leaves it alone.
        QCOMPARE(f.shuffle->anchor(), fixedNow);
        // Ours comes back as ours; the user's picture as theirs; C had nothing to give back.
        QCOMPARE(f.shownPath(A), ours.path);
        QCOMPARE(f.recorded(A)->colourway, u"x"_s);
        QCOMPARE(f.shownPath(B), f.foreign);
        QVERIFY(!f.recorded(B));
        QCOMPARE(f.shownPath(C), focusPath);
        // C keeps the picture but loses its placement, so the wallpaper left over from the Focus
        // no longer counts as one of ours.
        QVERIFY(!f.recorded(C));
        QVERIFY(f.shuffle->pending().isEmpty());
        // The key stays, holding an empty map, once the last debt is paid.
        QCOMPARE(f.storedPending(), std::optional(Record::Entries()));
    }

    void endReplacesAnEntryStillPending()
    {
        Record::Entry stale;
        // Both values differ from anything the new Focus will produce, so a stale entry that
        // survived, whole or in part, would show in the comparison with fresh.
        stale.focusSetAt = 1;
        stale.previous.path = u"/nowhere/old.png"_s;
        FocusFixture f({A});
        f.defaults.setValue(Shuffle::focusRestoresKey, Record::encode({{A, stale}}));
        // The entry was written behind the back of the existing Shuffle; a new one has to be made
        // to load it.
        f.make().setNow([] { return fixedNow; });
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        const Record::Entry fresh = f.shuffle->focus()->entries.value(A);
        // The store is busy with A, so the entry waits and can be read.
        f.shop->countIn(f.shop->beginChange({A}, false));

        QVERIFY(awaitTask(f.shuffle->endFocus()).finished);
        // A display can owe one entry at most, and the latest Focus wins over what was still
        // pending.
        QCOMPARE(f.shuffle->pending().value(A), fresh);
        QCOMPARE(f.storedPending()->value(A), fresh);
    }

    // MARK: Checking at launch

    void checkEndsAFocusThatIsOver_data()
    {
        QTest::addColumn<QString>("wallpaper");
        QTest::addColumn<bool>("filterNamesOne");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("ended");
        // In this row the library is ready, the wallpaper is known and the filter names nothing.
        // The other rows each change one of these, and then the record must stay.
        QTest::newRow("focus over") << u"p/y"_s << false << true << true;
        QTest::newRow("focus still on") << u"p/y"_s << true << true << false;
        QTest::newRow("shop still loading") << u"p/y"_s << false << false << false;
        // The record names a pack the shop doesn't have, so the Focus isn't ended even though the
        // filter names no wallpaper.
        QTest::newRow("wallpaper gone") << u"gone/y"_s << false << true << false;
    }
    void checkEndsAFocusThatIsOver()
    {
        QFETCH(QString, wallpaper);
        QFETCH(bool, filterNamesOne);
        QFETCH(bool, ready);
        QFETCH(bool, ended);
        FocusFixture f({A});
        Record::Entry entry;
        entry.focusSetAt = 7;
        // The record goes to the defaults as well as to memory, which is why the rows that don't
        // end can expect the key to be there.
        f.shuffle->setFocus(Record{wallpaper, {{A, entry}}});
        if (!ready)
            f.shop->setState(Shop::State::loading());
        const auto script = installScript({filterNaming(filterNamesOne ? std::optional(u"p/y"_s) : std::nullopt)});

        QVERIFY(awaitTask(f.shuffle->checkFocus()).finished);
        // The filter is read once in every row, even when the shop isn't ready and the answer
        // can't be used.
        QCOMPARE(script->reads, 1);
        QCOMPARE(!f.shuffle->focus(), ended);
        QCOMPARE(!f.defaults.dataValue(Shuffle::focusWallpaperKey), ended);
        QCOMPARE(f.shuffle->anchor(), ended ? fixedNow : earlier);
    }

    void checkReadsFourTimesWithGrowingWaits()
    {
        Platform::ManualClock clock;
        // Installed before the fixture, so that waits started inside the block run on this clock.
        // The block then destroys the fixture while the clock is still in place.
        Platform::Clock::setShared(&clock);
        {
            FocusFixture f({A});
            f.shuffle->setFocus(Record{u"p/y"_s, {}});
            const auto script = installScript({});
            LogCapture log;
            auto outcome = std::make_shared<Outcome<void>>();
            // Awaiting the task here would hang: its waits end when this test advances the clock,
            // so it has to run alongside.
            Platform::spawn(detail::collect(f.shuffle->checkFocus(), outcome));
            drainEvents();

            // Reads after 0, 60, 60 + 120 and 60 + 120 + 180 seconds, then no more.
            const QList<std::pair<std::chrono::seconds, int>> steps{{59s, 1}, {1s, 2}, {119s, 2}, {1s, 3},
                                                                     {179s, 3}, {1s, 4}, {600s, 4}};
            // Steps add up: 59 s is too early, 60 s brings read 2, 179 s is too early, 180 s
            // brings read 3, 359 s is too early and 360 s brings read 4. Another 600 s brings
            // none.
            for (const auto &[step, reads] : steps) {
                clock.advance(step);
                drainEvents();
                QCOMPARE(script->reads, reads);
            }
            QVERIFY(outcome->finished);
            // One line for each failed read, the last included.
            QCOMPARE(log.lines().filter(u"Couldn't read the Focus filter: The Focus settings couldn't be read."_s).size(), 4);
            QVERIFY(f.shuffle->focus()); // given up, the record stays
        }
        // Lets what the fixture left in the event queue finish before the clock, a local variable,
        // is taken away.
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }

    void checkAfterAFailedReadEndsTheFocus()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        {
            FocusFixture f({A});
            f.shuffle->setFocus(Record{u"p/y"_s, {}});
            // The first read fails and the second succeeds with no wallpaper named, so the retry
            // after 60 seconds must still be able to end the Focus.
            const auto script = installScript({std::nullopt, filterNaming(std::nullopt)});
            auto outcome = std::make_shared<Outcome<void>>();
            Platform::spawn(detail::collect(f.shuffle->checkFocus(), outcome));
            drainEvents();
            clock.advance(60s);
            drainEvents();
            QVERIFY(outcome->finished);
            QCOMPARE(script->reads, 2);
            QVERIFY(!f.shuffle->focus());
        }
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }

    void withoutAReaderTheFilterCantBeRead()
    {
        FocusFixture f({A});
        f.shuffle->setFocus(Record{u"p/y"_s, {}});
        // Having no reader is an error and not an empty filter. An empty one would look like a
        // Focus that is over and would end the record.
        auto read = awaitTask(WallpaperFocusFilter::current());
        QCOMPARE(read.errorText(), u"No Focus filter can be read on this system."_s);
    }

    // MARK: Putting back

    void putBackOneDisplay_data()
    {
        QTest::addColumn<QString>("previous"); // ours, picture, deleted picture, unowned
        QTest::addColumn<QString>("situation");
        // Whether the debt is still owed after the pass, both in memory and in the defaults.
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("shows");    // ours, picture, focus, other
        QTest::addColumn<QString>("recorded"); // colourway slug, empty for none
        QTest::newRow("ours comes back") << "ours" << "" << false << "ours" << "x";
        QTest::newRow("the user's picture comes back") << "picture" << "" << false << "picture" << "";
        QTest::newRow("the picture was deleted") << "deleted picture" << "" << false << "focus" << "";
        // The placement of z has another setAt than the entry's focusSetAt, so the debt is dropped
        // and z stays.
        QTest::newRow("replaced during the Focus") << "ours" << "replaced" << false << "other" << "z";
        QTest::newRow("picked in System Settings") << "ours" << "user picked" << false << "picture" << "y";
        // Nothing can be set on a display that is away, but a placement can be written to its
        // record, so the debt counts as paid. A mere picture, as in the next row, has no such
        // record and must wait.
        QTest::newRow("away, with a placement") << "ours" << "disconnected" << false << "focus" << "x";
        QTest::newRow("away, with only a picture") << "picture" << "disconnected" << true << "focus" << "y";
        // A cached library may lag behind, so a missing pack isn't final and the debt is kept. In
        // the next row the library is live, and the debt is dropped.
        QTest::newRow("pack gone, library from the cache") << "unowned" << "" << true << "focus" << "y";
        QTest::newRow("pack gone, library from the shop") << "unowned" << "live" << false << "focus" << "y";
        QTest::newRow("the store is busy there") << "ours" << "busy" << true << "focus" << "y";
    }
    void putBackOneDisplay()
    {
        QFETCH(QString, previous);
        QFETCH(QString, situation);
        QFETCH(bool, kept);
        QFETCH(QString, shows);
        QFETCH(QString, recorded);
        FocusFixture f({A});
        Record::Entry entry;
        QString oursPath;
        if (previous == u"ours"_s) {
            entry.previous.placement = f.placeOurs(A);
            oursPath = entry.previous.placement->path;
        } else if (previous == u"unowned"_s) {
            // Pack q is not in the fixture's shop, so this placement can't be matched to anything
            // owned.
            Placement gone;
            gone.pack = u"q"_s;
            gone.colourway = u"w"_s;
            gone.edition = u"light"_s;
            gone.path = f.dir.filePath(u"q-w.heic"_s);
            entry.previous.placement = gone;
        } else {
            entry.previous.path = previous == u"picture"_s ? f.foreign : f.dir.filePath(u"deleted.png"_s);
        }
        // The Focus wallpaper y, as the Focus set it.
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        const QString focusPath = f.shownPath(A);
        // Must equal the setAt of the placement now recorded; otherwise the display would look as
        // if it had been changed during the Focus.
        entry.focusSetAt = f.recorded(A)->setAt;
        f.defaults.setValue(Shuffle::focusRestoresKey, Record::encode({{A, entry}}));
        // Together with the debt stored above, this is the state after a Focus has ended but
        // before anything was put back. The Shuffle made next starts from it.
        f.defaults.remove(Shuffle::focusWallpaperKey);
        f.make().setNow([] { return fixedNow; });
        // Forgets the sets made while preparing, so that the check at the end sees those of
        // restorePending alone.
        f.workspace.sets.clear();

        if (situation == u"replaced"_s) {
            f.place(A, u"p/z"_s);
            QTest::qWait(2);
        } else if (situation == u"user picked"_s) {
            f.showForeign(A);
        } else if (situation == u"disconnected"_s) {
            f.connect({});
        } else if (situation == u"live"_s) {
            f.shop->setLibraryIsLive(true);
        } else if (situation == u"busy"_s) {
            f.shop->countIn(f.shop->beginChange({A}, false));
        }
        // Taken after the situation is set up, since the "other" picture is the one that replaced
        // the Focus wallpaper.
        const QString otherPath = f.shownPath(A);

        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QCOMPARE(f.shuffle->pending().contains(A), kept);
        QCOMPARE(f.storedPending().value_or(Record::Entries()).contains(A), kept);
        const QString expected = shows == u"ours"_s      ? oursPath
                                 : shows == u"picture"_s ? f.foreign
                                 : shows == u"focus"_s   ? focusPath
                                                         : otherPath;
        if (situation != u"disconnected"_s)
            QCOMPARE(f.shownPath(A), expected);
        const std::optional<Placement> record = f.recorded(A);
        QCOMPARE(record ? record->colourway : QString(), recorded);
        // A debt that is kept or dropped must leave the workspace alone, not set the same picture
        // again.
        if (kept || (shows != u"ours"_s && shows != u"picture"_s))
            QVERIFY(f.workspace.sets.isEmpty());
    }

    void aFailedPutBackWaitsFiveMinutes()
    {
        FocusFixture f({A});
        Record::Entry entry;
        entry.previous.placement = f.placeOurs(A);
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        entry.focusSetAt = f.recorded(A)->setAt;
        f.defaults.setValue(Shuffle::focusRestoresKey, Record::encode({{A, entry}}));
        QDateTime current = fixedNow;
        // Captured by reference, so assigning to current moves the time for the Shuffle already
        // made.
        f.make().setNow([&current] { return current; });
        f.workspace.failing = {A};
        LogCapture log;
        const auto failures = [&] {
            return log.lines().filter(u"Couldn't put back the wallpaper from before the Focus: "
                                      "The desktop picture couldn't be set."_s).size();
        };

        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QCOMPARE(failures(), 1);
        // The next attempt is due 300 seconds after the failure, noted for this display.
        QCOMPARE(f.shuffle->retryRestore().value(A), fixedNow.addSecs(300));
        current = fixedNow.addSecs(299);
        // One second too early: no attempt is made, so the count of failures stays at 1.
        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QCOMPARE(failures(), 1);
        // The limit itself counts as due. This second failure moves the next attempt to 600
        // seconds, which is why the last pass runs at that time.
        current = fixedNow.addSecs(300);
        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QCOMPARE(failures(), 2);
        QVERIFY(f.shuffle->pending().contains(A));

        f.workspace.failing.clear();
        current = fixedNow.addSecs(600);
        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QVERIFY(f.shuffle->pending().isEmpty());
        QCOMPARE(f.shownPath(A), entry.previous.placement->path);
    }

    void callsDuringAPassAskForOneMorePass()
    {
        FocusFixture f({A, B});
        Record::Entries owed;
        for (const QString &id : {A, B}) {
            Record::Entry entry;
            entry.previous.placement = f.placeOurs(id);
            owed.insert(id, entry);
        }
        QVERIFY(!awaitTask(f.shuffle->beginFocus(f.choice(u"y"_s), Edition::automatic)).error);
        for (const QString &id : {A, B})
            owed[id].focusSetAt = f.recorded(id)->setAt;
        f.defaults.setValue(Shuffle::focusRestoresKey, Record::encode(owed));
        // Every reading of the clock is five minutes after the last, so each pass retries B.
        auto readings = std::make_shared<int>(0);
        // Steps of 400 seconds exceed the 300-second wait after a failure, so B isn't skipped in
        // the repeated pass.
        f.make().setNow([readings] { return fixedNow.addSecs(400 * ++*readings); });
        f.workspace.failing = {B};
        // Slow sets keep the first pass running while the two further calls come in.
        f.workspace.setDelay = std::chrono::milliseconds(100);
        LogCapture log;

        auto outcome = std::make_shared<Outcome<void>>();
        Platform::spawn(detail::collect(f.shuffle->restorePending(), outcome));
        QVERIFY(f.shuffle->isRestoring());
        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QVERIFY(awaitTask(f.shuffle->restorePending()).finished);
        QVERIFY(QTest::qWaitFor([&] { return outcome->finished; }, 10000));

        // B fails once in the first pass and once in the repeat. Three lines would mean that the
        // two calls had each caused a pass of their own.
        QCOMPARE(log.lines().filter(u"Couldn't put back the wallpaper"_s).size(), 2);
        QVERIFY(!f.shuffle->isRestoring());
        // A was put back and is settled; B's debt outlives both failures.
        QCOMPARE(f.shuffle->pending().keys(), QStringList{B});
    }
};

PELMORA_TEST_MAIN_CORE(ShuffleFocusTest)
#include "tst_ShuffleFocus.moc"
