/*
 * Drives a HelperDelegate through desktop changes and time, with a fake workspace in place of the
 * desktop and a manual clock in place of real time. A test writes placement and release records to
 * disk, sets what each display reports, starts the helper, then moves the clock or signals a
 * desktop change. It judges the outcome by the attempts the workspace recorded, the helper's own
 * state and the files left behind. The expected times rest on one rhythm: passes at 0, 0.6 and 2.0
 * s after a start or change, and a watch tick each 1.5 s. Clock, workspace and helper are built in
 * that order and taken down in reverse.
 */
#include "PelmoraHelper/HelperDelegate.h"
#include "Platform/Async.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/desktop/DesktopPictures.h"
#include "support/ClientTestSupport.h"
#include "support/FileFaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QImage>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>


using namespace std::chrono_literals;
using Platform::Screen;

namespace {

// A and B are displays in the fake workspace. C is not on screen and serves as an entry that was
// already in the release record.
const QString A = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
const QString B = QStringLiteral("BBBBBBBB-0000-0000-0000-000000000002");
const QString C = QStringLiteral("CCCCCCCC-0000-0000-0000-000000000003");
// Stand for pictures another program put up. They have no file scheme, so they can't equal a
// placement's URL, and they differ so that a test can replace one with the other.
const QUrl foreign1(QStringLiteral("x-root-pixmap:0x00400001"));
const QUrl foreign2(QStringLiteral("x-root-pixmap:0x00600001"));

// Gives a message in the form the captured log lines have, category first, so that whole lines can
// be counted instead of fragments.
QString helperLine(const char *message)
{
    return QLatin1String(lcHelper().categoryName()) + QLatin1Char(' ') + QLatin1String(message);
}

// Every set attempt with the time it came, failed or not.
class RecordingWorkspace final : public Platform::Workspace
{
    Q_OBJECT
public:
    struct Attempt {
        qint64 atMs;
        QString id;
        QString path;
    };

    // What the desktop consists of and shows. Tests change these while the helper runs, and the
    // helper learns of it at its next pass or tick.
    QList<Screen> screenList;
    QMap<QString, QUrl> pictures;
    // Displays whose set throws. The attempt is recorded first, so a failing display still shows
    // when each pass tried it.
    QSet<QString> failing;
    // When false, a successful set leaves `pictures` as it was, so the display goes on reporting
    // what the test put there.
    bool reportsSets = true;
    QList<Attempt> attempts;
    // Runs at the start of each set, before the picture is decoded.
    std::function<void(const QString &path)> beforeSet;
    bool decodes = false;  // each set decodes its picture as the desktops do
    QList<QRgb> decoded;   // the centre pixel of each decoded picture

    QList<Screen> screens() override { return screenList; }
    // Gives no URL both for a display without a UUID and for one whose picture was removed from
    // the map, which is how a test makes a picture "gone".
    std::optional<QUrl> desktopImageURL(const Screen &screen) override
    {
        if (!screen.displayUUID || !pictures.contains(*screen.displayUUID))
            return std::nullopt;
        return pictures.value(*screen.displayUUID);
    }
    // Works in a fixed order: record the attempt, run the hook, decode, fail if asked, and only
    // then report the new picture. A set that throws therefore leaves the reported picture
    // unchanged.
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override
    {
        const QString id = screen.displayUUID.value_or(QString());
        Attempt attempt;
        // The time comes from the shared clock, which is the manual one here, so it moves only
        // when a test advances it and attempts can be compared to the exact millisecond.
        attempt.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(Platform::Clock::shared().now()).count();
        attempt.id = id;
        attempt.path = url.toLocalFile();
        attempts.append(attempt);
        if (beforeSet)
            beforeSet(attempt.path);
        if (decodes) {
            QString error;
            // Decoding comes after the hook, so a file swapped by the hook is already in place
            // when the picture is read.
            const QImage image = Platform::decodePicture(attempt.path, &error);
            if (image.isNull())
                throw Platform::DesktopPictureError(Platform::DesktopPictureError::Kind::unreadable, error);
            decoded.append(image.pixel(image.width() / 2, image.height() / 2));
        }
        if (failing.contains(id))
            throw Platform::DesktopPictureError(Platform::DesktopPictureError::Kind::displayServer,
                                                QStringLiteral("The desktop picture couldn't be set."));
        if (reportsSets)
            pictures.insert(id, url);
        co_return;
    }

    // Times are returned as strings so that they compare directly with a string list. An empty
    // list means the display wasn't tried, and two attempts at the same moment appear as two equal
    // entries.
    QStringList attemptsOn(const QString &id) const
    {
        QStringList times;
        for (const Attempt &attempt : attempts) {
            if (attempt.id == id)
                times << QString::number(attempt.atMs);
        }
        return times;
    }
};

// Builds a 1920x1080 display at the given x. The one at x = 0 is the primary, and passing no id
// gives a display that can't be matched to a placement.
Screen screen(const std::optional<QString> &id, int x)
{
    Screen s;
    s.displayUUID = id;
    s.name = id.value_or(QStringLiteral("anonymous"));
    s.frame = QRect(x, 0, 1920, 1080);
    s.isPrimary = x == 0;
    return s;
}

} // namespace

class HelperDelegateTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Platform::ManualClock> clock;
    // The helper is built on a reference to this workspace, so the workspace has to outlive it.
    // The order of these members and the order in cleanup() both see to that.
    std::unique_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<HelperDelegate> helper;
    // The record paths derive from this id. Change it through useAppID(), which brings `folder`
    // and `wallpapers` along.
    QString appID = HelperDelegate::defaultAppID();
    QString folder;     // the record folder
    QString wallpapers; // its "Wallpapers"

    QString picture(const QString &name) const { return wallpapers + QLatin1Char('/') + name; }
    QUrl pictureURL(const QString &name) const { return QUrl::fromLocalFile(picture(name)); }
    QString releasedPath() const { return releasedURL(appID).toLocalFile(); }

    // Only the path and time matter to these tests. `setAt` identifies a placement in the results:
    // one made with 1000 on A appears as {A: 1000} in seen() and in the release record.
    static Placement placement(const QString &path, qint64 setAt)
    {
        Placement p;
        p.pack = QStringLiteral("tides");
        p.colourway = QStringLiteral("sea-glass");
        p.edition = QStringLiteral("light");
        p.path = path;
        p.setAt = setAt;
        return p;
    }
    // Replaces the whole record, so a display left out of the map loses its placement. The helper
    // isn't told, and a test that writes while it runs follows up with changeSpace().
    void writePlacements(const QMap<QString, Placement> &placements, bool useOnAllSpaces = true)
    {
        PlacementFile file;
        file.useOnAllSpaces = useOnAllSpaces;
        file.placements = placements;
        for (const Placement &p : placements)
            file.applied.insert(p.path);
        QVERIFY(Platform::Files::writeAtomically(placementsURL(appID).toLocalFile(), file.encode()));
    }
    static void writeBytes(const QString &path, const QByteArray &bytes)
    {
        // On failure QVERIFY returns without a value, so a function that uses it has to return
        // void.
        QVERIFY(Platform::Files::writeAtomically(path, bytes));
    }
    // A file that is missing or can't be opened reads as empty, so callers that care about the
    // difference check for existence separately.
    static QByteArray bytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Tells three states apart: no file gives nullopt, a decodable file gives its entries, and a
    // file that doesn't decode gives a marker entry.
    std::optional<QMap<QString, qint64>> released() const
    {
        if (!QFileInfo::exists(releasedPath()))
            return std::nullopt;
        const auto record = ReleasedFile::decode(bytes(releasedPath()));
        // The marker can't match an expected map, so a broken record fails a comparison with a
        // readable value instead of passing as absent.
        if (!record)
            return QMap<QString, qint64>{{QStringLiteral("undecodable"), -1}};
        return record->released;
    }
    void start()
    {
        helper = std::make_unique<HelperDelegate>(*workspace, appID);
        helper->start();
        // Lets the pass that belongs to the start finish while the clock still stands, which is
        // why first attempts carry the time 0.
        drainEvents();
    }
    void advance(std::chrono::milliseconds duration) { clock->advance(duration); }
    void changeSpace() { emit workspace->activeSpaceChanged(); }
    // The record folder of `id`, emptied, with these pictures in its "Wallpapers".
    void useAppID(const QString &id, const QStringList &pictures)
    {
        // The id has to be set first, because both paths below are derived from it.
        appID = id;
        folder = QFileInfo(placementsURL(appID).toLocalFile()).path();
        wallpapers = wallpapersURL(appID).toLocalFile();
        // Removes what an earlier test left in the record folder, its Wallpapers folder included,
        // so that one is created anew below.
        QDir(folder).removeRecursively();
        QVERIFY(Platform::Files::ensureDirectory(wallpapers));
        for (const QString &name : pictures)
            writeBytes(picture(name), "picture");
    }

private slots:
    void init()
    {
        clock = std::make_unique<Platform::ManualClock>();
        // Installed before the workspace and helper exist, so that what they time runs on the
        // manual clock from the beginning.
        Platform::Clock::setShared(clock.get());
        workspace = std::make_unique<RecordingWorkspace>();
        // The display without an id stands between A and B, so a pass has to get past it to reach
        // B. No test places a picture on it, and an attempt there would upset the checks on the
        // full attempt list.
        workspace->screenList = {screen(A, 0), screen(std::nullopt, 1920), screen(B, 3840)};
        useAppID(HelperDelegate::defaultAppID(), {"a.heic", "b.heic", "c.heic"});
    }
    void cleanup()
    {
        // The helper goes first, while its workspace is still there, and events it left pending
        // are delivered before the workspace goes too.
        helper.reset();
        drainEvents();
        workspace.reset();
        // One test makes the record folder its working directory. Leaving it keeps later relative
        // paths from depending on that test.
        QDir::setCurrent(QDir::homePath());
        appID = HelperDelegate::defaultAppID();
        // The shared pointer is cleared before the clock is destroyed, so it doesn't point at a
        // freed object.
        Platform::Clock::setShared(nullptr);
        clock.reset();
    }

    // Four seconds cover the passes at 0, 0.6 and 2.0 s and at least two watch ticks, so both the
    // start and the desktop change run their full course.
    void nothingRecordedSetsAndWritesNothing()
    {
        start();
        advance(4s);
        changeSpace();
        advance(4s);
        QVERIFY(workspace->attempts.isEmpty());
        // Only files are listed, because the Wallpapers folder itself is expected to be there.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // The foreign picture on A and the broken release record would each call for action if the
    // setting were on. With it off, the record is neither set aside nor renewed.
    void useOnAllSpacesOffTouchesNothing()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}, {B, placement(picture("b.heic"), 2000)}}, false);
        workspace->pictures.insert(A, foreign1);
        writeBytes(releasedPath(), "{not json");
        start();
        advance(4s);
        changeSpace();
        advance(4s);
        QVERIFY(workspace->attempts.isEmpty());
        QCOMPARE(bytes(releasedPath()), QByteArray("{not json"));
        QVERIFY(!QFileInfo::exists(releasedPath() + ".unreadable"));
    }

    void onlyPicturesInsideTheWallpapersFolderAreSet_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isSet");
        const QString home = QFileInfo(folder).path() + QLatin1Char('/');
        const QString appFolder = QFileInfo(folder).fileName() + QLatin1Char('/');
        QTest::newRow("inside") << home + appFolder + "Wallpapers/a.heic" << true;
        QTest::newRow("sub-folder") << home + appFolder + "Wallpapers/old/a.heic" << true;
        // Resolves to Wallpapers/a.heic, so a path isn't refused merely for containing "..".
        QTest::newRow(".. back into the folder") << home + appFolder + "WallpapersX/../Wallpapers/a.heic" << true;
        // This path begins with the same characters as the Wallpapers path, so a plain text prefix
        // check would wrongly accept it.
        QTest::newRow("sibling with a longer name") << home + appFolder + "WallpapersX/a.heic" << false;
        QTest::newRow(".. out into the sibling") << home + appFolder + "Wallpapers/../WallpapersX/a.heic" << false;
        QTest::newRow("the folder itself") << home + appFolder + "Wallpapers" << false;
        QTest::newRow("relative") << "Wallpapers/a.heic" << false;
        QTest::newRow("elsewhere") << home + "a.heic" << false;
        QTest::newRow("missing file") << home + appFolder + "Wallpapers/gone.heic" << false;
        // The body's links: "out.heic" -> the file beside the record folder, "in.heic" ->
        // "a.heic" beside it, "linked" -> the sibling folder "WallpapersX".
        QTest::newRow("link to a file outside") << home + appFolder + "Wallpapers/out.heic" << false;
        QTest::newRow("link to a file inside") << home + appFolder + "Wallpapers/in.heic" << true;
        QTest::newRow("linked folder leading outside") << home + appFolder + "Wallpapers/linked/a.heic" << false;
        // Cleaned as text, this would be Wallpapers/a.heic. Followed on disk, "linked" leads to
        // WallpapersX and ".." from there to the record folder, whose a.heic lies outside
        // Wallpapers.
        QTest::newRow(".. after a linked folder") << home + appFolder + "Wallpapers/linked/../a.heic" << false;
        QTest::newRow("../.. out of the record folder") << home + appFolder + "Wallpapers/../../a.heic" << false;
    }
    void onlyPicturesInsideTheWallpapersFolderAreSet()
    {
        QFETCH(QString, path);
        QFETCH(bool, isSet);
        // Every named file exists except the missing one, so only the folder decides.
        for (const QString &file : {folder + "/WallpapersX/a.heic", picture("old/a.heic"), QFileInfo(folder).path() + "/a.heic",
                                    folder + "/a.heic"})
            writeBytes(file, "picture");
        QVERIFY(QFile::link(QFileInfo(folder).path() + "/a.heic", picture("out.heic")));
        // A relative link target is resolved from the link's own folder, so this leads to
        // Wallpapers/a.heic whatever the working directory is.
        QVERIFY(QFile::link("a.heic", picture("in.heic")));
        QVERIFY(QFile::link(folder + "/WallpapersX", picture("linked")));
        QDir::setCurrent(folder); // where the relative path would name a real file
        writePlacements({{A, placement(path, 1000)}});
        start();
        advance(3s);
        if (isSet) {
            // Three seconds include the later passes too. A single entry shows they left the
            // display alone once it reported the placed picture.
            QCOMPARE(workspace->attemptsOn(A), QStringList{"0"});
            QCOMPARE(workspace->attempts.first().path, path); // as recorded, not cleaned
            QCOMPARE(helper->seen().value(A), 1000);
        } else {
            QVERIFY(workspace->attempts.isEmpty());
            QVERIFY(!helper->seen().contains(A));
        }
    }

    // The picture is opened once, beneath the folder, and that open file is decoded: a
    // link swapped in after the helper looked is never followed.
    void aLinkSwappedInAfterTheOpenIsNotFollowed()
    {
        const QString outside = QFileInfo(folder).path() + "/outside.png";
        QImage inside(QSize(8, 8), QImage::Format_RGB32);
        inside.fill(Qt::blue);
        QVERIFY(inside.save(picture("a.png")));
        QImage elsewhere(QSize(8, 8), QImage::Format_RGB32);
        elsewhere.fill(Qt::red);
        QVERIFY(elsewhere.save(outside));
        workspace->decodes = true;
        // Runs between the helper's check and the decoding, the moment at which a path opened a
        // second time would lead to the red picture.
        workspace->beforeSet = [&](const QString &path) {
            QFile::remove(path);
            QVERIFY(QFile::link(outside, path));
        };
        writePlacements({{A, placement(picture("a.png"), 1000)}});
        start();
        QCOMPARE(workspace->attemptsOn(A), QStringList{"0"});
        // Blue is the content of the file that was there when the helper opened it; red would mean
        // the link had been followed.
        QCOMPARE(workspace->decoded, QList<QRgb>{QColor(Qt::blue).rgb()});
        // The link now in place leads out: later passes set nothing.
        workspace->beforeSet = nullptr;
        // While A reports its placed picture a pass has no reason to set it. Removing the entry
        // makes the next pass consider the path again, and so meet the link.
        workspace->pictures.remove(A);
        changeSpace();
        drainEvents();
        // The clock hasn't moved, so another attempt would show as a second "0".
        QCOMPARE(workspace->attemptsOn(A), QStringList{"0"});
    }

    // A FIFO is no picture: refused at the open, without waiting for a writer.
    void aFIFOIsNeverSet()
    {
        QCOMPARE(::mkfifo(QFile::encodeName(picture("fifo.heic")).constData(), 0600), 0);
        workspace->decodes = true;
        writePlacements({{A, placement(picture("fifo.heic"), 1000)}, {B, placement(picture("b.heic"), 1000)}});
        // B already shows its picture, so it enters seen() without a set, and the attempt list can
        // stay empty while still proving that B was reached.
        workspace->pictures.insert(B, pictureURL("b.heic"));
        start();
        QVERIFY(workspace->attempts.isEmpty());
        QVERIFY(!helper->seen().contains(A));
        QCOMPARE(helper->seen().value(B), 1000); // the pass went on to the next display
    }

    // The folder counts by where it leads, not by the path that names it.
    void aWallpapersFolderThatIsALinkCountsWhereItLeads_data()
    {
        QTest::addColumn<QString>("name"); // under the record folder's parent
        QTest::addColumn<bool>("isSet");
        QTest::newRow("through the link") << "/" + QFileInfo(folder).fileName() + "/Wallpapers/a.heic" << true;
        QTest::newRow("by the folder it leads to") << "/Pictures/a.heic" << true;
        QTest::newRow("beside the folder it leads to") << "/a.heic" << false;
    }
    void aWallpapersFolderThatIsALinkCountsWhereItLeads()
    {
        QFETCH(QString, name);
        QFETCH(bool, isSet);
        const QString home = QFileInfo(folder).path();
        // The real folder has to go first, because the link takes over its name.
        QVERIFY(QDir(wallpapers).removeRecursively());
        writeBytes(home + "/Pictures/a.heic", "picture");
        writeBytes(home + "/a.heic", "picture");
        QVERIFY(QFile::link(home + "/Pictures", wallpapers));
        writePlacements({{A, placement(home + name, 1000)}});
        start();
        advance(3s);
        QCOMPARE(workspace->attemptsOn(A), isSet ? QStringList{"0"} : QStringList());
    }

    void unreadableReleasedRecordIsKeptAsideAndRenewed_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("kind"); // as placeUnreadable takes it
        QTest::newRow("not JSON") << QByteArray("{\"released\": {") << "bytes";
        // Valid JSON isn't enough: without "released" the record counts as unreadable, as it does
        // with a time that is no whole number in the next row.
        QTest::newRow("empty object") << QByteArray("{}") << "bytes";
        QTest::newRow("fraction") << QByteArray(R"({"released":{"X":1.5}})") << "bytes";
        QTest::newRow("empty file") << QByteArray() << "bytes";
        QTest::newRow("folder in its place") << QByteArray() << "folder";
        QTest::newRow("no read permission") << QByteArray(R"({"released":{}})") << "no permission";
    }
    void unreadableReleasedRecordIsKeptAsideAndRenewed()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, kind);
        if (kind == "no permission" && geteuid() == 0)
            QSKIP("root reads a file of mode 000; the folder row covers a file that can't be opened");
        writePlacements({{A, placement(picture("a.heic"), 1000)}, {B, placement(picture("b.heic"), 2000)}});
        placeUnreadable(releasedPath(), kind, contents);
        // Occupies the first name for a copy set aside, so that this run has to choose another.
        writeBytes(releasedPath() + ".unreadable", "an older copy");
        LogCapture log;
        start();
        QVERIFY(workspace->attempts.isEmpty());
        // Which placements had been released can no longer be known, so the new record lists each
        // current one with its own time. That keeps the helper from painting over a picture the
        // user chose.
        QCOMPARE(released(), (QMap<QString, qint64>{{A, 1000}, {B, 2000}}));
        // An older copy set aside before stays; this one takes the next free name.
        QCOMPARE(bytes(releasedPath() + ".unreadable"), QByteArray("an older copy"));
        QVERIFY(keptAt(releasedPath() + ".unreadable-2", kind, contents));
        QVERIFY(!QFileInfo::exists(releasedPath() + ".new"));
        QCOMPARE(fileMode(releasedPath()), 0600);
        // The renewed record leaves both displays alone from then on.
        advance(3s);
        changeSpace();
        advance(3s);
        QVERIFY(workspace->attempts.isEmpty());
        // Counted after further passes and ticks: they read the renewed record and have nothing
        // more to report.
        QCOMPARE(log.lines().count(helperLine("The record of released placements couldn't be read; starting a new one")), 1);
    }

    void releasedRecordThatCannotBeSetAsideIsLeftAsItIs()
    {
        // Room for the record's name and "<name>.new", none for "<name>.unreadable".
        const QString data = QFileInfo(placementsURL(appID).toLocalFile()).path() + "/..";
        // The suffix with its slash is 25 characters, so the folder is 24 shorter than the longest
        // path and the name for the copy comes out one character too long. "/released.json.new"
        // has 18 and still fits.
        const QString deep = folderOfLength(QDir::cleanPath(data), longestPath - int(strlen("/released.json.unreadable")) + 1);
        // The id is the part of the path after the data folder and its slash, which makes `deep`
        // the record folder; the comparison below confirms it. The picture's name is short because
        // little length is left.
        useAppID(deep.mid(QDir::cleanPath(data).size() + 1), {"a"});
        QCOMPARE(releasedPath(), deep + "/released.json");
        writePlacements({{A, placement(picture("a"), 1000)}});
        writeBytes(releasedPath(), "{\"released\":");
        LogCapture log;
        start();
        advance(3s);
        changeSpace();
        advance(3s);
        // Nothing is applied while it is unknown which placements were released.
        QVERIFY(workspace->attempts.isEmpty());
        QCOMPARE(bytes(releasedPath()), QByteArray("{\"released\":"));
        QCOMPARE(QDir(deep).entryList(QDir::Files), (QStringList{"placements.json", "released.json"}));
        const QStringList lines = log.lines().filter("The record of released placements");
        QCOMPARE(lines.size(), 1);
        // The reason for the failure follows the colon, so only the beginning is compared.
        QVERIFY2(lines.first().startsWith(helperLine("The record of released placements couldn't be read nor set aside; leaving it as it is: ")),
                 qPrintable(lines.first()));
    }

    void unreadablePlacementRecordIsToldOnceAndLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated") << QByteArray("{\"useOnAllSpaces\":true,\"placements\":{\"A") << "bytes";
        QTest::newRow("garbage bytes") << QByteArray("\xde\xad\xbe\xef") << "bytes";
        QTest::newRow("wrong shape") << QByteArray(R"({"placements":[]})") << "bytes";
        QTest::newRow("folder in its place") << QByteArray() << "folder";
    }
    void unreadablePlacementRecordIsToldOnceAndLeftAlone()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, kind);
        const QString path = placementsURL(appID).toLocalFile();
        placeUnreadable(path, kind, contents);
        workspace->pictures.insert(A, foreign1);
        LogCapture log;
        start();
        advance(4s);
        changeSpace();
        advance(4s);
        QVERIFY(workspace->attempts.isEmpty());
        // The record stays unreadable through all the passes and ticks, yet it is reported once.
        QCOMPARE(log.lines().count(helperLine("The placement record couldn't be read; starting anew")), 1);
        // The application writes this record; the helper neither moves nor replaces it.
        if (kind == "folder")
            QCOMPARE(bytes(path + "/inside"), QByteArray("kept"));
        else
            QCOMPARE(bytes(path), contents);
        // Exactly two entries means no copy was set aside and no new file was begun. QDir sorts
        // without regard to case, which puts "placements.json" before "Wallpapers".
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"placements.json", "Wallpapers"}));
    }

    void displayShowingItsPictureSettlesOnTheFirstSettlePass()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}, {B, placement(picture("b.heic"), 2000)}});
        workspace->pictures.insert(A, pictureURL("a.heic"));
        start();
        QCOMPARE(workspace->attemptsOn(A), QStringList());
        QCOMPARE(workspace->attemptsOn(B), QStringList{"0"});
        // A counts as seen because it already shows its picture, B because its set succeeded.
        QCOMPARE(helper->seen(), (QMap<QString, qint64>{{A, 1000}, {B, 2000}}));
        // The pass at 0 s settles nothing, not even A, which needed no set. Settling begins with
        // the pass at 0.6 s.
        QVERIFY(helper->settled().isEmpty());
        advance(600ms);
        QCOMPARE(helper->settled(), (QSet<QString>{A, B}));
        // Settled displays are left alone by the 2.0 s pass even when they changed meanwhile.
        workspace->pictures.insert(A, pictureURL("c.heic"));
        advance(1400ms);
        QCOMPARE(workspace->attempts.size(), 1);
        // A new change starts a new cycle.
        changeSpace();
        QVERIFY(helper->settled().isEmpty());
        // The change at 2000 ms cleared the settled set, so A is examined again, found showing
        // c.heic and given its placed picture back.
        QCOMPARE(workspace->attemptsOn(A), QStringList{"2000"});
    }

    void failedSetIsLoggedAndTriedAgainBySettlePasses()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}});
        workspace->failing.insert(A);
        LogCapture log;
        start();
        QVERIFY(log.all().contains("Couldn't set the wallpaper on this Space: The desktop picture couldn't be set."));
        QVERIFY(!helper->seen().contains(A));
        advance(600ms);
        QVERIFY(!helper->settled().contains(A));
        workspace->failing.clear();
        advance(1400ms);
        // The sets at 0 and 600 ms fail. The failure is lifted before the pass at 2000 ms, which
        // succeeds and both records A as seen and settles it.
        QCOMPARE(workspace->attemptsOn(A), (QStringList{"0", "600", "2000"}));
        QCOMPARE(helper->seen().value(A), 1000);
        QVERIFY(helper->settled().contains(A));
    }

    void aNewerChangeSupersedesTheOlderOnesPasses()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}});
        workspace->failing.insert(A); // so that every pass tries, and shows in the attempts
        start();
        advance(5s);
        workspace->attempts.clear();
        changeSpace();
        advance(300ms);
        changeSpace();
        advance(5s);
        // The change at 5000 ms would have had passes at 5600 and 7000 as well. The one at 5300 ms
        // cancels those and brings its own at 5300, 5900 and 7300.
        QCOMPARE(workspace->attemptsOn(A), (QStringList{"5000", "5300", "5900", "7300"}));
    }

    void watchDecidesAReleaseOnTheSecondTickThatSeesTheSamePicture_data()
    {
        QTest::addColumn<QStringList>("steps"); // before each tick
        QTest::addColumn<bool>("setFails");
        QTest::addColumn<int>("releasedBy"); // the tick that writes the release; 0 for none
        QTest::newRow("replaced once") << QStringList{"foreign1", "-", "-"} << false << 2;
        // The second tick finds another picture than the first did, so the count starts again with
        // foreign2 and the third tick decides.
        QTest::newRow("replaced twice") << QStringList{"foreign1", "foreign2", "-", "-"} << false << 3;
        QTest::newRow("placed picture back") << QStringList{"foreign1", "placed", "-", "-"} << false << 0;
        // A display that reports no picture gives no evidence of a replacement, so the candidate
        // is dropped.
        QTest::newRow("picture gone") << QStringList{"foreign1", "none", "-", "-"} << false << 0;
        // The change's passes at once, 0.6 s and 2.0 s later each empty the candidates.
        QTest::newRow("desktop change between the ticks") << QStringList{"foreign1", "space", "-", "-", "-"} << false << 4;
        // A release needs the placed picture to have been seen on the display first. Here the set
        // fails, so the foreign picture doesn't count as a replacement.
        QTest::newRow("placed picture never seen") << QStringList{"foreign1", "-", "-", "-"} << true << 0;
    }
    void watchDecidesAReleaseOnTheSecondTickThatSeesTheSamePicture()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, setFails);
        QFETCH(int, releasedBy);
        writePlacements({{A, placement(picture("a.heic"), 1000)}, {B, placement(picture("b.heic"), 2000)}});
        workspace->pictures.insert(A, setFails ? foreign1 : pictureURL("a.heic"));
        // B shows its own picture throughout, so it must not turn up in the release record.
        workspace->pictures.insert(B, pictureURL("b.heic"));
        workspace->reportsSets = false; // a set never hides the user's picture here
        if (setFails)
            workspace->failing.insert(A);
        start();
        advance(2100ms); // past the settle passes of the start
        for (qsizetype tick = 1; tick <= steps.size(); ++tick) {
            const QString step = steps.at(tick - 1);
            if (step == "foreign1")
                workspace->pictures.insert(A, foreign1);
            else if (step == "foreign2")
                workspace->pictures.insert(A, foreign2);
            else if (step == "placed")
                workspace->pictures.insert(A, pictureURL("a.heic"));
            else if (step == "none")
                workspace->pictures.remove(A);
            else if (step == "space")
                changeSpace();
            advance(1500ms); // just past the tick
            // Checked after each tick, so a release that comes early fails just as one that comes
            // late.
            const bool expected = releasedBy != 0 && tick >= releasedBy;
            QCOMPARE(released().has_value(), expected);
            if (expected) {
                QCOMPARE(*released(), (QMap<QString, qint64>{{A, 1000}}));
                // Once released, the display is dropped from both the seen placements and the
                // candidates, so later ticks have nothing left to decide about it.
                QVERIFY(!helper->seen().contains(A));
                QVERIFY(helper->candidates().isEmpty());
            }
        }
        // A released display is no longer set, though the user's picture shows there.
        if (releasedBy != 0) {
            workspace->attempts.clear();
            changeSpace();
            advance(3s);
            QCOMPARE(workspace->attemptsOn(A), QStringList());
        }
    }

    void releaseWaitsUnsavedWhileTheRecordCannotBeWritten()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}});
        workspace->pictures.insert(A, pictureURL("a.heic"));
        start();
        advance(2100ms);
        workspace->pictures.insert(A, foreign1);
        {
            // Holds for this block only: record writes fail until `full` is destroyed at the
            // closing brace.
            FilesCannotGrow full;
            advance(3s);
            // Three seconds cover two ticks, so the release is decided in memory although it can't
            // be written.
            QCOMPARE(helper->unsaved(), (QMap<QString, qint64>{{A, 1000}}));
            QVERIFY(!QFileInfo::exists(releasedPath()));
            changeSpace();
            advance(3s);
            QVERIFY(workspace->attempts.isEmpty()); // released already, though only in memory
            QVERIFY(!QFileInfo::exists(releasedPath()));
        }
        // With no screens at all a tick still saves what waits.
        workspace->screenList.clear();
        advance(1500ms);
        QCOMPARE(released(), (QMap<QString, qint64>{{A, 1000}}));
        QVERIFY(helper->unsaved().isEmpty());
    }

    void newPlacementOnAReleasedDisplayIsWatchedAfresh()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}});
        // The id has to be the text of A, and 1000 matches the placement's time, so this very
        // placement is the released one.
        writeBytes(releasedPath(), R"({"released":{"AAAAAAAA-0000-0000-0000-000000000001":1000}})");
        workspace->pictures.insert(A, foreign1);
        start();
        advance(3s);
        QVERIFY(workspace->attempts.isEmpty());

        // The time 5000 differs from the released 1000, so the old release doesn't apply to this
        // placement and the display is set again.
        writePlacements({{A, placement(picture("b.heic"), 5000)}});
        changeSpace();
        QCOMPARE(workspace->attemptsOn(A).size(), 1);
        QCOMPARE(helper->seen().value(A), 5000);
        advance(2500ms); // past the settle passes
        workspace->pictures.insert(A, foreign2);
        advance(3s);
        // The new release replaces the entry of 1000 for A; a display has one entry in the record.
        QCOMPARE(released(), (QMap<QString, qint64>{{A, 5000}}));
    }

    void releasesOfOneTickAreMergedIntoTheRecord()
    {
        writePlacements({{A, placement(picture("a.heic"), 1000)}, {B, placement(picture("b.heic"), 2000)}});
        // An entry for C, which has neither a screen nor a placement here. It has to survive when
        // the helper writes its own releases.
        writeBytes(releasedPath(), R"({"released":{"CCCCCCCC-0000-0000-0000-000000000003":5}})");
        workspace->pictures.insert(A, pictureURL("a.heic"));
        workspace->pictures.insert(B, pictureURL("b.heic"));
        start();
        advance(2100ms);
        workspace->pictures.insert(A, foreign1);
        workspace->pictures.insert(B, foreign1);
        advance(3s);
        QCOMPARE(released(), (QMap<QString, qint64>{{A, 1000}, {B, 2000}, {C, 5}}));
    }
};

// Both Q_OBJECT classes are defined in this .cpp, so their moc output is included at its end,
// where the definitions are known.
PELMORA_TEST_MAIN_CORE(HelperDelegateTest)
#include "tst_HelperDelegate.moc"
