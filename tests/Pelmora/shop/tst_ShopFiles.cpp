/*
 * Checks how the shop names wallpaper files on disk, how it reads such a name back, and when it
 * regards a file as present. Building a URL and parsing it are tested as inverses: a path is made
 * from pack, colourway, edition and id, and the parser must recover the same key and id or
 * recognise nothing. The tests call static functions and share no object, and those that write
 * files do so in a temporary folder.
 */
#include "Pelmora/shop/Shop.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace {

// Both the colourway and the edition contain hyphens, the character that also joins the parts of a
// file name, so splitting at the first or last hyphen would not be enough to read it back. Tests
// change fields on their own copy.
WallpaperFile seaGlassTimeOfDay()
{
    WallpaperFile file;
    file.id = QStringLiteral("f_a1b2c3d4e5f6");
    file.pack = QStringLiteral("coast");
    file.colourway = QStringLiteral("sea-glass");
    file.edition = Edition::timeOfDay;
    file.bytes = 5;
    file.sha256 = QString(64, u'0');
    return file;
}

// Ends with a slash, so callers append a relative path directly.
QString wallpapers()
{
    return Shop::supportDirectory().toLocalFile() + QStringLiteral("/Wallpapers/");
}

// Creates missing parent folders first. A failed check marks the running test as failed but
// returns only from this helper, so the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class ShopFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void supportDirectoryIsTheApplicationsDataFolder()
    {
        const QUrl folder = Shop::supportDirectory();
        QVERIFY(folder.isLocalFile());
        QCOMPARE(folder.toLocalFile(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.corvelquillmarsh.Pelmora"));
        // Asking for the folder must not create it. This holds as long as no earlier test in the
        // program writes below it.
        QVERIFY(!QFileInfo::exists(folder.toLocalFile()));
    }

    void fileURLParsesBack()
    {
        const WallpaperFile file = seaGlassTimeOfDay();
        const QUrl url = Shop::fileURL(file);
        // The pack becomes a folder; colourway, edition and id are joined by hyphens in the name.
        // The key uses the same parts with slashes and leaves out the id, so two versions of one
        // picture share a key.
        QCOMPARE(url.toLocalFile(), wallpapers() + QStringLiteral("coast/sea-glass-time-of-day-f_a1b2c3d4e5f6.heic"));
        const auto parsed = Shop::InstalledFile::parse(url);
        QVERIFY(parsed);
        QCOMPARE(parsed->url, url);
        QCOMPARE(parsed->key, QStringLiteral("coast/sea-glass/time-of-day"));
        QCOMPARE(parsed->id, QStringLiteral("f_a1b2c3d4e5f6"));
        QCOMPARE(Shop::key(file), parsed->key);

        // Every edition and a colourway named like an edition still split one way only.
        for (Edition edition : allEditions) {
            WallpaperFile other = file;
            other.edition = edition;
            // With the light edition the name starts "light-time-of-day-light-f_". The parser must
            // take the edition that stands directly before the id and leave all of
            // "light-time-of-day" as the colourway.
            other.colourway = QStringLiteral("light-time-of-day");
            const auto again = Shop::InstalledFile::parse(Shop::fileURL(other));
            QVERIFY(again);
            QCOMPARE(again->key, Shop::key(other));
            QCOMPARE(again->id, other.id);
        }
    }

    // Each row spoils one part and keeps the other two valid, so a refusal can only come from that
    // part. These values become path segments, and one with ".." or a slash could lead out of the
    // wallpapers folder.
    void fileURLRefusesUncheckedIdentifiers_data()
    {
        QTest::addColumn<QString>("pack");
        QTest::addColumn<QString>("colourway");
        QTest::addColumn<QString>("id");
        QTest::newRow("pack climbing out") << QStringLiteral("..") << QStringLiteral("sea") << QStringLiteral("f_0123456789ab");
        QTest::newRow("catalogue-style pack slug") << QStringLiteral("Bad Slug") << QStringLiteral("sea")
                                                   << QStringLiteral("f_0123456789ab");
        QTest::newRow("colourway with a slash") << QStringLiteral("coast") << QStringLiteral("a/b")
                                                << QStringLiteral("f_0123456789ab");
        // Begins with a valid id, so a check that matches only the start of the string would let
        // it through.
        QTest::newRow("id with a path") << QStringLiteral("coast") << QStringLiteral("sea")
                                        << QStringLiteral("f_0123456789ab/../../x");
    }

    void fileURLRefusesUncheckedIdentifiers()
    {
        QFETCH(QString, pack);
        QFETCH(QString, colourway);
        QFETCH(QString, id);
        WallpaperFile file = seaGlassTimeOfDay();
        file.pack = pack;
        file.colourway = colourway;
        file.id = id;
        // Refusal is an empty URL, not an error, so a caller has to test for it before using the
        // path.
        QVERIFY(Shop::fileURL(file).isEmpty());
    }

    void parse_data()
    {
        QTest::addColumn<QString>("path"); // below Wallpapers/
        QTest::addColumn<QString>("key");  // empty: not recognised
        QTest::addColumn<QString>("id");
        QTest::newRow("example") << QStringLiteral("coast/sea-glass-time-of-day-f_a1b2c3d4e5f6.heic")
                                 << QStringLiteral("coast/sea-glass/time-of-day") << QStringLiteral("f_a1b2c3d4e5f6");
        // The word in the file name is "appearance"; the row further down with "automatic" is not
        // recognised.
        QTest::newRow("automatic edition") << QStringLiteral("coast/sea-glass-appearance-f_a1b2c3d4e5f6.heic")
                                           << QStringLiteral("coast/sea-glass/appearance") << QStringLiteral("f_a1b2c3d4e5f6");
        // Both words are editions. The one next to the id wins, so the colourway is "light" and
        // the edition "dark".
        QTest::newRow("colourway ending like an edition") << QStringLiteral("coast/light-dark-f_a1b2c3d4e5f6.heic")
                                                          << QStringLiteral("coast/light/dark") << QStringLiteral("f_a1b2c3d4e5f6");
        // The accepted lengths are tested at their edges: 12 and 64 digits pass, 11 and 65 don't.
        QTest::newRow("64-digit id") << QStringLiteral("coast/sea-light-f_") + QString(64, u'a') + QStringLiteral(".heic")
                                     << QStringLiteral("coast/sea/light") << QStringLiteral("f_") + QString(64, u'a');
        QTest::newRow("case name for edition") << QStringLiteral("coast/sea-glass-automatic-f_a1b2c3d4e5f6.heic") << QString() << QString();
        QTest::newRow("upper-case id") << QStringLiteral("coast/sea-glass-light-f_A1B2C3D4E5F6.heic") << QString() << QString();
        QTest::newRow("11-digit id") << QStringLiteral("coast/sea-glass-light-f_a1b2c3d4e5f.heic") << QString() << QString();
        QTest::newRow("65-digit id") << QStringLiteral("coast/sea-light-f_") + QString(65, u'a') + QStringLiteral(".heic")
                                     << QString() << QString();
        QTest::newRow("archive id") << QStringLiteral("coast/sea-glass-light-a_a1b2c3d4e5f6.heic") << QString() << QString();
        QTest::newRow("upper-case extension") << QStringLiteral("coast/sea-glass-light-f_a1b2c3d4e5f6.HEIC") << QString() << QString();
        // An unfinished download must not be taken for an installed file.
        QTest::newRow("partial download") << QStringLiteral("coast/sea-glass-light-f_a1b2c3d4e5f6.heic.partial") << QString() << QString();
        QTest::newRow("folder not a slug") << QStringLiteral("Coast/sea-glass-light-f_a1b2c3d4e5f6.heic") << QString() << QString();
        QTest::newRow("colourway not a slug") << QStringLiteral("coast/Sea-light-f_a1b2c3d4e5f6.heic") << QString() << QString();
        // Once the edition and id are taken off, nothing is left for the colourway, which may not
        // be empty. The next row does the same with an edition that has hyphens of its own.
        QTest::newRow("no colourway") << QStringLiteral("coast/light-f_a1b2c3d4e5f6.heic") << QString() << QString();
        QTest::newRow("edition only") << QStringLiteral("coast/time-of-day-f_a1b2c3d4e5f6.heic") << QString() << QString();
    }

    void parse()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(QString, id);
        const QUrl url = QUrl::fromLocalFile(wallpapers() + path);
        const auto parsed = Shop::InstalledFile::parse(url);
        // An empty key in the row means that nothing should be recognised, so one comparison
        // covers both kinds of row.
        QCOMPARE(parsed.has_value(), !key.isEmpty());
        if (parsed)
            QCOMPARE(*parsed, (Shop::InstalledFile{url, key, id}));
    }

    void isOnDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("coast/file.heic"));
        const QUrl url = QUrl::fromLocalFile(path);
        // QFileInfo reports size 0 for a missing file, so comparing sizes alone would call it
        // present. Existence has to be checked as well.
        QVERIFY(!Shop::isOnDisk(url, 0));
        writeFile(path, "12345");
        QVERIFY(Shop::isOnDisk(url, 5));
        // The size must match exactly: a file that is too long is refused just like one that is
        // too short.
        QVERIFY(!Shop::isOnDisk(url, 4));
        QVERIFY(!Shop::isOnDisk(url, 6));

        const QString empty = dir.filePath(QStringLiteral("empty.heic"));
        writeFile(empty, {});
        // Unlike the missing file above, an empty file that really exists does match an expected
        // size of 0.
        QVERIFY(Shop::isOnDisk(QUrl::fromLocalFile(empty), 0));

        // Only a regular file counts: not the folder, nor a link to the file.
        const QString link = dir.filePath(QStringLiteral("link.heic"));
        QVERIFY(QFile::link(path, link));
        // Followed, the link would lead to five bytes and match, so this fails unless links are
        // recognised as such.
        QVERIFY(!Shop::isOnDisk(QUrl::fromLocalFile(link), 5));
        const QString folder = dir.filePath(QStringLiteral("coast"));
        // The folder's own size is passed in, so only the check for a regular file can refuse it.
        QVERIFY(!Shop::isOnDisk(QUrl::fromLocalFile(folder), QFileInfo(folder).size()));
        // A URL that isn't local has no path to look at.
        QVERIFY(!Shop::isOnDisk(QUrl(QStringLiteral("https://shop.example/file.heic")), 5));
    }
};

PELMORA_TEST_MAIN_CORE(ShopFilesTest)
#include "tst_ShopFiles.moc"
