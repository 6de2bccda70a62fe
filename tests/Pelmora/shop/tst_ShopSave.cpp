/*
 * Follows an archive from its staging file to the Downloads folder. The first tests call the
 * Shop's static functions for choosing a name and moving a file, inside temporary folders. The
 * later ones take a ready Shop, save the Mac archive of coast from the test server and check the
 * folder, the message, the progress and the requests made. The Downloads folder is removed before
 * each test, so whatever is found in it comes from that test.
 */
#include "Pelmora/shop/Shop.h"
#include "Platform/Paths.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopLiveSupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// True only if every byte was taken. An existing file is cut to nothing first, so this helper does
// replace, unlike the moves under test.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that is missing or cannot be read gives empty bytes; the tests therefore write contents
// that are not empty, so that the two cannot be confused.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden entries are included, so a left-over dot file would show up, and sorting by name makes
// the result comparable with a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class ShopSaveTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    Platform::ManualClock clock;

    // Empty when coast is not owned or has no Mac archive, so callers check the result before they
    // use it.
    static std::optional<Archive> macArchive(const Shop &shop)
    {
        // The loop binds to a member of the temporary pack that value() returns, which keeps the
        // whole pack alive until the loop ends. Taking a reference through another function call
        // would not.
        for (const Archive &archive : shop.owned().value(u"coast"_s).archives) {
            if (archive.device == u"mac"_s)
                return archive;
        }
        return std::nullopt;
    }
    // Makes the folder as well, for tests that put files into it or list it. The test for a
    // missing folder asks Paths for the path directly, since calling this would create it.
    static QString downloads()
    {
        const QString folder = Platform::Paths::downloads();
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(live.start());
        Platform::Clock::setShared(&clock);
    }
    void cleanupTestCase()
    {
        // Given back before this object, which owns the clock, is destroyed.
        Platform::Clock::setShared(nullptr);
        live.stop();
    }
    void init()
    {
        QVERIFY(live.reset());
        // Deletes the folder with everything in it, so the test environment has to point the path
        // away from anyone's real downloads.
        QDir(Platform::Paths::downloads()).removeRecursively();
    }
    void cleanup() { drainEvents(); }

    // Items already in the folder (a trailing "/" makes a folder), the wanted name -> the name given.
    void uniqueNames_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{} << u"Coast Mac.zip"_s << u"Coast Mac.zip"_s;
        // The plain name counts as the first, so numbering starts at 2; with 2 taken as well the
        // result is 3.
        QTest::newRow("two taken") << QStringList{u"Coast Mac.zip"_s, u"Coast Mac 2.zip"_s} << u"Coast Mac.zip"_s
                                   << u"Coast Mac 3.zip"_s;
        // The lowest free number is used, not one above the highest: 3 exists, but 2 is free.
        QTest::newRow("gap") << QStringList{u"Coast Mac.zip"_s, u"Coast Mac 3.zip"_s} << u"Coast Mac.zip"_s
                             << u"Coast Mac 2.zip"_s;
        // A folder blocks a name just as a file does.
        QTest::newRow("folder counts") << QStringList{u"Coast Mac.zip/"_s} << u"Coast Mac.zip"_s << u"Coast Mac 2.zip"_s;
        // A name with a leading dot is refused and replaced by a fixed one.
        QTest::newRow("refused name") << QStringList{} << u".hidden.zip"_s << u"Wallpapers.zip"_s;
        // The fixed name goes through the same numbering, so a refused name cannot land on a taken
        // one either.
        QTest::newRow("refused, taken") << QStringList{u"Wallpapers.zip"_s} << u"a:b.zip"_s << u"Wallpapers 2.zip"_s;
        QTest::newRow("too long") << QStringList{} << QString(129, u'x') << u"Wallpapers.zip"_s;
        // Without an extension the number goes at the very end.
        QTest::newRow("no extension") << QStringList{u"Coast"_s, u"Coast 2"_s} << u"Coast"_s << u"Coast 3"_s;
        // The number goes before the last dot only, so "coast.mac" counts as the stem and ".zip"
        // as the extension.
        QTest::newRow("two dots") << QStringList{u"coast.mac.zip"_s} << u"coast.mac.zip"_s << u"coast.mac 2.zip"_s;
    }
    void uniqueNames()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, filename);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &item : present) {
            // The slash is only a mark for the table; chopped(1) takes it off before the folder is
            // made.
            if (item.endsWith(u'/'))
                QVERIFY(QDir(dir.path()).mkdir(item.chopped(1)));
            else
                QVERIFY(writeFile(dir.filePath(item), "x"));
        }
        QCOMPARE(Shop::uniqueDownloadURL(filename, QUrl::fromLocalFile(dir.path())),
                 QUrl::fromLocalFile(dir.filePath(expected)));
    }

    void moveNeverReplaces()
    {
        QTemporaryDir dir;
        const QString staging = dir.filePath(u"staging.zip"_s);
        const QString taken = dir.filePath(u"taken.zip"_s);
        QVERIFY(writeFile(staging, "new"));
        QVERIFY(writeFile(taken, "theirs"));
        // A taken target is reported by the return value, and both files must be as they were, so
        // that the caller can try another name with the same staging file.
        QVERIFY(!Shop::moveWithoutReplacing(staging, taken));
        QCOMPARE(readFile(taken), "theirs");
        QCOMPARE(readFile(staging), "new");

        // A file that appears between the name check and the move keeps its bytes; the
        // archive takes the next name.
        int checks = 0;
        // The callback runs once a name has been chosen but before the move. The first call fills
        // "Coast.zip", so that move is refused; the second leaves "Coast 2.zip" alone and the move
        // succeeds. That makes two checks.
        const QUrl saved = Shop::moveToFreeName(staging, u"Coast.zip"_s, QUrl::fromLocalFile(dir.path()),
                                                [&](const QUrl &target) {
                                                    if (checks++ == 0)
                                                        QVERIFY(writeFile(target.toLocalFile(), "raced"));
                                                });
        QCOMPARE(checks, 2);
        QCOMPARE(saved, QUrl::fromLocalFile(dir.filePath(u"Coast 2.zip"_s)));
        QCOMPARE(readFile(dir.filePath(u"Coast.zip"_s)), "raced");
        QCOMPARE(readFile(saved.toLocalFile()), "new");
        QVERIFY(!QFile::exists(staging));
    }

    void moveGivesUpAfterAHundredTakenNames()
    {
        QTemporaryDir dir;
        const QString staging = dir.filePath(u"staging.zip"_s);
        QVERIFY(writeFile(staging, "new"));
        int checks = 0;
        try {
            Shop::moveToFreeName(staging, u"Coast.zip"_s, QUrl::fromLocalFile(dir.path()), [&](const QUrl &target) {
                ++checks;
                // Every name offered is filled at once, so no move can succeed and the search has
                // to stop at its limit.
                QVERIFY(writeFile(target.toLocalFile(), "raced"));
            });
            // Reached only if nothing was thrown; without it a silent success would pass this
            // part.
            QFAIL("the move succeeded");
        } catch (const Shop::MoveError &error) {
            QCOMPARE(error.code(), EEXIST);
            QVERIFY(!error.description().isEmpty());
        }
        QCOMPARE(checks, Shop::saveAttempts);
        // Giving up must not cost the download: the staging file is still there for another try.
        QCOMPARE(readFile(staging), "new");
    }

    // /dev/shm is a file system of its own on most machines: the copy road.
    void moveAcrossFileSystems()
    {
        QTemporaryDir here;
        QTemporaryDir there(u"/dev/shm/pelmora-save-XXXXXX"_s);
        struct stat a, b;
        // Two paths lie on different file systems when their device numbers differ. If they are
        // equal, or the second folder could not be made, a plain rename would do and the test
        // would prove nothing.
        if (!there.isValid() || ::stat(QFile::encodeName(here.path()).constData(), &a) != 0
            || ::stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system to move across");
        const QString staging = here.filePath(u"staging.zip"_s);
        QVERIFY(writeFile(staging, "across"));
        QVERIFY(writeFile(there.filePath(u"taken.zip"_s), "theirs"));
        QVERIFY(!Shop::moveWithoutReplacing(staging, there.filePath(u"taken.zip"_s)));
        QCOMPARE(readFile(there.filePath(u"taken.zip"_s)), "theirs");
        // A rename cannot cross file systems, so the bytes are copied and the staging file has to
        // be removed afterwards; both halves are checked.
        QVERIFY(Shop::moveWithoutReplacing(staging, there.filePath(u"free.zip"_s)));
        QCOMPARE(readFile(there.filePath(u"free.zip"_s)), "across");
        QVERIFY(!QFile::exists(staging));
    }

    void savesBesideTakenNames()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const std::optional<Archive> archive = macArchive(*f->shop);
        QVERIFY(archive);
        const QString folder = downloads();
        const QString name = archive->filename;
        const qsizetype dot = name.lastIndexOf(u'.');
        // The names below are built by cutting at the last dot, so there has to be one with a stem
        // in front of it.
        QVERIFY(dot > 0);
        QVERIFY(writeFile(folder + u'/' + name, "first"));
        QVERIFY(writeFile(folder + u'/' + name.left(dot) + u" 2"_s + name.mid(dot), "second"));

        auto saving = std::make_shared<Outcome<void>>();
        // Spawned and not awaited, so that the notice can be read while the save runs. No events
        // are handled before the next two checks, so saveArchive has to register the transfer
        // before it first waits.
        Platform::spawn(detail::collect(f->shop->saveArchive(*archive), saving));
        QCOMPARE(f->shop->notice()->kind, Notice::Kind::downloading);
        QCOMPARE(f->shop->notice()->count, 1);
        QVERIFY(QTest::qWaitFor([&] { return saving->finished; }, 30000));
        QVERIFY(saving->value);

        const QString saved = folder + u'/' + name.left(dot) + u" 3"_s + name.mid(dot);
        QCOMPARE(f->shop->message(), std::optional(Notice::saved(QUrl::fromLocalFile(saved))));
        QCOMPARE(readFile(folder + u'/' + name), "first");
        // toHex gives lower case, so the expected sum is lowered before the comparison.
        QCOMPARE(QCryptographicHash::hash(readFile(saved), QCryptographicHash::Sha256).toHex(),
                 archive->sha256->toLower().toLatin1());
        // After a save nothing may linger: no running transfer, no progress and no staging file.
        QVERIFY(!f->shop->isTransferring(archive->id));
        QVERIFY(f->shop->progress().isEmpty());
        QVERIFY(!QFile::exists(Shop::stagingURL(*archive).toLocalFile()));
    }

    void aSecondSaveJoinsTheRunningTransfer()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const std::optional<Archive> archive = macArchive(*f->shop);
        QVERIFY(archive);
        const QString folder = downloads();
        auto first = std::make_shared<Outcome<void>>();
        auto second = std::make_shared<Outcome<void>>();
        Platform::spawn(detail::collect(f->shop->saveArchive(*archive), first));
        // Started before any events are handled, so the first transfer is certainly still running
        // when this call comes.
        Platform::spawn(detail::collect(f->shop->saveArchive(*archive), second));
        QCOMPARE(f->shop->notice()->count, 1);
        QVERIFY(QTest::qWaitFor([&] { return first->finished && second->finished; }, 30000));
        // Both saves end, yet the server saw one request and the folder holds one file; a second
        // transfer would have left a numbered copy beside it.
        QCOMPARE(live.server.requestCount(u"/files/"_s + archive->id), 1);
        QCOMPARE(entries(folder), QStringList{archive->filename});
        QCOMPARE(f->shop->message(), std::optional(Notice::saved(QUrl::fromLocalFile(folder + u'/' + archive->filename))));
        QVERIFY(f->shop->progress().isEmpty());
    }

    void networkFailureLeavesNothingAndTheNextSaveResumes()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const std::optional<Archive> archive = macArchive(*f->shop);
        QVERIFY(archive);
        // Makes sure that a third of the archive is a real amount, so that some bytes arrive
        // before the break and there is something to resume.
        QVERIFY(archive->bytes > 100);
        // Breaks the reply twice. The first save uses up both, its request and one retry, and the
        // second save sends the third, which gets through. That is why three requests are expected
        // below.
        QVERIFY(live.server.addFault({{"match", archive->id}, {"kind", "break-after"}, {"bytes", double(archive->bytes / 3)}, {"times", 2}}));
        const QString folder = downloads();

        // The value is true although the download fails: the failure is told through the message
        // and does not leave the task as an error.
        QVERIFY(awaitTask(f->shop->saveArchive(*archive)).value);
        QVERIFY(f->shop->message());
        QCOMPARE(f->shop->message()->kind, Notice::Kind::failed);
        QVERIFY(f->shop->message()->text.startsWith(u"Couldn't save "_s + archive->filename + u". "_s));
        QVERIFY(entries(folder).isEmpty());
        // The part that arrived is kept outside the Downloads folder, where the next save finds
        // it.
        QVERIFY(QFile::exists(Shop::partialURL(archive->id).toLocalFile()));
        QVERIFY(f->shop->progress().isEmpty());

        QVERIFY(awaitTask(f->shop->saveArchive(*archive)).value);
        QCOMPARE(f->shop->message(), std::optional(Notice::saved(QUrl::fromLocalFile(folder + u'/' + archive->filename))));
        const QJsonArray requests = live.server.requests(u"/files/"_s + archive->id);
        QCOMPARE(requests.size(), 3);
        // A range header on the last request shows that the transfer went on from the kept part
        // and did not start over.
        QVERIFY(requests.last()["headers"].toObject()["range"].toString().startsWith(u"bytes="_s));
        QCOMPARE(entries(folder), QStringList{archive->filename});
    }

    // A fresh home: the Downloads folder, and any folder above it that is missing, are made
    // (mode 0700) and the archive is saved there.
    void missingDownloadsFolderIsMadeAndTheArchiveSaved()
    {
        auto f = live.readyShop();
        QVERIFY(f);
        const std::optional<Archive> archive = macArchive(*f->shop);
        QVERIFY(archive);
        const QString folder = Platform::Paths::downloads();
        // Removed again after the Shop is ready, in case anything made the folder in the meantime;
        // the next line makes sure of it.
        QDir(folder).removeRecursively();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(awaitTask(f->shop->saveArchive(*archive)).value);
        QCOMPARE(f->shop->message(), std::optional(Notice::saved(QUrl::fromLocalFile(folder + u'/' + archive->filename))));
        QCOMPARE(entries(folder), QStringList{archive->filename});
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the file type and keeps all the permission bits, including the special
        // ones, so the comparison is exact.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QVERIFY(!QFile::exists(Shop::stagingURL(*archive).toLocalFile()));
    }
};

PELMORA_TEST_MAIN_CORE(ShopSaveTest)
#include "tst_ShopSave.moc"
