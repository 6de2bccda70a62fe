/*
 * Checks two JSON records, placements and released: how bytes decode, what is written back, and
 * how files on disk are read and replaced. The table tests feed hand-made JSON to decode() and
 * pass the result through encode() to see that nothing shifts. The file tests use read() and
 * write() in temporary folders while capturing the log. There read() answers a missing or bad file
 * with the empty record and leaves the file alone, and write() moves an unreadable one aside
 * before it saves.
 */
#include "Pelmora/desktop/Placements.h"
#include "Platform/Files.h"
#include "support/ClientTestSupport.h"
#include "support/FileFaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <limits>
#include <unistd.h>

// Lets a test table hold a Placement column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Placement)

namespace {

// Pastes setAt in as raw JSON, so a row can control the spelling of a number, as in
// 1700000000000.0, or give a value of the wrong type. A null array leaves the key out altogether.
// The literal below is left open, and the closing brace is added at the end.
QByteArray placementJSON(const QByteArray &setAt)
{
    QByteArray json = R"({"pack":"dunes","colourway":"ember","edition":"light","path":"/p/a.heic")";
    if (!setAt.isNull())
        json += R"(,"setAt":)" + setAt;
    return json + "}";
}

// The placement goes in unchecked under the id UUID-1, which lets rows pass a broken one or
// something that is no object.
QByteArray fileWithPlacement(const QByteArray &placement)
{
    return R"({"placements":{"UUID-1":)" + placement + "}}";
}

// Compared with whole captured lines, so the category name, the space and the wording must all
// match what is logged.
const QString unreadableLine = QLatin1String(lcSpaces().categoryName())
                               + QStringLiteral(" The placement record couldn't be read; starting anew");

// A failed check returns from this helper alone: the test is marked as failed, but its caller
// carries on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Differs from the empty record in every field: the flag is off, there is a placement, and applied
// holds a path besides the placement's own. A test can therefore tell a real read from a fallback
// to PlacementFile().
PlacementFile onePlacement()
{
    PlacementFile record;
    record.useOnAllSpaces = false;
    record.placements.insert("UUID-1", *Placement::fromJson(QJsonDocument::fromJson(placementJSON("5")).object()));
    record.applied = {"/p/a.heic", "/p/old.heic"};
    return record;
}

} // namespace

class PlacementsTest : public QObject
{
    Q_OBJECT

private slots:
    // A whole number is taken as milliseconds as it stands. A number with a fraction is taken as
    // legacy seconds: times 1000, rounded, plus 978307200000. So 0.25 gives 250 + 978307200000 =
    // 978307200250.
    void setAtReadings_data()
    {
        QTest::addColumn<QByteArray>("setAt");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("milliseconds") << QByteArray("1700000000000") << qint64(1700000000000);
        QTest::newRow("whole number written as a fraction") << QByteArray("1700000000000.0") << qint64(1700000000000);
        QTest::newRow("largest integer") << QByteArray("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest integer") << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
        // This is 2^53 + 1, which a double can't hold; reading it through one would give
        // 9007199254740992.
        QTest::newRow("exact beyond doubles") << QByteArray("9007199254740993") << qint64(9007199254740993);
        QTest::newRow("legacy quarter second") << QByteArray("0.25") << qint64(978307200250);
        QTest::newRow("legacy 2023") << QByteArray("724000000.123") << qint64(1702307200123);
        // 0.0005 seconds is half a millisecond, which becomes 1 and not 0.
        QTest::newRow("legacy half rounds away from zero") << QByteArray("0.0005") << qint64(978307200001);
        QTest::newRow("negative legacy") << QByteArray("-0.5") << qint64(978307199500);
        // The fraction decides, not the size: without one, even a number as small as legacy
        // seconds isn't shifted.
        QTest::newRow("whole legacy-looking number stays milliseconds") << QByteArray("750000000") << qint64(750000000);
        // A missing or wrongly typed setAt becomes 0 and the file still decodes, whereas a missing
        // path or a null pack refuses the whole file in placementFiles().
        QTest::newRow("missing") << QByteArray() << qint64(0);
        QTest::newRow("null") << QByteArray("null") << qint64(0);
        QTest::newRow("text") << QByteArray(R"("1700000000000")") << qint64(0);
        QTest::newRow("bool") << QByteArray("true") << qint64(0);
        QTest::newRow("array") << QByteArray("[1]") << qint64(0);
        QTest::newRow("object") << QByteArray("{}") << qint64(0);
        // Mended: these have no signed 64-bit value; converting them would be undefined.
        QTest::newRow("legacy beyond the range") << QByteArray("1e300") << qint64(0);
        QTest::newRow("legacy below the range") << QByteArray("-1e300") << qint64(0);
        // 1e308 is a finite double, but times 1000 it passes the largest one, about 1.8e308, and
        // becomes infinite. Infinity has to end as 0 too.
        QTest::newRow("legacy overflowing to infinity") << QByteArray("1e308") << qint64(0);
        QTest::newRow("integer beyond the range") << QByteArray("99999999999999999999") << qint64(0);
    }
    void setAtReadings()
    {
        QFETCH(QByteArray, setAt);
        QFETCH(qint64, expected);
        const auto file = PlacementFile::decode(fileWithPlacement(placementJSON(setAt)));
        QVERIFY(file);
        QCOMPARE(file->placements.value(QStringLiteral("UUID-1")).setAt, expected);
        // Writing it again always gives the integer.
        const QJsonObject written = QJsonDocument::fromJson(file->encode()).object();
        const QJsonValue again = written.value("placements").toObject().value("UUID-1").toObject().value("setAt");
        // No row expects -1, so a missing or non-integer setAt can't pass for a right answer.
        QCOMPARE(again.toInteger(-1), expected);
        // toInteger() also accepts a whole number written with a fraction part, so the bytes
        // themselves are searched for one.
        QVERIFY(!file->encode().contains(".0"));
    }

    // Decoding is all or nothing: a wrong type under a known key refuses the file, and no
    // half-read record comes back. At the top level null counts as a missing key, and a missing
    // flag means true.
    void placementFiles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("useOnAllSpaces");
        QTest::addColumn<int>("placements");
        QTest::addColumn<QStringList>("applied");
        const QByteArray one = placementJSON("1");
        QTest::newRow("empty object") << QByteArray("{}") << true << true << 0 << QStringList();
        QTest::newRow("null flag") << QByteArray(R"({"useOnAllSpaces":null})") << true << true << 0 << QStringList();
        QTest::newRow("flag off") << QByteArray(R"({"useOnAllSpaces":false})") << true << false << 0 << QStringList();
        QTest::newRow("flag as text") << QByteArray(R"({"useOnAllSpaces":"true"})") << false << true << 0 << QStringList();
        QTest::newRow("placements as array") << QByteArray(R"({"placements":[]})") << false << true << 0 << QStringList();
        QTest::newRow("null placements") << QByteArray(R"({"placements":null,"applied":null})") << true << true << 0 << QStringList();
        // Without the applied key, the set is filled from the placements' paths. An applied array
        // that is present but empty is kept as it is, as the next row shows.
        QTest::newRow("no applied key: the placements' paths")
            << fileWithPlacement(one) << true << true << 1 << QStringList{"/p/a.heic"};
        QTest::newRow("empty applied stays empty")
            << QByteArray(R"({"applied":[],"placements":{"UUID-1":)" + one + "}}") << true << true << 1 << QStringList();
        QTest::newRow("applied repeats collapse")
            << QByteArray(R"({"applied":["/x","/y","/x"]})") << true << true << 0 << QStringList{"/x", "/y"};
        QTest::newRow("applied with a number") << QByteArray(R"({"applied":["/x",3]})") << false << true << 0 << QStringList();
        QTest::newRow("applied as text") << QByteArray(R"({"applied":"/x"})") << false << true << 0 << QStringList();
        QTest::newRow("placement without path")
            << fileWithPlacement(R"({"pack":"a","colourway":"b","edition":"light","setAt":1})") << false << true << 0 << QStringList();
        QTest::newRow("placement with null pack")
            << fileWithPlacement(R"({"pack":null,"colourway":"b","edition":"light","path":"/p","setAt":1})") << false << true << 0
            << QStringList();
        QTest::newRow("placement with numeric edition")
            << fileWithPlacement(R"({"pack":"a","colourway":"b","edition":1,"path":"/p","setAt":1})") << false << true << 0
            << QStringList();
        // The edition must be a text, but it isn't checked against a list of known ones.
        QTest::newRow("unknown edition text is kept")
            << fileWithPlacement(R"({"pack":"a","colourway":"b","edition":"sepia","path":"/p","setAt":1})") << true << true << 1
            << QStringList{"/p"};
        QTest::newRow("placement as text") << fileWithPlacement(R"("x")") << false << true << 0 << QStringList();
        QTest::newRow("array document") << QByteArray("[]") << false << true << 0 << QStringList();
        QTest::newRow("not JSON") << QByteArray("{\"placements\":") << false << true << 0 << QStringList();
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"extra":[1,2]})") << true << true << 0 << QStringList();
    }
    void placementFiles()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const auto file = PlacementFile::decode(json);
        QCOMPARE(file.has_value(), decodes);
        // In refused rows the remaining columns are fillers, and there is no record to compare
        // them with.
        if (!decodes)
            return;
        QFETCH(bool, useOnAllSpaces);
        QFETCH(int, placements);
        QFETCH(QStringList, applied);
        QCOMPARE(file->useOnAllSpaces, useOnAllSpaces);
        QCOMPARE(file->placements.size(), placements);
        QCOMPARE(file->applied, QSet<QString>(applied.cbegin(), applied.cend()));
    }

    void placementFileRoundTrip()
    {
        PlacementFile file;
        file.useOnAllSpaces = false;
        // The path has a non-ASCII letter, quotes and a space, and setAt is negative, so escaping
        // and sign both have to survive.
        file.placements.insert(QStringLiteral("B0D3-UUID"),
                               Placement{"dunes", "ember", "time-of-day", QStringLiteral("/w/ü \"q\".heic"), -5});
        file.applied = {QStringLiteral("/w/old.heic"), QStringLiteral("/w/ü \"q\".heic")};
        const QByteArray json = file.encode();
        QVERIFY(!json.contains('\n'));
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        // QJsonObject gives its keys sorted, so the expected lists are alphabetical; this checks
        // which keys are written, not their order in the bytes.
        QCOMPARE(object.keys(), (QStringList{"applied", "placements", "useOnAllSpaces"}));
        QCOMPARE(object.value("placements").toObject().value("B0D3-UUID").toObject().keys(),
                 (QStringList{"colourway", "edition", "pack", "path", "setAt"}));
        QCOMPARE(PlacementFile::decode(json), file);
    }

    void missingOrBrokenFileIsTheEmptyRecord()
    {
        QTemporaryDir dir;
        QCOMPARE(PlacementFile::read(dir.filePath("absent.json")), PlacementFile());
        QFile broken(dir.filePath("broken.json"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The flag is valid and off, but the placement lacks most of its fields. If the good part
        // were kept, the flag would read false; the empty record has it true.
        broken.write(R"({"useOnAllSpaces":false,"placements":{"X":{"pack":"a"}}})");
        broken.close();
        const PlacementFile read = PlacementFile::read(broken.fileName());
        QCOMPARE(read, PlacementFile());
        QVERIFY(read.useOnAllSpaces);
    }

    // How each kind of bad file is met: the table is shared by every record's tests.
    void unreadableRecordIsToldOnceAndSetAsideByTheNextWrite_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("kind"); // "bytes", "folder" or "no permission"
        QTest::addColumn<bool>("olderAside");
        const QByteArray good = onePlacement().encode();
        QTest::newRow("truncated") << good.left(good.size() / 2) << "bytes" << false;
        // An empty file counts as unreadable, unlike a missing one, which
        // missingRecordIsEmptyWithoutAWord() covers.
        QTest::newRow("empty file") << QByteArray("") << "bytes" << false;
        // The length is given because the tenth byte is a zero, where a plain C string would end.
        QTest::newRow("garbage bytes") << QByteArray("\x89PNG\r\n\x1a\n\xff\x00", 10) << "bytes" << false;
        QTest::newRow("array") << QByteArray(R"(["applied"])") << "bytes" << false;
        QTest::newRow("applied of the wrong type") << QByteArray(R"({"applied":"/p/a.heic"})") << "bytes" << false;
        QTest::newRow("older aside kept") << QByteArray("{{") << "bytes" << true;
        QTest::newRow("folder in its place") << QByteArray() << "folder" << false;
        // The contents are a valid record here; what fails is opening the file.
        QTest::newRow("no read permission") << good << "no permission" << false;
    }
    void unreadableRecordIsToldOnceAndSetAsideByTheNextWrite()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, kind);
        QFETCH(bool, olderAside);
        if (kind == "no permission" && geteuid() == 0)
            QSKIP("root reads a file of mode 000; the folder row covers a file that can't be opened");
        QTemporaryDir dir;
        const QString path = dir.filePath("placements.json");
        placeUnreadable(path, kind, contents);
        if (olderAside)
            writeBytes(path + ".unreadable", "older");
        // A name already taken is not overwritten: with an older .unreadable present, the new one
        // gets the suffix -2.
        const QString aside = path + (olderAside ? ".unreadable-2" : ".unreadable");

        LogCapture log;
        QCOMPARE(PlacementFile::read(path), PlacementFile());
        QCOMPARE(PlacementFile::read(path), PlacementFile()); // read often, told once
        QVERIFY(!QFileInfo::exists(aside));                    // reading never moves it
        const PlacementFile record = onePlacement();
        QString error;
        QVERIFY2(record.write(path, &error), qPrintable(error));
        // Two reads and a write have met the bad file by now, and together they log one line.
        QCOMPARE(log.lines().count(unreadableLine), 1);
        QCOMPARE(PlacementFile::read(path), record);
        // The saved record can be read and written by its owner alone.
        QCOMPARE(fileMode(path), 0600);
        QVERIFY(keptAt(aside, kind, contents));
        if (olderAside)
            QCOMPARE(contentsOf(path + ".unreadable"), QByteArray("older"));
        QVERIFY(record.write(path, &error)); // a good record is simply replaced
        // The record and its aside make two entries, and an older aside makes three. The second
        // write adds none, since the file it replaces is readable.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), olderAside ? 3 : 2);
        QCOMPARE(log.lines().count(unreadableLine), 1);
    }

    void missingRecordIsEmptyWithoutAWord()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("placements.json");
        LogCapture log;
        QCOMPARE(PlacementFile::read(path), PlacementFile());
        QVERIFY(onePlacement().write(path));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"placements.json"});
        // No log line at all is allowed here, not merely none about an unreadable record.
        QCOMPARE(log.lines(), QStringList());
    }

    void recordThatCannotBeSetAsideIsLeftAsItIs()
    {
        QTemporaryDir dir;
        // Room for the record's name and a save's temporary name, none for the aside name.
        const QString folder = folderOfLength(dir.path(), longestPath - int(strlen("/placements.json.unreadable")) + 1);
        const QString path = folder + "/placements.json";
        QVERIFY(Platform::Files::writeAtomically(path, "{\"placements\":"));
        LogCapture log;
        // The second attempt shows that a failed write leaves nothing behind that would let the
        // next one overwrite the file.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QString error;
            QVERIFY(!onePlacement().write(path, &error));
            QVERIFY2(error.startsWith("The unreadable record couldn't be set aside: "), qPrintable(error));
        }
        // The broken bytes are unchanged, and no temporary file remains beside them.
        QCOMPARE(contentsOf(path), QByteArray("{\"placements\":"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"placements.json"});
        QCOMPARE(log.lines().count(unreadableLine), 1);
    }

    // Stricter than the placement record: the released key must be there and hold an object, and
    // its values must be whole numbers within 64 bits. An entry of -1 stands for no value under
    // "U".
    void releasedFiles_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("entry");
        QTest::newRow("empty released") << QByteArray(R"({"released":{}})") << true << qint64(-1);
        QTest::newRow("one entry") << QByteArray(R"({"released":{"U":1700000000000}})") << true << qint64(1700000000000);
        QTest::newRow("largest entry") << QByteArray(R"({"released":{"U":9223372036854775807}})") << true
                                       << std::numeric_limits<qint64>::max();
        QTest::newRow("empty object") << QByteArray("{}") << false << qint64(-1);
        QTest::newRow("null released") << QByteArray(R"({"released":null})") << false << qint64(-1);
        QTest::newRow("fraction") << QByteArray(R"({"released":{"U":1.5}})") << false << qint64(-1);
        QTest::newRow("text entry") << QByteArray(R"({"released":{"U":"1"}})") << false << qint64(-1);
        // This is 2^63, one more than the largest entry accepted above.
        QTest::newRow("beyond the range") << QByteArray(R"({"released":{"U":9223372036854775808}})") << false << qint64(-1);
        QTest::newRow("array") << QByteArray(R"({"released":[]})") << false << qint64(-1);
        QTest::newRow("not JSON") << QByteArray("nonsense") << false << qint64(-1);
    }
    void releasedFiles()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(qint64, entry);
        const auto file = ReleasedFile::decode(json);
        QCOMPARE(file.has_value(), decodes);
        if (!file)
            return;
        QCOMPARE(file->released.value(QStringLiteral("U"), -1), entry);
        QCOMPARE(ReleasedFile::decode(file->encode()), file);
    }

    // decode() refuses an object without the released key, so an empty record written as {}
    // couldn't be read back.
    void emptyReleasedRecordEncodesItsKey()
    {
        QCOMPARE(ReleasedFile().encode(), QByteArray(R"({"released":{}})"));
    }

    void equalityAndHashCoverEveryField_data()
    {
        QTest::addColumn<Placement>("other");
        // The same base is built again in the test function. The two must stay equal, as a row is
        // meant to differ from it in just the one field it names.
        const Placement base{"p", "c", "light", "/x", 7};
        QTest::newRow("pack") << Placement{"q", "c", "light", "/x", 7};
        QTest::newRow("colourway") << Placement{"p", "d", "light", "/x", 7};
        QTest::newRow("edition") << Placement{"p", "c", "dark", "/x", 7};
        QTest::newRow("path") << Placement{"p", "c", "light", "/y", 7};
        QTest::newRow("setAt") << Placement{"p", "c", "light", "/x", 8};
    }
    void equalityAndHashCoverEveryField()
    {
        QFETCH(Placement, other);
        const Placement base{"p", "c", "light", "/x", 7};
        QVERIFY(base == Placement(base));
        QCOMPARE(qHash(base), qHash(Placement(base)));
        QVERIFY(!(base == other));
        // Unequal values may share a hash in general; these five pairs must not, which shows that
        // each field goes into it.
        QVERIFY(qHash(base) != qHash(other));
        // Both records use the same id, so their difference lies in the placement's value and not
        // in the key.
        PlacementFile a, b;
        a.placements.insert("U", base);
        b.placements.insert("U", other);
        QVERIFY(!(a == b));
    }

    void recordsLieInTheApplicationFolder()
    {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        QCOMPARE(placementsURL("com.corvelquillmarsh.Pelmora").toLocalFile(),
                 data + "/com.corvelquillmarsh.Pelmora/placements.json");
        // The folder follows the identifier passed in, so the record of another application can be
        // located too.
        QCOMPARE(releasedURL("some.other.app").toLocalFile(), data + "/some.other.app/released.json");
        // Asking for a location must not create the folder.
        QVERIFY(!QFileInfo::exists(data + "/some.other.app"));
    }
};


PELMORA_TEST_MAIN_CORE(PlacementsTest)
#include "tst_Placements.moc"
