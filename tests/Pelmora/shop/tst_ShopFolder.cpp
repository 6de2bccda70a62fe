/*
 * Checks how the shop looks after its wallpapers folder: which files a scan recognises, which
 * count as downloaded, when a newer version is fetched, and what may be removed. Tests plant files
 * by name, then either set the owned packs by hand or sign in and refresh to get them from the
 * server, run one operation and look at what is left on disk. Files that are pinned or were set on
 * a display must survive. The server and clock last for the whole class, and the server is reset
 * before each test, so a test that needs a live library signs in itself.
 */
#include "Pelmora/shop/Shop.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopLiveSupport.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// The same id goes into the fake screen and into the call that sets its wallpaper; the two must
// agree for the display to be found.
const QString screenID = u"11111111-2222-3333-4444-555555555555"_s;

Platform::Screen screen()
{
    Platform::Screen s;
    s.displayUUID = screenID;
    s.name = u"Screen"_s;
    s.frame = QRect(0, 0, 1920, 1080);
    s.isPrimary = true;
    return s;
}

// Sorted, because the list comparison depends on order and the order of a scan shouldn't matter to
// the tests.
QStringList pathsOf(const QList<Shop::InstalledFile> &files)
{
    QStringList paths;
    for (const Shop::InstalledFile &file : files)
        paths.append(file.url.toLocalFile());
    paths.sort();
    return paths;
}

} // namespace

class ShopFolderTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    // Shared by address, so cleanupTestCase() has to withdraw it while this object still exists.
    Platform::ManualClock clock;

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
    void cleanup() { drainEvents(); }

    void scanFindsOnlyRecognisedFilesAndNoLinks()
    {
        ShopFixture f;
        const QString good = placeFile(u"coast/sea-glass-light-f_0123456789ab.heic"_s);
        // This and the next three differ from the good path in one respect each: the case of the
        // extension, a folder that isn't a slug, no pack folder, and one folder too many.
        placeFile(u"coast/sea-glass-light-f_0123456789ab.HEIC"_s);
        placeFile(u"Not_A_Slug/sea-glass-light-f_0123456789ab.heic"_s);
        placeFile(u"loose-light-f_0123456789ab.heic"_s);
        placeFile(u"coast/deeper/sea-glass-light-f_0123456789ab.heic"_s);

        // A linked folder and a linked file look right by name but are never followed.
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(elsewhere.path() + u"/meadow"_s));
        QFile outside(elsewhere.path() + u"/meadow/clover-light-f_00000000000a.heic"_s);
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("0123456789");
        outside.close();
        // QFile::link() doesn't create parent folders, so the links come after the planted files,
        // whose folders they are put in.
        QVERIFY(QFile::link(elsewhere.path() + u"/meadow"_s, wallpapersFolder() + u"/meadow"_s));
        QVERIFY(QFile::link(outside.fileName(), wallpapersFolder() + u"/coast/driftwood-dark-f_00000000000b.heic"_s));

        QCOMPARE(pathsOf(f.shop->installedFiles()), QStringList{good});
    }

    void downloadedCountsOnlyOwnedFilesOfTheRightSize()
    {
        ShopFixture f;
        OwnedPack coast = owned(u"coast"_s);
        const WallpaperFile right = wallpaper(u"f_00000000000a"_s, u"coast"_s, u"one"_s, Edition::light);
        const WallpaperFile shorter = wallpaper(u"f_00000000000b"_s, u"coast"_s, u"one"_s, Edition::dark);
        coast.files[u"one"_s].insert(right.edition, right);
        coast.files[u"one"_s].insert(shorter.edition, shorter);
        placeFile(u"coast/one-light-f_00000000000a.heic"_s, QByteArray(right.bytes, 'x'));
        // One byte short of the size the pack gives, as a cut-off file would be, so it must not
        // count although its name and id are right.
        placeFile(u"coast/one-dark-f_00000000000b.heic"_s, QByteArray(shorter.bytes - 1, 'x'));
        // A well-formed name, but no owned pack lists this file.
        placeFile(u"coast/two-light-f_00000000000c.heic"_s);
        f.shop->setOwned({{u"coast"_s, coast}});
        // Comes after the ownership is set, since files on disk are matched against the owned
        // packs.
        f.shop->refreshDownloaded();
        QCOMPARE(f.shop->downloaded(), QSet<QString>{right.id});
    }

    void newerVersionOnADisplayIsFetchedAndTheOldOneKept()
    {
        live.signIn();
        ShopFixture f;
        f.workspace.screenList = {screen()};
        // The displays must pick up the fake screen before a wallpaper can be set on it by id.
        f.displays.refresh();
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        const QList<WallpaperFile> files = f.shop->owned().value(u"coast"_s).allFiles();
        QVERIFY(!files.isEmpty());
        const WallpaperFile current = files.first();

        // An older version of that picture, shown on the display.
        WallpaperFile older = current;
        // Only the id differs, so the old file has the same key as the current one but a path of
        // its own.
        older.id = u"f_000000000000"_s;
        // placeFile() takes a path below the wallpapers folder, so the part up to "/Wallpapers/"
        // is cut off, leaving "coast/" and the file name.
        const QString oldPath = placeFile(Shop::fileURL(older).toLocalFile().section(u"/Wallpapers/"_s, 1));
        // Names the pack, colourway and edition, which the old and the current file have in
        // common.
        Placement placement{current.pack, current.colourway, rawValue(current.edition), oldPath, 1};
        QVERIFY(awaitTask(f.displays.setWallpaper(QUrl::fromLocalFile(oldPath), {screenID}, placement)).value);

        QVERIFY(awaitTask(f.shop->reconcileFiles()).finished);
        const QString newPath = Shop::fileURL(current).toLocalFile();
        QVERIFY(Shop::isOnDisk(QUrl::fromLocalFile(newPath), current.bytes));
        QCOMPARE(live.server.requestCount(u"/files/"_s + current.id), 1);
        // Waits, because the display may switch to the new file a little after the reconcile task
        // has finished.
        QVERIFY(QTest::qWaitFor([&] { return f.displays.isInUse(newPath); }, 5000));
        QVERIFY(!f.displays.isInUse(oldPath));
        // Once set, so kept.
        QVERIFY(QFile::exists(oldPath));
        QVERIFY(f.shop->downloaded().contains(current.id));
    }

    void unownedFilesGoOnlyWhileTheLibraryIsLive()
    {
        const QString stray = placeFile(u"harbour/slate-light-f_0123456789ab.heic"_s);
        ShopFixture f;
        // Without a sign-in the refresh ends but gives no live library. The shop can't know then
        // whether the file is owned, so it must leave it alone.
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        QVERIFY(QFile::exists(stray));

        live.signIn();
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        QVERIFY(f.shop->libraryIsLive());
        // Now the library is live and doesn't list the file, which is reason enough to remove it.
        QVERIFY(!QFile::exists(stray));
    }

    void pinsAreCountedPerPath()
    {
        ShopFixture f;
        const QString path = placeFile(u"harbour/slate-light-f_0123456789ab.heic"_s);
        // Two pins and one unpin leave a count of 1, so the file stays; the second unpin brings it
        // to 0 and the file may go. Two users of one path thus can't release it for each other.
        f.shop->pin(path);
        f.shop->pin(path);
        f.shop->unpin(path);
        f.shop->removeUnlessKept(QUrl::fromLocalFile(path));
        QVERIFY(QFile::exists(path));
        f.shop->unpin(path);
        f.shop->removeUnlessKept(QUrl::fromLocalFile(path));
        QVERIFY(!QFile::exists(path));
    }

    void removeOnePacksDownloads()
    {
        ShopFixture f;
        OwnedPack coast = owned(u"coast"_s);
        const WallpaperFile plain = wallpaper(u"f_00000000000a"_s, u"coast"_s, u"one"_s, Edition::light);
        const WallpaperFile pinned = wallpaper(u"f_00000000000b"_s, u"coast"_s, u"one"_s, Edition::dark);
        coast.files[u"one"_s].insert(plain.edition, plain);
        coast.files[u"one"_s].insert(pinned.edition, pinned);
        const QString plainPath = placeFile(u"coast/one-light-f_00000000000a.heic"_s);
        const QString pinnedPath = placeFile(u"coast/one-dark-f_00000000000b.heic"_s);
        const QString otherPack = placeFile(u"meadow/clover-light-f_00000000000c.heic"_s);
        f.shop->setOwned({{u"coast"_s, coast}});
        f.shop->refreshDownloaded();
        QCOMPARE(f.shop->downloaded().size(), 2);
        f.shop->pin(pinnedPath);

        f.shop->removeDownloads(pack(u"coast"_s, false, false));
        QVERIFY(!QFile::exists(plainPath));
        QVERIFY(QFile::exists(pinnedPath));
        QVERIFY(QFile::exists(otherPack));
        // The set isn't refreshed by hand after the removal, so removeDownloads() must update it
        // itself and keep the pinned file in it.
        QCOMPARE(f.shop->downloaded(), QSet<QString>{pinned.id});
    }

    void removeAllSparesKeptFilesAndLinkedFolders()
    {
        ShopFixture f;
        QCOMPARE(f.shop->storageSize(), 0);
        // The sizes 3, 5, 7 and 11 give a different sum for each combination, so a total tells
        // exactly which files were counted.
        const QString loose = placeFile(u"loose.heic"_s, QByteArray(3, 'x'));
        const QString packFile = placeFile(u"coast/one-light-f_00000000000a.heic"_s, QByteArray(5, 'x'));
        const QString pinned = placeFile(u"coast/one-dark-f_00000000000b.heic"_s, QByteArray(7, 'x'));
        const QString other = placeFile(u"coast/notes.txt"_s, QByteArray(11, 'x'));
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.path() + u"/kept.heic"_s;
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'x'));
        file.close();
        // The folder behind the link holds 1000 bytes: following it would give 1026 instead of 26
        // below, and removal through it would delete a file outside the wallpapers folder.
        QVERIFY(QFile::link(elsewhere.path(), wallpapersFolder() + u"/linked"_s));

        // A linked folder is not counted.
        QCOMPARE(f.shop->storageSize(), 3 + 5 + 7 + 11);
        f.shop->pin(pinned);
        // Without a pack, the whole folder is cleared of pictures, even one that lies outside a
        // pack folder. The text file stays, so 7 + 11 = 18 bytes remain.
        f.shop->removeDownloads();
        QVERIFY(!QFile::exists(loose));
        QVERIFY(!QFile::exists(packFile));
        QVERIFY(QFile::exists(pinned));
        QVERIFY(QFile::exists(other));
        QVERIFY(QFile::exists(outside));
        QCOMPARE(f.shop->storageSize(), 7 + 11);
    }

    void reconcileRequestsDuringAPassJoinIt()
    {
        live.signIn();
        ShopFixture f;
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        auto first = std::make_shared<Outcome<void>>();
        auto second = std::make_shared<Outcome<void>>();
        // Both calls are made before the event loop runs again, so the second arrives while the
        // first pass is under way. Both must finish, or a caller that joined would wait forever.
        Platform::spawn(detail::collect(f.shop->reconcileFiles(), first));
        Platform::spawn(detail::collect(f.shop->reconcileFiles(), second));
        QVERIFY(QTest::qWaitFor([&] { return first->finished && second->finished; }, 15000));
        // And a later call starts afresh.
        const QString stray = placeFile(u"harbour/slate-light-f_0123456789ab.heic"_s);
        QVERIFY(awaitTask(f.shop->reconcileFiles()).finished);
        QVERIFY(!QFile::exists(stray));
    }
};

PELMORA_TEST_MAIN_CORE(ShopFolderTest)
#include "tst_ShopFolder.moc"
