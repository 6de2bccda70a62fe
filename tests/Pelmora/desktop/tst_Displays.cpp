/*
 * Runs Displays against a fake workspace, a hand-driven clock and real record files on disk, and
 * checks what it shows, records, signals and logs. A test first fills the workspace's screens and
 * pictures and writes any record files, then builds a Displays, which takes them in as it is
 * constructed. It then acts through sets, refreshes or notifications and compares three views: the
 * displays in memory, the record read back from disk and the count of signals. Settling after a
 * set runs on the manual clock, so a test moves time itself; changes to the released record arrive
 * through a file watch, so those tests wait in real time.
 */
#include "Pelmora/desktop/Displays.h"
#include "Pelmora/shop/Models.h"
#include "Platform/Async.h"
#include "Platform/Files.h"
#include "support/ClientTestSupport.h"
#include "support/FileFaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>

#include <chrono>

using namespace std::chrono_literals;
using Platform::FakeWorkspace;
using Platform::Screen;

namespace {

// The paths of both record files are derived from this ID, and init() deletes the folder that
// holds the placement record.
const QString appID = QStringLiteral("com.corvelquillmarsh.Pelmora");
// The IDs differ in their first letter, which screen() takes for the name, so the screen with this
// ID is called "Screen A".
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString B = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
const QString C = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");

// An empty id leaves displayUUID at its default, which is how the tests make a screen that has no
// ID. The default frame is the same for each call, so tests that care about layout pass their own.
Screen screen(const QString &id, QRect frame = QRect(0, 0, 1920, 1080), bool primary = false)
{
    Screen s;
    if (!id.isEmpty())
        s.displayUUID = id;
    s.name = QStringLiteral("Screen ") + id.left(1);
    s.frame = frame;
    s.isPrimary = primary;
    return s;
}

// Pairs with placement(): file("a.heic") and placement("/pictures/a.heic") mean the same picture,
// and a display answers a placement only if the two paths agree. Nothing is created under
// /pictures; the fake workspace deals in URLs alone.
QUrl file(const QString &name)
{
    return QUrl::fromLocalFile(QStringLiteral("/pictures/") + name);
}

// The values are given in the order of Placement's members, so reordering those members would
// change what this builds. The default setAt of 100 is the number the release tests match against.
Placement placement(const QString &path, qint64 setAt = 100, const QString &pack = QStringLiteral("dunes"))
{
    return Placement{pack, QStringLiteral("ember"), QStringLiteral("light"), path, setAt};
}

QString placementsPath()
{
    return placementsURL(appID).toLocalFile();
}

// The folder has to be made first because init() removes it before each test. QVERIFY returns from
// this helper only, so after a failed open the test is marked as failed but its body runs on. The
// file is closed when the helper returns, so its bytes can be read from then on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

// The index counts displays, not screens: a screen without an ID has no entry in all(). A display
// without a picture gives an empty QUrl.
QUrl shown(const Displays &displays, int index)
{
    return displays.all().at(index).wallpaperURL();
}

// Reads the disk rather than asking Displays, so it proves that a change was saved. A missing or
// undecodable file gives a default record, so a test that must tell "saved but empty" from "not
// saved" also checks that the file exists.
PlacementFile savedRecord()
{
    QFile in(placementsPath());
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const auto record = PlacementFile::decode(in.readAll());
    return record.value_or(PlacementFile());
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so no state
// passes from one to the next. The Displays is a local of the test and therefore goes before
// cleanup() destroys the workspace it was given by reference.
class DisplaysTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Platform::ManualClock> clock;
    std::unique_ptr<FakeWorkspace> workspace;

    // Call this after the screens, pictures and record files are in place; whatever is changed
    // later is seen only through a refresh, a notification or the file watch.
    std::unique_ptr<Displays> make() { return std::make_unique<Displays>(*workspace, appID); }

    // Counts refreshes by the workspace's screen queries, of which each refresh makes one. Taking
    // the difference leaves out the queries made before, such as those of the constructor and the
    // set itself.
    int refreshesDuring(std::chrono::milliseconds time)
    {
        const int before = workspace->screenQueries;
        clock->advance(time);
        return workspace->screenQueries - before;
    }

private slots:
    void init()
    {
        // A record left by an earlier test would otherwise be read by the next Displays.
        QDir(QFileInfo(placementsPath()).path()).removeRecursively();
        clock = std::make_unique<Platform::ManualClock>();
        // The shared clock is a plain pointer to an object this fixture owns, so it has to be set
        // anew for each test.
        Platform::Clock::setShared(clock.get());
        workspace = std::make_unique<FakeWorkspace>();
    }
    void cleanup()
    {
        // Work still queued is run first, while the workspace and the clock it may use are both
        // alive; the clock goes last.
        drainEvents();
        workspace.reset();
        clock.reset();
    }

    // MARK: The model

    void frames_data()
    {
        // Screen frames have y growing downwards from the main screen's corner, so a screen above
        // it has a negative y. The expected frames are moved vertically until the highest top edge
        // is at 0, while x stays as it is.
        QTest::addColumn<QList<Screen>>("screens");
        QTest::addColumn<QList<QRectF>>("frames");
        QTest::newRow("side by side, bottoms aligned")
            << QList<Screen>{screen(A, QRect(0, 360, 1920, 1080), true), screen(B, QRect(1920, 0, 2560, 1440))}
            << QList<QRectF>{QRectF(0, 360, 1920, 1080), QRectF(1920, 0, 2560, 1440)};
        // The highest top is -1080, so 1080 is added to both: 0 becomes 1080 and -1080 becomes 0.
        QTest::newRow("one above the other")
            << QList<Screen>{screen(A, QRect(0, 0, 1920, 1080), true), screen(B, QRect(0, -1080, 1920, 1080))}
            << QList<QRectF>{QRectF(0, 1080, 1920, 1080), QRectF(0, 0, 1920, 1080)};
        // The screen without an ID yields no display, yet its top of -200 sets the shift, so the
        // other screen lands at 200.
        QTest::newRow("highest screen has no id but still counts")
            << QList<Screen>{screen(A, QRect(0, 0, 1920, 1080), true), screen({}, QRect(1920, -200, 800, 600))}
            << QList<QRectF>{QRectF(0, 200, 1920, 1080)};
        // The top of 40 moves to 0, but the negative x of -1280 is kept.
        QTest::newRow("left of the origin") << QList<Screen>{screen(A, QRect(-1280, 40, 1280, 1024))}
                                            << QList<QRectF>{QRectF(-1280, 0, 1280, 1024)};
        QTest::newRow("no screens") << QList<Screen>{} << QList<QRectF>{};
    }
    void frames()
    {
        QFETCH(QList<Screen>, screens);
        QFETCH(QList<QRectF>, frames);
        workspace->screenList = screens;
        const auto displays = make();
        QList<QRectF> got;
        for (const Pelmora::Display &display : displays->all())
            got.append(display.frame);
        QCOMPARE(got, frames);
    }

    void mainDisplay_data()
    {
        // "main" is the ID expected from mainDisplay(), empty when there is no display; "marked"
        // is how many displays carry isMain.
        QTest::addColumn<QList<Screen>>("screens");
        QTest::addColumn<QString>("main");
        QTest::addColumn<int>("marked");
        QTest::newRow("first is main") << QList<Screen>{screen(A, {}, true), screen(B)} << A << 1;
        // The primary screen has no ID and drops out. The first display left, B, stands in as the
        // main one, but isMain isn't moved to it, so none is marked.
        QTest::newRow("first has no id") << QList<Screen>{screen({}, {}, true), screen(B), screen(C)} << B << 0;
        QTest::newRow("no screens") << QList<Screen>{} << QString() << 0;
    }
    void mainDisplay()
    {
        QFETCH(QList<Screen>, screens);
        QFETCH(QString, main);
        QFETCH(int, marked);
        workspace->screenList = screens;
        const auto displays = make();
        // With no displays, main() is an empty optional while mainDisplay() still returns a
        // Display, one with an empty ID.
        QCOMPARE(displays->main().has_value(), !main.isEmpty());
        QCOMPARE(displays->mainDisplay().id, main);
        QCOMPARE(int(std::count_if(displays->all().cbegin(), displays->all().cend(), [](const Pelmora::Display &d) { return d.isMain; })),
                 marked);
    }

    void screensSharingAnIdEachGiveADisplay()
    {
        // The list keeps both displays, but the map by ID can hold one screen for A and must keep
        // the first, the one at x 0.
        workspace->screenList = {screen(A, QRect(0, 0, 100, 100)), screen(A, QRect(100, 0, 100, 100))};
        const auto displays = make();
        QCOMPARE(displays->all().size(), 2);
        QCOMPARE(displays->screensByID().size(), 1);
        QCOMPARE(displays->screensByID().value(A).frame, QRect(0, 0, 100, 100));
    }

    void refreshTellsOnlyOfChanges()
    {
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080))};
        workspace->pictures.insert(A, file("a.heic"));
        const auto displays = make();
        QSignalSpy all(displays.get(), &Displays::allChanged);
        QSignalSpy record(displays.get(), &Displays::fileChanged);
        // Nothing has changed since construction, so neither signal may fire however often the
        // desktop is looked at.
        displays->refresh();
        displays->refresh();
        QCOMPARE(all.count(), 0);
        QCOMPARE(record.count(), 0);

        workspace->pictures.insert(B, file("b.heic"));
        displays->refresh();
        QCOMPARE(all.count(), 1);
        QCOMPARE(shown(*displays, 1), file("b.heic"));

        // useOnAllSpaces is true by default, so false makes a record that differs from the one in
        // memory. The first refresh after the write reads and tells it; the second finds it equal
        // and stays silent. allChanged stays at 1, because a changed record alone doesn't change
        // the displays.
        PlacementFile changed;
        changed.useOnAllSpaces = false;
        writeFile(placementsPath(), changed.encode());
        displays->refresh();
        displays->refresh();
        QCOMPARE(record.count(), 1);
        QCOMPARE(all.count(), 1);
        QVERIFY(!displays->useOnAllSpaces());
    }

    void notificationsRefresh()
    {
        workspace->screenList = {screen(A)};
        const auto displays = make();
        QSignalSpy all(displays.get(), &Displays::allChanged);
        workspace->screenList.append(screen(B, QRect(1920, 0, 800, 600)));
        // The result is checked straight after the emit, so the refresh has to happen within the
        // signal and not in a later turn of the event loop. The two notifications here each bring
        // one change, hence two signals in the end.
        emit workspace->screensChanged();
        QCOMPARE(displays->all().size(), 2);
        workspace->pictures.insert(A, file("space-2.heic"));
        emit workspace->activeSpaceChanged();
        QCOMPARE(shown(*displays, 0), file("space-2.heic"));
        QCOMPARE(all.count(), 2);
    }

    void displaysCompareEveryField()
    {
        Pelmora::Display base;
        base.id = A;
        base.name = "N";
        base.frame = QRectF(0, 0, 10, 10);
        base.wallpaper = file("a.heic");
        // Five copies, each made to differ from the base in just one field, so a field left out of
        // the comparison shows up as an equal pair.
        QList<Pelmora::Display> others(5, base);
        others[0].id = B;
        others[1].name = "M";
        others[2].frame = QRectF(0, 0, 10, 11);
        others[3].isMain = true;
        others[4].wallpaper.reset();
        for (const Pelmora::Display &other : others) {
            QVERIFY(!(other == base));
            // Hashing in general lets unequal values collide; it is asked for here so that a field
            // missing from qHash is noticed.
            QVERIFY(qHash(other) != qHash(base));
        }
        QCOMPARE(qHash(Pelmora::Display(base)), qHash(base));
    }

    void placementFollowsWhatTheDisplayShows()
    {
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080))};
        workspace->pictures.insert(A, file("mine.heic"));
        workspace->pictures.insert(B, file("chosen-elsewhere.jpg"));
        // A's recorded path is the picture it shows, so its placement counts. B has a record too,
        // but shows another picture, so it answers no placement and its pack "tides" isn't
        // showing.
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/mine.heic", 1, "dunes"));
        record.placements.insert(B, placement("/pictures/other.heic", 2, "tides"));
        record.applied = {"/pictures/mine.heic", "/pictures/other.heic", "/pictures/long-ago.heic"};
        writeFile(placementsPath(), record.encode());
        const auto displays = make();

        QVERIFY(displays->placement(displays->all().at(0)) == record.placements.value(A));
        QVERIFY(!displays->placement(displays->all().at(1)));
        Pack dunes, tides;
        dunes.slug = "dunes";
        tides.slug = "tides";
        QVERIFY(displays->isShowing(dunes));
        QVERIFY(!displays->isShowing(tides));

        // Three widening circles: a path is in use if it is shown or recorded, and protected also
        // if it was merely applied once. That is why long-ago.heic is protected but not in use.
        QVERIFY(displays->isInUse("/pictures/chosen-elsewhere.jpg")); // shown
        QVERIFY(displays->isInUse("/pictures/other.heic"));           // recorded
        QVERIFY(!displays->isInUse("/pictures/long-ago.heic"));
        QVERIFY(displays->isProtected("/pictures/long-ago.heic")); // only applied
        QVERIFY(!displays->isProtected("/pictures/never.heic"));
    }

    void releasedByHelper_data()
    {
        QTest::addColumn<QByteArray>("released"); // null: no file
        QTest::addColumn<bool>("expected");
        QTest::newRow("no file") << QByteArray() << false;
        // A release counts only if it names the display and the placement's own setAt, which the
        // test sets to 100.
        QTest::newRow("this placement") << QByteArray(R"({"released":{")" + A.toUtf8() + R"(":100}})") << true;
        // 99 belongs to an earlier placement on the same display, so the present one, set at 100,
        // isn't released by it.
        QTest::newRow("an older placement") << QByteArray(R"({"released":{")" + A.toUtf8() + R"(":99}})") << false;
        QTest::newRow("another display") << QByteArray(R"({"released":{")" + B.toUtf8() + R"(":100}})") << false;
        // A file that exists but can't be read counts as a release, unlike a missing file. The
        // next row is valid JSON without the "released" key and is treated the same way.
        QTest::newRow("not JSON") << QByteArray("nonsense") << true;
        QTest::newRow("undecodable") << QByteArray("{}") << true;
    }
    void releasedByHelper()
    {
        QFETCH(QByteArray, released);
        QFETCH(bool, expected);
        workspace->screenList = {screen(A)};
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/a.heic", 100));
        writeFile(placementsPath(), record.encode());
        // A null array means that no file is written at all; an empty but non-null one would still
        // be written.
        if (!released.isNull())
            writeFile(releasedURL(appID).toLocalFile(), released);
        const auto displays = make();
        QCOMPARE(displays->releasedByHelper(A), expected);
        QVERIFY(!displays->releasedByHelper(B)); // no placement: never released
    }

    // The helper writes a release when the user chose another picture, which the desktop
    // announces to no one: the displays follow the record, and tell only real changes.
    void theReleasedRecordIsFollowed()
    {
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080))};
        workspace->pictures.insert(A, file("a.heic"));
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/a.heic", 100));
        writeFile(placementsPath(), record.encode());
        const auto displays = make();
        QVERIFY(displays->placement(displays->all().at(0)));
        QSignalSpy released(displays.get(), &Displays::releasedChanged);
        QSignalSpy all(displays.get(), &Displays::allChanged);

        // The fake workspace emits no signal for this change, so up to here Displays still shows
        // a.heic. It looks again only because the release record appears.
        workspace->pictures.insert(A, file("chosen.jpg"));
        ReleasedFile release;
        release.released.insert(A, 100);
        const QByteArray once = release.encode();
        QVERIFY(Platform::Files::writeAtomically(releasedURL(appID).toLocalFile(), once));
        // The watch works on the real file system and not on the manual clock, hence a generous
        // limit in real time.
        QVERIFY(released.wait(20000));
        QCOMPARE(all.count(), 1);
        QCOMPARE(shown(*displays, 0), file("chosen.jpg"));
        QVERIFY(!displays->placement(displays->all().at(0)));
        QVERIFY(displays->releasedByHelper(A));

        // The same record again is no change; the next one is.
        QVERIFY(Platform::Files::writeAtomically(releasedURL(appID).toLocalFile(), once));
        // B has no placement, but the record as a whole has changed, and that is what the signal
        // reports.
        release.released.insert(B, 7);
        const QByteArray twice = release.encode();
        QVERIFY(Platform::Files::writeAtomically(releasedURL(appID).toLocalFile(), twice));
        QVERIFY(released.wait(20000));
        // One signal for the first write and one for the changed content; the rewrite with the
        // same bytes adds none.
        QCOMPARE(released.count(), 2);
    }

    void aRemovedRecordFolderIsWatchedAgainOnceSaved()
    {
        workspace->screenList = {screen(A)};
        workspace->pictures.insert(A, file("a.heic"));
        const auto displays = make();
        QSignalSpy released(displays.get(), &Displays::releasedChanged);
        ReleasedFile release;
        release.released.insert(B, 1);
        QVERIFY(Platform::Files::writeAtomically(releasedURL(appID).toLocalFile(), release.encode()));
        QVERIFY(released.wait(20000));
        // Its going is seen too: the watch has let go of the folder.
        QVERIFY(QDir(QFileInfo(placementsPath()).path()).removeRecursively());
        // With the folder gone the record is empty again, which differs from the release of B read
        // before, so this is the second of the three signals.
        QVERIFY(released.wait(20000));
        // Saving the placement makes the folder again, and from then on it can be watched. Without
        // a new watch the write below would go unnoticed and the last wait would run out.
        displays->recordPlacement(placement("/pictures/a.heic", 100), A);
        QVERIFY(QFile::exists(placementsPath()));
        // The release has to carry the very setAt that was stored, so it is read back instead of
        // relying on the 100 passed in.
        release.released.insert(A, displays->file().placements.value(A).setAt);
        QVERIFY(Platform::Files::writeAtomically(releasedURL(appID).toLocalFile(), release.encode()));
        QVERIFY(released.wait(20000));
        QCOMPARE(released.count(), 3);
        QVERIFY(displays->releasedByHelper(A));
    }

    // The helper sets such a record aside; the application says so once, not on every look.
    void anUnreadableReleasedRecordIsToldOnce_data()
    {
        QTest::addColumn<QString>("kind"); // as placeUnreadable takes it
        QTest::newRow("not JSON") << "bytes";
        QTest::newRow("folder in its place") << "folder";
    }
    void anUnreadableReleasedRecordIsToldOnce()
    {
        QFETCH(QString, kind);
        workspace->screenList = {screen(A)};
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/a.heic", 100));
        writeFile(placementsPath(), record.encode());
        const QString path = releasedURL(appID).toLocalFile();
        placeUnreadable(path, kind, "nonsense");
        // The capture starts before Displays is built, so a message logged during construction is
        // counted as well.
        LogCapture log;
        const auto displays = make();
        QVERIFY(displays->releasedByHelper(A));
        QVERIFY(displays->releasedByHelper(A));
        // A captured line is the category name, a space and the message. The count compares whole
        // lines, so a change of wording in the application has to be repeated here.
        const QString line = QLatin1String(lcSpaces().categoryName())
                             + QStringLiteral(" The record of released placements couldn't be read; every placement "
                                              "counts as released until the helper renews it");
        QCOMPARE(log.lines().count(line), 1);
        // Removal must succeed as the kind that was placed, which also shows that looking at the
        // record left it where it was.
        if (kind == "folder")
            QVERIFY(QDir(path).removeRecursively());
        else
            QVERIFY(QFile::remove(path));
    }

    // MARK: Setting

    void setWallpaperRecordsInScreenOrder()
    {
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080)), screen(C, QRect(3840, 0, 1920, 1080))};
        const auto displays = make();
        QSignalSpy record(displays.get(), &Displays::fileChanged);
        const Placement p = placement("/pictures/new.heic", 42);
        // The IDs are given out of order and with one that is on no screen. The set goes through
        // the screens in their own order and passes over the unknown ID, so the answer is A, C.
        auto outcome = awaitTask(displays->setWallpaper(file("new.heic"), {C, "DISCONNECTED", A}, p));
        QVERIFY(outcome.finished);
        QVERIFY2(!outcome.error, qPrintable(outcome.errorText()));
        QCOMPARE(*outcome.value, (QStringList{A, C}));
        QCOMPARE(workspace->sets.size(), 2);
        QCOMPARE(workspace->sets.at(0).first, A);
        // A lower bound only: two screens are set, and the exact number of signals is left open.
        QVERIFY(record.count() >= 2);

        const PlacementFile saved = savedRecord();
        QCOMPARE(saved, displays->file());
        QCOMPARE(saved.placements.keys(), (QStringList{A, C}));
        QCOMPARE(saved.placements.value(A).setAt, qint64(42)); // as the caller gave it
        QCOMPARE(saved.applied, QSet<QString>{"/pictures/new.heic"});
        // Readable and writable by the owner alone.
        QCOMPARE(fileMode(placementsPath()), 0600);
    }

    void aFailedSetKeepsTheScreensBeforeIt()
    {
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080)), screen(C, QRect(3840, 0, 1920, 1080))};
        workspace->pictures.insert(C, file("old.heic"));
        workspace->failing.insert(B);
        const auto displays = make();
        // The screens are set one after another and the first failure ends the run. A is set and
        // recorded, B fails, and C is never tried and keeps old.heic, so the workspace counts one
        // set.
        auto outcome = awaitTask(displays->setWallpaper(file("new.heic"), {A, B, C}, placement("/pictures/new.heic")));
        QVERIFY(outcome.finished);
        // The workspace's own error reaches the caller unchanged, even though one screen was set.
        QCOMPARE(outcome.errorAs<Platform::DesktopPictureError>()->description(),
                 QStringLiteral("The desktop picture couldn't be set."));
        QCOMPARE(workspace->sets.size(), 1);
        QCOMPARE(savedRecord().placements.keys(), QStringList{A});
        QCOMPARE(shown(*displays, 0), file("new.heic"));
        QCOMPARE(shown(*displays, 2), file("old.heic"));
        // B had no picture before, and the failed set mustn't leave the new one showing through an
        // override.
        QVERIFY(!displays->all().at(1).wallpaper);
    }

    void setOnNoConnectedDisplay()
    {
        workspace->screenList = {screen(A)};
        const auto displays = make();
        auto outcome = awaitTask(displays->setWallpaper(file("new.heic"), {B}, placement("/pictures/new.heic")));
        // Finding no screen to set is not an error; the answer is an empty list.
        QVERIFY(outcome.value && outcome.value->isEmpty());
        QVERIFY(workspace->sets.isEmpty());
        // The record is written even though nothing was set. The check is needed because
        // savedRecord() would give the same default record for a missing file.
        QVERIFY(QFileInfo::exists(placementsPath()));
        QCOMPARE(savedRecord(), PlacementFile());
        // The settle task looks once, finds nothing pending and ends.
        QCOMPARE(refreshesDuring(250ms), 0);
        QCOMPARE(clock->sleeperCount(), 0);
    }

    void settling_data()
    {
        QTest::addColumn<bool>("reports");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("the desktop reports the picture at once") << true << 0;
        // While the desktop lags, a refresh is made every 250 ms for 3 s, which makes 12.
        QTest::newRow("the desktop never reports it") << false << 12;
    }
    void settling()
    {
        QFETCH(bool, reports);
        QFETCH(int, refreshes);
        workspace->screenList = {screen(A)};
        workspace->pictures.insert(A, file("old.heic"));
        workspace->reportsSets = reports;
        const auto displays = make();
        const Placement p = placement("/pictures/new.heic");
        auto outcome = awaitTask(displays->setWallpaper(file("new.heic"), {A}, p));
        QVERIFY(outcome.value);
        // Visible at once, through the override while the desktop lags.
        QCOMPARE(shown(*displays, 0), file("new.heic"));
        QVERIFY(displays->placement(displays->all().front()) == p);

        // By 2750 ms eleven of the twelve passes are due, so the lagging case gives 11 here and 12
        // - 11 = 1 in the last 250 ms. If the desktop reports at once, both counts are 0.
        QCOMPARE(refreshesDuring(2750ms), std::min(refreshes, 11));
        QCOMPARE(shown(*displays, 0), file("new.heic"));
        QCOMPARE(refreshesDuring(250ms), refreshes - std::min(refreshes, 11));
        // From 3.0 s on, what the desktop reports.
        QCOMPARE(shown(*displays, 0), reports ? file("new.heic") : file("old.heic"));
        // The settle task has ended by itself: no more refreshes, and nothing is left sleeping on
        // the clock.
        QCOMPARE(refreshesDuring(5s), 0);
        QCOMPARE(clock->sleeperCount(), 0);
    }

    void aNewSetRestartsTheSettleCount()
    {
        workspace->screenList = {screen(A)};
        workspace->reportsSets = false;
        const auto displays = make();
        QVERIFY(awaitTask(displays->setWallpaper(file("one.heic"), {A}, placement("/pictures/one.heic"))).value);
        // Four passes at 250 ms each, which leaves the first task 8 of its 12. If it went on
        // beside the second, the next count would be 20 instead of 12.
        QCOMPARE(refreshesDuring(1000ms), 4);
        QVERIFY(awaitTask(displays->setWallpaper(file("two.heic"), {A}, placement("/pictures/two.heic"))).value);
        // Only the second task runs: 12 passes over 3 s from its start.
        QCOMPARE(refreshesDuring(3s), 12);
        QCOMPARE(refreshesDuring(3s), 0);
        // The fake never took over either picture, so once the override lapses the display has
        // none.
        QCOMPARE(shown(*displays, 0), QUrl());
    }

    // The desktop may show a picture before its set returns (here the first of two screens,
    // while the second waits): the display then answers the placement that set records,
    // never none, whoever reads it meanwhile.
    void aSetUnderWayAnswersItsPlacementOnceShown_data()
    {
        QTest::addColumn<bool>("move"); // false: a new picture; true: a file replaced by its new version
        QTest::newRow("setting a picture") << false;
        QTest::newRow("moving to a file's new version") << true;
    }
    void aSetUnderWayAnswersItsPlacementOnceShown()
    {
        QFETCH(bool, move);
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080))};
        workspace->pictures.insert(A, file("old.heic"));
        workspace->pictures.insert(B, file("old.heic"));
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/old.heic", 7));
        record.placements.insert(B, placement("/pictures/old.heic", 7));
        writeFile(placementsPath(), record.encode());
        // Each set takes a second on the manual clock. That opens a gap in which A already shows
        // the new picture while B is still waiting.
        workspace->setDelay = 1s;
        const auto displays = make();

        // A move keeps the placement as it was, with setAt 7 and pack "dunes", and changes only
        // the path. A new set brings a placement of its own, with 42 and "tides", so the two cases
        // can't be confused.
        Placement expected = placement("/pictures/old.heic", 7);
        expected.path = "/pictures/new.heic";
        if (!move)
            expected = placement("/pictures/new.heic", 42, "tides");
        // The test has to look at the displays midway, so it can't await the task to its end. The
        // task is spawned, and its result lands in an outcome shared between the two.
        auto outcome = std::make_shared<Outcome<bool>>();
        if (move) {
            Platform::spawn(detail::collect(displays->replaceFile("/pictures/old.heic", "/pictures/new.heic"), outcome));
        } else {
            // What the coroutine needs is passed as parameters, since these are kept in its frame.
            // Captures would live in the lambda object, which is gone at the end of this block
            // while the task still runs.
            auto setting = [](Displays &d, QStringList ids, Placement p) -> QCoro::Task<bool> {
                const QStringList set = co_await d.setWallpaper(file("new.heic"), std::move(ids), std::move(p));
                co_return set.size() == 2;
            };
            Platform::spawn(detail::collect(setting(*displays, QStringList{A, B}, expected), outcome));
        }
        // Time may move only once the first set is asleep on the clock; advancing earlier would
        // wake nobody.
        QVERIFY(QTest::qWaitFor([&] { return clock->sleeperCount() == 1; }));
        clock->advance(1s);
        // One set done and one sleeper means that A has its picture and B's set is under way.
        QVERIFY(QTest::qWaitFor([&] { return workspace->sets.size() == 1 && clock->sleeperCount() == 1; }));

        displays->refresh();
        QCOMPARE(shown(*displays, 0), file("new.heic"));
        // A already answers the coming placement although the file on disk still holds the old
        // record, as checked below. Going by the saved record alone, A would answer none, because
        // its path no longer matches.
        QVERIFY(displays->placement(displays->all().at(0)) == expected);
        QVERIFY(displays->placement(displays->all().at(1)) == record.placements.value(B));
        QCOMPARE(savedRecord(), record);

        clock->advance(1s);
        QVERIFY(QTest::qWaitFor([&] { return outcome->finished; }));
        QVERIFY2(outcome->value && *outcome->value, qPrintable(outcome->errorText()));
        for (int index : {0, 1})
            QVERIFY(displays->placement(displays->all().at(index)) == expected);
        QCOMPARE(savedRecord().placements.value(A), expected);
        QCOMPARE(savedRecord().placements.value(B), expected);
    }

    // A set that fails leaves no placement behind for a picture the display shows later.
    void aFailedSetLeavesNoPlacementUnderWay()
    {
        workspace->screenList = {screen(A)};
        workspace->pictures.insert(A, file("old.heic"));
        workspace->failing.insert(A);
        const auto displays = make();
        // The path tried here is the one shown later, so a placement left over from the failed set
        // would match it and be answered wrongly.
        auto outcome = awaitTask(displays->setWallpaper(file("new.heic"), {A}, placement("/pictures/new.heic")));
        QVERIFY(outcome.finished && outcome.error);
        workspace->pictures.insert(A, file("new.heic")); // the user picks the same file elsewhere
        displays->refresh();
        QVERIFY(!displays->placement(displays->all().at(0)));
    }

    void unplacedWallpaper()
    {
        workspace->screenList = {screen(A)};
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/placed.heic"));
        record.applied = {"/pictures/placed.heic"};
        writeFile(placementsPath(), record.encode());
        const auto displays = make();
        const QDateTime written = QFileInfo(placementsPath()).lastModified();

        // B isn't connected: the call ends without an error, answers false and leaves the record
        // file untouched.
        auto missing = awaitTask(displays->setUnplacedWallpaper(file("plain.jpg"), B));
        QVERIFY(missing.value);
        QVERIFY(!*missing.value);
        QCOMPARE(QFileInfo(placementsPath()).lastModified(), written);

        // The fake no longer reports what was set, so plain.jpg can only be showing through the
        // override.
        workspace->reportsSets = false;
        auto set = awaitTask(displays->setUnplacedWallpaper(file("plain.jpg"), A));
        QVERIFY(set.value && *set.value);
        QCOMPARE(shown(*displays, 0), file("plain.jpg"));
        QVERIFY(!displays->placement(displays->all().front()));
        // The display's placement is dropped because the picture is now a plain one, but the
        // applied paths stay, and with them the protection of the earlier file.
        QVERIFY(savedRecord().placements.isEmpty());
        QCOMPARE(savedRecord().applied, record.applied);
    }

    void unplacedWallpaperFailing()
    {
        workspace->screenList = {screen(A)};
        workspace->failing.insert(A);
        PlacementFile record;
        record.placements.insert(A, placement("/pictures/placed.heic"));
        writeFile(placementsPath(), record.encode());
        const auto displays = make();
        auto outcome = awaitTask(displays->setUnplacedWallpaper(file("plain.jpg"), A));
        QVERIFY(outcome.errorAs<Platform::DesktopPictureError>());
        // The placement is given up only after a successful set; on failure the display still
        // shows the old picture and the record must go on saying so.
        QCOMPARE(savedRecord(), record);
    }

    void recordPlacement()
    {
        workspace->screenList = {screen(A)};
        const auto displays = make();
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // A setAt of 0 asks for the present time in milliseconds, in contrast to setWallpaper,
        // which keeps the caller's 42.
        displays->recordPlacement(placement("/pictures/focus.heic", 0), A);
        // The upper bound leaves room for one millisecond beyond the time read after the call.
        const qint64 after = QDateTime::currentMSecsSinceEpoch() + 1;
        const Placement stored = savedRecord().placements.value(A);
        QVERIFY(stored.setAt >= before && stored.setAt <= after);
        QCOMPARE(stored.path, QStringLiteral("/pictures/focus.heic"));
        QVERIFY(savedRecord().applied.contains("/pictures/focus.heic"));
        // Only the record changes; the desktop itself isn't asked to show anything.
        QVERIFY(workspace->sets.isEmpty());

        QSignalSpy record(displays.get(), &Displays::fileChanged);
        displays->recordPlacement(std::nullopt, B); // no record there
        QCOMPARE(savedRecord().placements.keys(), QStringList{A});
        displays->recordPlacement(std::nullopt, A);
        QVERIFY(savedRecord().placements.isEmpty());
        // Removing a placement doesn't take its path out of the applied set.
        QVERIFY(savedRecord().applied.contains("/pictures/focus.heic"));
        QCOMPARE(record.count(), 2); // told of each change, even the one that changed nothing
    }

    void replaceFile_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("shows"); // empty: no picture
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("recorded"); // empty: no record left
        QTest::addColumn<int>("sets");
        // "result" is false only when a set fails. "recorded" is the path that A's placement has
        // afterwards, and "sets" counts the sets the workspace carried out, so a failed one
        // doesn't show there.
        QTest::newRow("shows the old file") << true << "/w/old.heic" << false << true << "/w/new.heic" << 1;
        QTest::newRow("already shows the new file") << true << "/w/new.heic" << false << true << "/w/new.heic" << 0;
        // The placement no longer describes what the display shows, so it is dropped and the
        // user's picture is left alone. This still counts as success, and so does the next row,
        // where nothing is shown.
        QTest::newRow("the user chose another picture") << true << "/w/mine.jpg" << false << true << QString() << 0;
        QTest::newRow("shows nothing") << true << QString() << false << true << QString() << 0;
        // A disconnected screen can't be set or asked what it shows, so its record is simply moved
        // to the new path.
        QTest::newRow("disconnected") << false << QString() << false << true << "/w/new.heic" << 0;
        QTest::newRow("the set fails") << true << "/w/old.heic" << true << false << "/w/old.heic" << 0;
    }
    void replaceFile()
    {
        QFETCH(bool, connected);
        QFETCH(QString, shows);
        QFETCH(bool, fails);
        QFETCH(bool, result);
        QFETCH(QString, recorded);
        QFETCH(int, sets);
        if (connected)
            workspace->screenList = {screen(A)};
        if (!shows.isEmpty())
            workspace->pictures.insert(A, QUrl::fromLocalFile(shows));
        if (fails)
            workspace->failing.insert(A);
        PlacementFile record;
        record.placements.insert(A, placement("/w/old.heic", 77));
        // A record for another file on a screen that isn't connected; replaceFile must leave it
        // exactly as it is.
        record.placements.insert(C, placement("/w/unrelated.heic", 5));
        record.applied = {"/w/old.heic", "/w/unrelated.heic"};
        writeFile(placementsPath(), record.encode());
        const auto displays = make();

        auto outcome = awaitTask(displays->replaceFile("/w/old.heic", "/w/new.heic"));
        // Even when the set fails the task ends with a value, false, and not with an error.
        QVERIFY2(outcome.value, qPrintable(outcome.errorText()));
        QCOMPARE(*outcome.value, result);
        QCOMPARE(workspace->sets.size(), sets);
        const PlacementFile saved = savedRecord();
        QCOMPARE(saved.placements.value(C), record.placements.value(C));
        QCOMPARE(saved.placements.contains(A), !recorded.isEmpty());
        if (!recorded.isEmpty()) {
            QCOMPARE(saved.placements.value(A).path, recorded);
            // The time of setting survives the move, so a release written for 77 still matches the
            // placement.
            QCOMPARE(saved.placements.value(A).setAt, qint64(77));
        }
        // The old path stays among the applied ones in every row; the new path joins it only where
        // the placement has moved.
        QVERIFY(saved.applied.contains("/w/old.heic"));
        QCOMPARE(saved.applied.contains("/w/new.heic"), recorded == "/w/new.heic");
    }

    void replaceFileMovesUnrecordedScreensToo()
    {
        workspace->screenList = {screen(A), screen(B, QRect(1920, 0, 1920, 1080))};
        workspace->pictures.insert(A, QUrl::fromLocalFile("/w/other.heic"));
        // B shows the old file without having a placement, and must move all the same, while A
        // with another picture is left alone.
        workspace->pictures.insert(B, QUrl::fromLocalFile("/w/old.heic"));
        workspace->reportsSets = false;
        const auto displays = make();
        auto outcome = awaitTask(displays->replaceFile("/w/old.heic", "/w/new.heic"));
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE(workspace->sets.size(), 1);
        QCOMPARE(workspace->sets.front().first, B);
        // Moving a screen that had no placement doesn't invent one, but the new path still counts
        // as applied.
        QVERIFY(savedRecord().placements.isEmpty());
        QCOMPARE(savedRecord().applied, QSet<QString>{"/w/new.heic"});
        QCOMPARE(shown(*displays, 1), QUrl::fromLocalFile("/w/new.heic")); // the override
    }

    void useOnAllSpacesIsWrittenAndToldEveryTime()
    {
        workspace->screenList = {screen(A)};
        const auto displays = make();
        QSignalSpy record(displays.get(), &Displays::fileChanged);
        // True is already the default, yet the value is written and told; setting the same value
        // is not skipped.
        displays->setUseOnAllSpaces(true);
        QCOMPARE(record.count(), 1);
        QVERIFY(QFileInfo::exists(placementsPath()));
        QVERIFY(savedRecord().useOnAllSpaces);
        displays->setUseOnAllSpaces(false);
        QCOMPARE(record.count(), 2);
        QVERIFY(!savedRecord().useOnAllSpaces);
        QCOMPARE(refreshesDuring(1s), 0); // no refresh, no settle
    }

    void anUnreadableRecordIsReplacedByTheNextSave()
    {
        workspace->screenList = {screen(A)};
        // JSON cut off in the middle, as the file must fail to decode and not merely be empty.
        writeFile(placementsPath(), "{\"placements\": 12");
        LogCapture log;
        const auto displays = make();
        QCOMPARE(displays->file(), PlacementFile());
        displays->refresh();
        displays->recordPlacement(placement("/w/a.heic"), A);
        QCOMPARE(savedRecord().placements.keys(), QStringList{A});
        // Read on every refresh, told once, and kept beside the new record.
        QCOMPARE(log.lines().count(QLatin1String(lcSpaces().categoryName()) + " The placement record couldn't be read; starting anew"), 1);
        // The unreadable bytes are kept word for word under a name of their own when the new
        // record is saved.
        QFile aside(placementsPath() + ".unreadable");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), QByteArray("{\"placements\": 12"));
    }

    void aFailedWriteIsLogged()
    {
        workspace->screenList = {screen(A)};
        const auto displays = make();
        LogCapture log;
        {
            // A full disk: the atomic replace can't succeed.
            FilesCannotGrow full;
            // The limit on file growth holds within this block only, so the failure falls on this
            // one save.
            displays->setUseOnAllSpaces(false);
        }
        QVERIFY2(log.all().contains("Couldn't save placements.json"), qPrintable(log.all()));
        QVERIFY(!displays->useOnAllSpaces()); // the change stays in memory until the next refresh
        // The refresh reads the disk again. The failed save left no record there, so the default
        // of true returns.
        displays->refresh();
        QVERIFY(displays->useOnAllSpaces());
    }
};

// The class with Q_OBJECT is declared in this .cpp, so the moc output has to be included at its
// end for the slots to be found and the file to link.
PELMORA_TEST_MAIN_CORE(DisplaysTest)
#include "tst_Displays.moc"
