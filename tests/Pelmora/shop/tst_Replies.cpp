/*
 * Checks how the shop's JSON replies are decoded, written back and turned into the app's own
 * records. The unnamed namespace builds small JSON texts and reply records; the test class feeds
 * them to LibraryReply and CatalogueReply, either through fromJson or, for the conversion tests,
 * straight as structs. Decoding tests pin the error kind and often the path to the bad value.
 * Round-trip tests decode, write and decode again. Conversion tests then follow decoded or
 * hand-built replies through makeOwnedPacks, makePacks and makeFreePacks, where bad entries are
 * mostly dropped quietly instead of raising an error. Several expectations depend on the exact
 * contents of catalogue.json and library.json, so those fixtures and these tests have to change
 * together.
 */
#include "Pelmora/shop/Replies.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTimeZone>

using Kind = DecodingError::Kind;

namespace {

// There is no slash at the end, so "v1" counts as a last segment that relative references replace:
// "b.jpg" resolves to /api/app/b.jpg. Adding a slash would change the expected addresses in
// cataloguePacks and addressResolution_data.
const QUrl shopBase(QStringLiteral("https://shop.example/api/app/v1"));

// Reads a whole fixture from the source tree, so the result does not depend on the directory the
// test is started in.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(PELMORA_SOURCE_DIR "/tests/fixtures/replies/") + QLatin1String(name));
    // qFatal ends the process, so a missing fixture stops the run here instead of showing up later
    // as a puzzling decoding failure of an empty text.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// A library of one pack with one colourway holding the given file records.
QByteArray libraryWithFiles(const QByteArray &files, const QByteArray &packExtra = {})
{
    // Both arguments are pasted in as raw JSON. packExtra lands directly after the slug member and
    // therefore has to begin with a comma, as in ,"since":5. An empty files argument gives an
    // empty array. The fixed nesting is why the expected paths start with packs.0.
    return R"({"email":"a@example.com","packs":[{"slug":"coast")" + packExtra
         + R"(,"colourways":[{"slug":"sea-glass","files":[)" + files + "]}]}]}";
}

// The bytes argument is inserted without quotes, so a caller can put any token there: 12.5, null,
// 012, or a quoted "12" for the wrong type.
QByteArray fileJSON(const QByteArray &bytes)
{
    return R"({"id":"f_0123456789ab","edition":"light","bytes":)" + bytes + "}";
}

// A catalogue of one pack whose first colourway has the given members.
QByteArray catalogueWithPack(const QByteArray &packMembers)
{
    // The text becomes the members of the pack object itself, so callers supply colourways, and
    // free where wanted, next to the plain fields.
    return R"({"phases":[],"packs":[{)" + packMembers + "}]}";
}

// Holds the plain members of a pack but no colourways, and no comma at the end; tests append
// ,"colourways":... themselves. The failure rows also swap single values by text replacement,
// which works because true, "€1" and the address each occur once in it.
const QByteArray plainPack = R"("slug":"coast","name":"Coast","line":"","price":"€1","url":"https://shop.example/p","onSale":true)";

// Shop.freeFileSource's rule: https on the web service's own host.
std::optional<FileSource> acceptShopHost(const QUrl &url)
{
    // The fully encoded form compares hosts in their ASCII spelling, so an international host name
    // matches however it was typed. QUrl has already lower-cased the scheme and the host.
    if (url.scheme() == u"https" && url.host(QUrl::FullyEncoded) == shopBase.host(QUrl::FullyEncoded))
        return FileSource::publicURL(url);
    return std::nullopt;
}

// Runs fromJson only for its exception and hands the error back as a value, so that a test can
// compare kind, path and description. Exceptions of other types pass through to the caller.
template<typename Reply>
DecodingError decodingFailure(const QByteArray &json)
{
    try {
        Reply::fromJson(json);
    } catch (const DecodingError &error) {
        return error;
    }
    // Reached when decoding succeeded. The path "<decoded>" and the description "no failure" mark
    // this value, so comparing either of them tells it from a real decoding error.
    return DecodingError(Kind::dataCorrupted, {QStringLiteral("<decoded>")}, QStringLiteral("no failure"));
}

// Makes a file record that passes the checksum check by default, since 64 times "c" is a
// full-length hex text. Neither path nor url is set; tests that care about the source add them.
LibraryReply::FileReply fileReply(const QString &id, const QString &edition,
                                  std::optional<QString> sha256 = QString(64, u'c'))
{
    LibraryReply::FileReply file;
    file.id = id;
    file.edition = edition;
    file.bytes = 10;
    file.sha256 = std::move(sha256);
    return file;
}

// Builds the expected times in UTC, the form in which decoded dates are also expected to arrive.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data supplies the
// rows for the slot of the same name. The test slot is then called once per row and reads the
// columns with QFETCH, so column names and types must match in both.
class RepliesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a broken library text with the error it must raise. The path column is the
    // coding path joined with dots, array positions included as numbers.
    void libraryDecodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The enum is stored as an int, a type QTest can hold in a column without registering it
        // first.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        const QString file0 = QStringLiteral("packs.0.colourways.0.files.0");
        // A missing key is reported at the object that lacks it, so here the path is empty. A null
        // value is reported at the member itself, which is why the next row expects "email".
        QTest::newRow("no packs") << QByteArray(R"({"email":"a@example.com"})") << int(Kind::keyNotFound) << QString();
        QTest::newRow("null email") << QByteArray(R"({"email":null,"packs":[]})") << int(Kind::valueNotFound)
                                    << QStringLiteral("email");
        QTest::newRow("top level array") << QByteArray("[]") << int(Kind::typeMismatch) << QString();
        // The same rule further down: edition is missing, and the path stops at the file record
        // without naming the key.
        QTest::newRow("file without edition")
            << libraryWithFiles(R"({"id":"f_0123456789ab","bytes":1})") << int(Kind::keyNotFound) << file0;
        QTest::newRow("bytes as string") << libraryWithFiles(fileJSON(R"("12")")) << int(Kind::typeMismatch)
                                         << file0 + QStringLiteral(".bytes");
        // Byte counts have to be written as plain integers. 12.5 is refused, and so are 12.0 and
        // 1e3 in the next rows, although their values are whole numbers.
        QTest::newRow("bytes with fraction") << libraryWithFiles(fileJSON("12.5")) << int(Kind::typeMismatch)
                                             << file0 + QStringLiteral(".bytes");
        QTest::newRow("bytes written as fraction") << libraryWithFiles(fileJSON("12.0")) << int(Kind::typeMismatch)
                                                   << file0 + QStringLiteral(".bytes");
        QTest::newRow("bytes with exponent") << libraryWithFiles(fileJSON("1e3")) << int(Kind::typeMismatch)
                                             << file0 + QStringLiteral(".bytes");
        // One above the largest qint64. The token is a proper integer, so the kind is
        // dataCorrupted and not typeMismatch; the next row does the same one below the smallest
        // value.
        QTest::newRow("bytes above 64 bits")
            << libraryWithFiles(fileJSON("9223372036854775808")) << int(Kind::dataCorrupted)
            << file0 + QStringLiteral(".bytes");
        QTest::newRow("bytes below 64 bits")
            << libraryWithFiles(fileJSON("-9223372036854775809")) << int(Kind::dataCorrupted)
            << file0 + QStringLiteral(".bytes");
        QTest::newRow("null bytes") << libraryWithFiles(fileJSON("null")) << int(Kind::valueNotFound)
                                    << file0 + QStringLiteral(".bytes");
        // The first file is fine and takes index 0; the second has a number as id, so the path
        // must end in files.1.id. One bad element fails the whole reply instead of being skipped.
        QTest::newRow("one bad element among good")
            << libraryWithFiles(fileJSON("1") + "," + R"({"id":5,"edition":"light","bytes":1})")
            << int(Kind::typeMismatch) << QStringLiteral("packs.0.colourways.0.files.1.id");
        // Optional means that the key may be absent or null. A value of the wrong type is still an
        // error and is not read as absent.
        QTest::newRow("optional key of wrong type")
            << libraryWithFiles(R"({"id":"f_0123456789ab","edition":"light","bytes":1,"sha256":7})")
            << int(Kind::typeMismatch) << file0 + QStringLiteral(".sha256");
        // The empty first argument leaves the files array empty, so the only thing wrong in the
        // text is the pack member added after the slug.
        QTest::newRow("date of wrong type") << libraryWithFiles({}, R"(,"since":5)") << int(Kind::typeMismatch)
                                            << QStringLiteral("packs.0.since");
        QTest::newRow("archives not an array")
            << libraryWithFiles({}, R"(,"archives":{})") << int(Kind::typeMismatch) << QStringLiteral("packs.0.archives");
        QTest::newRow("trailing comma") << QByteArray(R"({"email":"a","packs":[],})") << int(Kind::dataCorrupted)
                                        << QString();
        QTest::newRow("data after the document")
            << QByteArray(R"({"email":"a","packs":[]} {})") << int(Kind::dataCorrupted) << QString();
        QTest::newRow("single quotes") << QByteArray(R"({'email':"a","packs":[]})") << int(Kind::dataCorrupted)
                                       << QString();
        // JSON does not allow a number such as 012. The fault is met while bytes is being read, so
        // the error carries that member's path although it is a syntax error.
        QTest::newRow("leading zero") << libraryWithFiles(fileJSON("012")) << int(Kind::dataCorrupted)
                                      << QStringLiteral("packs.0.colourways.0.files.0.bytes");
        // C3 opens a two-byte sequence, but 28 is no continuation byte. These texts are ordinary
        // literals, not raw ones, so that the hex escapes become real bytes in the JSON.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"email\":\"a\xC3\x28\",\"packs\":[]}")
                                       << int(Kind::dataCorrupted) << QStringLiteral("email");
        // C0 AF would spell "/" in two bytes. UTF-8 requires the shortest form, so a decoder that
        // simply computed the code point would wrongly accept it.
        QTest::newRow("overlong UTF-8") << QByteArray("{\"email\":\"\xC0\xAF\",\"packs\":[]}")
                                        << int(Kind::dataCorrupted) << QStringLiteral("email");
        QTest::newRow("lone surrogate") << QByteArray(R"({"email":"\ud800","packs":[]})") << int(Kind::dataCorrupted)
                                        << QStringLiteral("email");
        // From here on several rows put the fault into the member "x", which LibraryReply does not
        // know. They require that skipped values are checked as strictly as values that are read,
        // at whatever depth they sit.
        QTest::newRow("invalid UTF-8 in an unknown member")
            << QByteArray("{\"email\":\"a\",\"x\":\"\xC3\x28\",\"packs\":[]}") << int(Kind::dataCorrupted) << QString();
        QTest::newRow("overlong UTF-8 deep in an unknown member")
            << QByteArray("{\"email\":\"a\",\"x\":[{\"y\":\"\xE0\x80\xAF\"}],\"packs\":[]}") << int(Kind::dataCorrupted)
            << QString();
        // ED A0 80 is the three-byte pattern for U+D800. Surrogates have no valid UTF-8 form, so
        // this must fail just like the escaped spelling does.
        QTest::newRow("encoded surrogate in an unknown member")
            << QByteArray("{\"email\":\"a\",\"x\":\"\xED\xA0\x80\",\"packs\":[]}") << int(Kind::dataCorrupted) << QString();
        QTest::newRow("unknown escape in an unknown member")
            << QByteArray(R"({"email":"a","x":"\q","packs":[]})") << int(Kind::dataCorrupted) << QString();
        QTest::newRow("lone surrogate in an unknown member")
            << QByteArray(R"({"email":"a","x":"\udc00","packs":[]})") << int(Kind::dataCorrupted) << QString();
        // The C++ escape puts a real line break byte into the JSON string. JSON accepts control
        // characters only in escaped form, so the two characters \n would pass where this byte
        // does not.
        QTest::newRow("raw line break in a string")
            << QByteArray("{\"email\":\"a\nb\",\"packs\":[]}") << int(Kind::dataCorrupted) << QStringLiteral("email");
        // The 600 opening and closing brackets balance, so the text is well-formed JSON. The
        // expected failure has to come from a limit on nesting depth, which must hold for skipped
        // values too.
        QTest::newRow("unknown key nested too deeply")
            << QByteArray(R"({"email":"a","packs":[],"x":)" + QByteArray(600, '[') + QByteArray(600, ']') + "}")
            << int(Kind::dataCorrupted) << QString();
        // The text ends right after the opening bracket of packs, and the error is placed at the
        // element that would have come next, packs.0.
        QTest::newRow("truncated") << QByteArray(R"({"email":"a","packs":[)") << int(Kind::dataCorrupted)
                                   << QStringLiteral("packs.0");
    }

    void libraryDecodingFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, path);
        const DecodingError error = decodingFailure<LibraryReply>(json);
        QCOMPARE(int(error.kind()), kind);
        // With dataCorrupted an empty path means that the row makes no statement about it, and
        // nothing is compared. With the other kinds an empty path is itself the expectation: the
        // fault lies at the top level.
        if (kind != int(Kind::dataCorrupted) || !path.isEmpty())
            QCOMPARE(error.codingPath().join(u'.'), path);
    }

    // Covers the rules particular to catalogues. The rows give no path; only the kind of error is
    // compared.
    void catalogueDecodingFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        // The key art is required, although all it holds may be missing:
        // optionalKeysMissingNullOrEmpty decodes "art":{} without an error.
        QTest::newRow("colourway without art")
            << catalogueWithPack(plainPack + R"(,"colourways":[{"slug":"c","name":"C"}])") << int(Kind::keyNotFound);
        // replace() changes the byte array in place, so each row works on its own copy of the
        // constant plainPack. Here true becomes 1, which must not count as a boolean.
        QTest::newRow("onSale as number") << catalogueWithPack(QByteArray(plainPack).replace("true", "1")
                                                               + R"(,"colourways":[])")
                                          << int(Kind::typeMismatch);
        QTest::newRow("onSale as string")
            << catalogueWithPack(QByteArray(plainPack).replace("true", "\"true\"") + R"(,"colourways":[])")
            << int(Kind::typeMismatch);
        QTest::newRow("price as number")
            << catalogueWithPack(QByteArray(plainPack).replace("\"€1\"", "12") + R"(,"colourways":[])")
            << int(Kind::typeMismatch);
        // The blank makes the host invalid. The value is a string, as it should be, so the kind is
        // dataCorrupted; typeMismatch is for values of the wrong JSON type, like the price above.
        QTest::newRow("url that does not parse")
            << catalogueWithPack(QByteArray(plainPack).replace("https://shop.example/p", "https://shop example/p")
                                 + R"(,"colourways":[])")
            << int(Kind::dataCorrupted);
        QTest::newRow("empty url") << catalogueWithPack(QByteArray(plainPack).replace("https://shop.example/p", "")
                                                        + R"(,"colourways":[])")
                                   << int(Kind::dataCorrupted);
        // An empty free object is not the same as no free part: once the key is there with an
        // object, its own colourways are required.
        QTest::newRow("free without colourways") << catalogueWithPack(plainPack + R"(,"colourways":[],"free":{})")
                                                 << int(Kind::keyNotFound);
        QTest::newRow("art phases not strings")
            << catalogueWithPack(plainPack + R"(,"colourways":[{"slug":"c","name":"C","art":{"phases":{"a":1}}}])")
            << int(Kind::typeMismatch);
        // The date is a text, so the type is right, but its contents cannot be read as a time. A
        // number in its place would be a typeMismatch, as the library row for since shows.
        QTest::newRow("free date not ISO 8601")
            << catalogueWithPack(plainPack + R"(,"colourways":[],"free":{"colourways":[],"updatedAt":"yesterday"})")
            << int(Kind::dataCorrupted);
        QTest::newRow("no phases") << QByteArray(R"({"packs":[]})") << int(Kind::keyNotFound);
    }

    void catalogueDecodingFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QCOMPARE(int(decodingFailure<CatalogueReply>(json).kind()), kind);
    }

    // Missing and null must both decode to an empty optional, while an empty object or list stays
    // present. The three packs differ in just that: free is missing, null, and there with no
    // colourways.
    void optionalKeysMissingNullOrEmpty()
    {
        const auto catalogue = CatalogueReply::fromJson(
            "{\"phases\":[],\"packs\":["
            "{" + plainPack + R"(,"colourways":[{"slug":"c","name":"C","art":{}}]},)"
            "{" + plainPack + R"(,"colourways":[],"free":null},)"
            "{" + plainPack + R"(,"colourways":[{"slug":"c","name":"C","art":{"desktop":{"light":"/l.jpg"}}}],)"
            R"("free":{"colourways":[]}}]})");
        QCOMPARE(catalogue.packs.size(), 3);
        QVERIFY(!catalogue.packs[0].free);
        // An empty art object decodes to a default ArtReply, so no optional inside it is set by
        // accident.
        QCOMPARE(catalogue.packs[0].colourways[0].art, CatalogueReply::ArtReply{});
        QVERIFY(!catalogue.packs[1].free);
        QVERIFY(catalogue.packs[2].free);
        QVERIFY(catalogue.packs[2].free->colourways.isEmpty());
        QVERIFY(!catalogue.packs[2].free->archives);
        const auto &desktop = catalogue.packs[2].colourways[0].art.desktop;
        QVERIFY(desktop);
        QCOMPARE(desktop->light, QStringLiteral("/l.jpg"));
        QVERIFY(!desktop->dark);

        const auto library = LibraryReply::fromJson(
            R"({"email":"a","packs":[{"slug":"a","colourways":[],"archives":null,"since":null},)"
            R"({"slug":"b","colourways":[],"archives":[]}]})");
        QVERIFY(!library.packs[0].archives);
        QVERIFY(!library.packs[0].since);
        // An empty archives list is kept apart from null: the optional has a value and the list in
        // it is empty.
        QVERIFY(library.packs[1].archives);
        QVERIFY(library.packs[1].archives->isEmpty());

        // Absent stays absent when written: no key and no null.
        const QByteArray written = library.toJson();
        QVERIFY(!written.contains("null"));
        // Of the two packs only the second has archives, as an empty list, so the key must turn up
        // exactly once in the written text.
        QCOMPARE(written.count("\"archives\""), 1);
        QCOMPARE(LibraryReply::fromJson(written), library);
        // Required keys are written even when they have nothing to hold: art appears as {}, while
        // the optional dark in desktop below is left out altogether.
        QVERIFY(catalogue.toJson().contains(R"("art":{})"));
        QVERIFY(catalogue.toJson().contains(R"("desktop":{"light":"/l.jpg"})"));
    }

    void integersStayExact_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("largest") << QByteArray("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
        // This is 2 to the power of 53 plus 1, the first whole number a double cannot hold. Any
        // detour through double would turn it into 9007199254740992.
        QTest::newRow("beyond double precision") << QByteArray("9007199254740993") << qint64(9007199254740993);
        QTest::newRow("negative zero") << QByteArray("-0") << qint64(0);
    }

    void integersStayExact()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, value);
        const auto library = LibraryReply::fromJson(libraryWithFiles(fileJSON(text)));
        QCOMPARE(library.packs[0].colourways[0].files[0].bytes, value);
        // Writes the value and reads it again, so that the encoder is held to the same exactness
        // as the decoder.
        QCOMPARE(LibraryReply::fromJson(library.toJson()).packs[0].colourways[0].files[0].bytes, value);
    }

    void textsDecodeAndEncodeExactly()
    {
        const QByteArray json = "{\"email\":\"\\u00e9\\ud83d\\ude00 \\\"q\\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0001 \xC3\xBC\",\"packs\":[]}";
        const auto library = LibraryReply::fromJson(json);
        const QString expected = QStringLiteral("é😀 \"q\" \\ / \b\f\n\r\t \u0001 ü");
        QCOMPARE(library.email, expected);
        QCOMPARE(LibraryReply::fromJson(library.toJson()).email, expected);
        // Duplicated keys: the later one counts. An escaped key is the same key.
        QCOMPARE(LibraryReply::fromJson(R"({"email":"a","email":"b","packs":[]})").email, QStringLiteral("b"));
        QCOMPARE(LibraryReply::fromJson(R"({"\u0065mail":"c","packs":[]})").email, QStringLiteral("c"));
        // Well-formed texts of members nobody reads pass.
        QCOMPARE(LibraryReply::fromJson("{\"x\":[\"\xC3\xBC \\ud83d\\ude00 \\n\"],\"email\":\"d\",\"packs\":[]}").email,
                 QStringLiteral("d"));

        // Map keys are written with the same escaping as texts.
        CatalogueReply catalogue;
        // The reference points into the only pack's colourways list and stays usable because
        // neither list grows after this.
        auto &colourway = catalogue.packs.emplaceBack().colourways.emplaceBack();
        // The address is needed for the round trip: a default QUrl is empty, and the decoder
        // refuses an empty url.
        catalogue.packs[0].url = QUrl(QStringLiteral("https://shop.example/p"));
        colourway.art.phases = QMap<QString, QString>{{QStringLiteral("a\"b\\c\n"), QStringLiteral("/x.jpg")}};
        QCOMPARE(CatalogueReply::fromJson(catalogue.toJson()), catalogue);
    }

    // The rows down to "leap day" must decode to the given instant. From "date only" on, an
    // invalid QDateTime marks texts that must be refused.
    void dates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: must fail
        QTest::newRow("fraction") << QStringLiteral("2025-03-01T09:30:00.250Z") << utc(2025, 3, 1, 9, 30, 0, 250);
        QTest::newRow("whole seconds") << QStringLiteral("2025-03-01T09:30:00Z") << utc(2025, 3, 1, 9, 30, 0);
        QTest::newRow("one fraction digit") << QStringLiteral("2025-03-01T09:30:00.1Z") << utc(2025, 3, 1, 9, 30, 0, 100);
        // More than three fraction digits are accepted, but QDateTime holds milliseconds, so
        // .123456 ends as 123 ms.
        QTest::newRow("six fraction digits")
            << QStringLiteral("2025-03-01T09:30:00.123456Z") << utc(2025, 3, 1, 9, 30, 0, 123);
        // An offset is taken off to get UTC: 09:30 at +0130 is 08:00.
        QTest::newRow("positive offset") << QStringLiteral("2025-03-01T09:30:00+0130") << utc(2025, 3, 1, 8, 0, 0);
        // A negative offset is added, here across midnight: 23:30 at -0100 becomes 00:30 on the
        // next day. The fraction .5 means 500 ms, not 5.
        QTest::newRow("negative offset, fraction")
            << QStringLiteral("2025-03-01T23:30:00.5-0100") << utc(2025, 3, 2, 0, 30, 0, 500);
        QTest::newRow("offset with colon") << QStringLiteral("2025-03-01T09:30:00+01:00") << utc(2025, 3, 1, 8, 30, 0);
        QTest::newRow("leap day") << QStringLiteral("2024-02-29T00:00:00Z") << utc(2024, 2, 29, 0, 0, 0);
        QTest::newRow("date only") << QStringLiteral("2025-03-01") << QDateTime();
        QTest::newRow("no zone") << QStringLiteral("2025-03-01T09:30:00") << QDateTime();
        QTest::newRow("space for T") << QStringLiteral("2025-03-01 09:30:00Z") << QDateTime();
        QTest::newRow("lower-case zone") << QStringLiteral("2025-03-01T09:30:00z") << QDateTime();
        QTest::newRow("no minutes in offset") << QStringLiteral("2025-03-01T09:30:00+01") << QDateTime();
        QTest::newRow("empty fraction") << QStringLiteral("2025-03-01T09:30:00.Z") << QDateTime();
        QTest::newRow("no seconds") << QStringLiteral("2025-03-01T09:30Z") << QDateTime();
        QTest::newRow("one-digit month") << QStringLiteral("2025-3-01T09:30:00Z") << QDateTime();
        // 2025 is no leap year, so the date is refused and not moved to 1 March. The row "leap
        // day" is the counterpart that passes.
        QTest::newRow("no such day") << QStringLiteral("2025-02-29T00:00:00Z") << QDateTime();
        QTest::newRow("month 13") << QStringLiteral("2025-13-01T00:00:00Z") << QDateTime();
        QTest::newRow("hour 24") << QStringLiteral("2025-03-01T24:00:00Z") << QDateTime();
        QTest::newRow("second 60") << QStringLiteral("2025-03-01T09:30:60Z") << QDateTime();
        QTest::newRow("leading blank") << QStringLiteral(" 2025-03-01T09:30:00Z") << QDateTime();
        QTest::newRow("trailing text") << QStringLiteral("2025-03-01T09:30:00Zx") << QDateTime();
        QTest::newRow("year 0") << QStringLiteral("0000-01-01T00:00:00Z") << QDateTime();
        // The local time lies in year 1, but taking off the hour gives 23:30 on the day before,
        // outside the accepted years. The range therefore has to be checked after conversion to
        // UTC.
        QTest::newRow("before year 1 in UTC") << QStringLiteral("0001-01-01T00:30:00+0100") << QDateTime();
    }

    void dates()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QByteArray json = libraryWithFiles({}, ",\"since\":\"" + text.toUtf8() + "\"");
        if (expected.isValid()) {
            const auto library = LibraryReply::fromJson(json);
            QCOMPARE(library.packs[0].since, expected);
            // QDateTime compares instants, so a local time for the same moment would pass the
            // comparison above. The time spec has to be checked separately.
            QCOMPARE(library.packs[0].since->timeSpec(), Qt::UTC);
        } else {
            const DecodingError error = decodingFailure<LibraryReply>(json);
            QCOMPARE(error.kind(), Kind::dataCorrupted);
            // The description repeats the text as it was sent, leading blanks and trailing
            // characters included.
            QCOMPARE(error.debugDescription(), QStringLiteral("Not an ISO 8601 time: ") + text);
            // The outer parentheses keep the commas inside the braces from being taken as
            // separators between macro arguments. The same is done in other comparisons below.
            QCOMPARE(error.codingPath(), (QStringList{QStringLiteral("packs"), QStringLiteral("0"), QStringLiteral("since")}));
        }
    }

    void datesAreWrittenInWholeSecondsUTC()
    {
        // The fraction is cut off and not rounded: 999 ms after 09:30:00 is still written as
        // 09:30:00.
        QCOMPARE(encodeISO8601Date(utc(2025, 3, 1, 9, 30, 0, 999)), QStringLiteral("2025-03-01T09:30:00Z"));
        // QTimeZone takes the offset in seconds, so 3600 is one hour ahead of UTC and 09:30 is
        // written as 08:30.
        QCOMPARE(encodeISO8601Date(QDateTime(QDate(2025, 3, 1), QTime(9, 30), QTimeZone(3600))),
                 QStringLiteral("2025-03-01T08:30:00Z"));
        // The year is padded to four digits; without that the decoder could not read the text
        // back.
        QCOMPARE(encodeISO8601Date(utc(1, 1, 1, 0, 0, 0)), QStringLiteral("0001-01-01T00:00:00Z"));
    }

    // Decodes both fixtures, writes them, decodes the result and writes once more. Comparing
    // records as well as texts shows both lost data and unstable output.
    void fixturesRoundTrip()
    {
        const auto catalogue = CatalogueReply::fromJson(fixture("catalogue.json"));
        const auto library = LibraryReply::fromJson(fixture("library.json"));
        QCOMPARE(catalogue.packs.size(), 3);
        QCOMPARE(library.packs.size(), 2);

        const QByteArray catalogueText = catalogue.toJson();
        const QByteArray libraryText = library.toJson();
        const auto catalogueAgain = CatalogueReply::fromJson(catalogueText);
        const auto libraryAgain = LibraryReply::fromJson(libraryText);
        // Full equality holds only while the dates in library.json have no fraction of a second,
        // because fractions are lost in writing. The catalogue needs the adjusted copy further
        // down for that reason.
        QCOMPARE(libraryAgain, library);
        // The fraction is not written, so the free part's date comes back whole.
        QCOMPARE(catalogue.packs[1].free->updatedAt, utc(2025, 3, 1, 9, 30, 0, 250));
        QCOMPARE(catalogueAgain.packs[1].free->updatedAt, utc(2025, 3, 1, 9, 30, 0));
        QVERIFY(catalogueText.contains(R"("updatedAt":"2025-03-01T09:30:00Z")"));
        QVERIFY(libraryText.contains(R"("since":"2024-11-02T17:04:05Z")"));
        // Changes one date in a copy and then compares everything, which shows that the lost
        // fraction is the only difference after a round trip.
        CatalogueReply expected = catalogue;
        expected.packs[1].free->updatedAt = utc(2025, 3, 1, 9, 30, 0);
        QCOMPARE(catalogueAgain, expected);
        // Members the records do not hold are not kept.
        QVERIFY(!catalogueText.contains("subtitle"));
        // Writing is stable.
        QCOMPARE(catalogueAgain.toJson(), catalogueText);
        QCOMPARE(libraryAgain.toJson(), libraryText);
    }

    // Shows that LibraryReply::decode can read from a decoder that is already inside another
    // object, leaving it ready for the members that follow. The members before and after library
    // make sure that neither side is at the edge of the text.
    void replyInsideALargerDocument()
    {
        const QByteArray json = R"({"account":"x","library":)" + fixture("library.json") + R"(,"base":"y"})";
        JSONDecoder decoder(json);
        decoder.beginObject();
        // Starts empty, so a decoder that never reported the key is noticed before the value is
        // used.
        std::optional<LibraryReply> library;
        QByteArrayView key;
        // Each turn has to consume the value belonging to the key, by decoding or by skipping it,
        // before the next member is asked for. The key is only a view and owns no bytes, so it is
        // used at once.
        while (decoder.nextMember(key)) {
            if (key == "library")
                library = LibraryReply::decode(decoder);
            else
                decoder.skipValue();
        }
        decoder.finish();
        QVERIFY(library);
        QCOMPARE(*library, LibraryReply::fromJson(fixture("library.json")));
    }

    // A slug is 1 to 64 characters long: runs of lower-case ASCII letters or digits joined by
    // single hyphens. The rows sit on both sides of each limit.
    void slugRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("64 letters") << QString(64, u'a') << true;
        QTest::newRow("65 letters") << QString(65, u'a') << false;
        QTest::newRow("three runs") << QStringLiteral("sea-glass-2") << true;
        QTest::newRow("digits") << QStringLiteral("2025") << true;
        QTest::newRow("double hyphen") << QStringLiteral("sea--glass") << false;
        QTest::newRow("leading hyphen") << QStringLiteral("-sea") << false;
        QTest::newRow("trailing hyphen") << QStringLiteral("sea-") << false;
        QTest::newRow("upper case") << QStringLiteral("Sea") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("path") << QStringLiteral("../sea") << false;
        QTest::newRow("non-ASCII letter") << QStringLiteral("m\u00e9r") << false;
        // Guards against a pattern whose end anchor also matches just before a final line break,
        // as "$" does in many regular expression engines.
        QTest::newRow("line break") << QStringLiteral("sea\n") << false;
    }

    void slugRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidSlug(text), valid);
    }

    // An id is "f_" or "a_" followed by 12 to 64 lower-case hex digits. Both ends of the range are
    // tested with the nearest length outside it.
    void fileIDRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("f_ and 12") << QStringLiteral("f_0123456789ab") << true;
        QTest::newRow("a_ and 12") << QStringLiteral("a_0123456789ab") << true;
        QTest::newRow("64 digits") << QStringLiteral("f_") + QString(64, u'e') << true;
        QTest::newRow("65 digits") << QStringLiteral("f_") + QString(65, u'e') << false;
        QTest::newRow("11 digits") << QStringLiteral("f_0123456789a") << false;
        QTest::newRow("upper-case hex") << QStringLiteral("f_0123456789AB") << false;
        QTest::newRow("other prefix") << QStringLiteral("b_0123456789ab") << false;
        QTest::newRow("no underscore") << QStringLiteral("f-0123456789ab") << false;
        QTest::newRow("non-hex") << QStringLiteral("f_0123456789ag") << false;
    }

    void fileIDRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidFileID(text), valid);
    }

    // Follows the fixture through makeOwnedPacks, where entries that break a rule are left out and
    // the rest of the pack is kept.
    void libraryConversion()
    {
        const auto library = LibraryReply::fromJson(fixture("library.json"));
        const auto owned = LibraryReply::makeOwnedPacks(library.packs);
        QCOMPARE(owned.keys(), (QStringList{QStringLiteral("coast"), QStringLiteral("harbour")}));

        // The keys are compared first because a lookup of an absent key in a constant Qt map gives
        // a default value and no error.
        const OwnedPack &coast = owned[QStringLiteral("coast")];
        QCOMPARE(coast.since, utc(2024, 11, 2, 17, 4, 5));
        QCOMPARE(coast.updatedAt, utc(2025, 3, 1, 9, 30, 0));
        // "-storm" is no slug; of sea-glass only the time-of-day file passes: "automatic" is
        // no raw value, one lacks sha256, one has an upper-case id, one a 63-digit checksum.
        QCOMPARE(coast.files.keys(), QStringList{QStringLiteral("sea-glass")});
        const auto editions = coast.files.value(QStringLiteral("sea-glass"));
        QCOMPARE(editions.keys(), QList<Edition>{Edition::timeOfDay});
        const WallpaperFile &file = editions[Edition::timeOfDay];
        QCOMPARE(file.id, QStringLiteral("f_a1b2c3d4e5f6"));
        QCOMPARE(file.pack, QStringLiteral("coast"));
        QCOMPARE(file.colourway, QStringLiteral("sea-glass"));
        QCOMPARE(file.bytes, qint64(52428800));
        // Path and url are both there, but without a base the shop hands out the link.
        QCOMPARE(file.source, FileSource::shop());

        // The parent-folder prefix is dropped; "iPhone" is no slug; a line break refuses a name.
        QCOMPARE(coast.archives.size(), 1);
        QCOMPARE(coast.archives[0].filename, QStringLiteral("Coast for Mac.zip"));
        // An archive's checksum is passed on without a look at its form, while a file whose
        // checksum has the wrong length is dropped.
        QCOMPARE(coast.archives[0].sha256, QStringLiteral("not checked"));
        QCOMPARE(coast.archives[0].source, FileSource::shop());

        // A pack with nothing usable in it still gets an entry. It is owned all the same, only
        // with empty lists and no date.
        const OwnedPack &harbour = owned[QStringLiteral("harbour")];
        QVERIFY(!harbour.since);
        QVERIFY(harbour.files.isEmpty());
        QVERIFY(harbour.archives.isEmpty());
    }

    // With a base, a file's path is resolved against it and the result becomes a local source. A
    // file whose path is missing or does not parse is kept and falls back to the shop as its
    // source.
    void libraryPathsWithABase()
    {
        LibraryReply::PackReply pack;
        pack.slug = QStringLiteral("coast");
        auto &colourway = pack.colourways.emplaceBack();
        colourway.slug = QStringLiteral("sea-glass");
        auto withPath = fileReply(QStringLiteral("f_0000000000a1"), QStringLiteral("light"));
        withPath.path = QStringLiteral("files/a.heic");
        // Set to show that path wins over url. For the next file url stands alone and is still not
        // used as the source.
        withPath.url = QStringLiteral("https://shop.example/ignored");
        auto withURL = fileReply(QStringLiteral("f_0000000000a2"), QStringLiteral("dark"));
        withURL.url = QStringLiteral("https://shop.example/ignored");
        // The text "appearance" stands for Edition::automatic, as the last check shows. The enum
        // name itself is not accepted in a reply.
        auto badPath = fileReply(QStringLiteral("f_0000000000a3"), QStringLiteral("appearance"));
        badPath.path = QStringLiteral("a b.heic");
        colourway.files = {withPath, withURL, badPath};

        // "index" is the last segment of the base and is replaced, so files/a.heic ends up as
        // /srv/shop/files/a.heic.
        const auto owned = LibraryReply::makeOwnedPacks({pack}, QUrl(QStringLiteral("file:///srv/shop/index")));
        const auto editions = owned.value(QStringLiteral("coast")).files.value(QStringLiteral("sea-glass"));
        QCOMPARE(editions[Edition::light].source, FileSource::local(QUrl(QStringLiteral("file:///srv/shop/files/a.heic"))));
        QCOMPARE(editions[Edition::dark].source, FileSource::shop());
        QCOMPARE(editions[Edition::automatic].source, FileSource::shop());
    }

    // Repeated entries are tested on three levels: the same edition twice in one colourway, the
    // same colourway twice in one pack, and the same pack twice in the reply.
    void laterEntriesReplaceEarlier()
    {
        LibraryReply::PackReply first;
        first.slug = QStringLiteral("coast");
        // Each reference from emplaceBack is used up before the next colourway is added, since
        // growing the list may move its elements and leave older references dangling.
        auto &a = first.colourways.emplaceBack();
        a.slug = QStringLiteral("sea-glass");
        a.files = {fileReply(QStringLiteral("f_0000000000a1"), QStringLiteral("light")),
                   fileReply(QStringLiteral("f_0000000000a2"), QStringLiteral("light"))};
        auto &again = first.colourways.emplaceBack();
        again.slug = QStringLiteral("sea-glass");
        again.files = {fileReply(QStringLiteral("f_0000000000a3"), QStringLiteral("dark"))};
        // Upper-case checksums pass and stay as sent.
        auto &upper = first.colourways.emplaceBack();
        upper.slug = QStringLiteral("storm");
        upper.files = {fileReply(QStringLiteral("f_0000000000a4"), QStringLiteral("dark"), QString(64, u'F'))};

        LibraryReply::PackReply second;
        second.slug = QStringLiteral("meadow");
        LibraryReply::PackReply secondAgain = second;
        secondAgain.since = utc(2025, 1, 1, 0, 0, 0);

        const auto owned = LibraryReply::makeOwnedPacks({first, second, secondAgain});
        const OwnedPack coast = owned.value(QStringLiteral("coast"));
        const auto seaGlass = coast.files.value(QStringLiteral("sea-glass"));
        // The second sea-glass entry is merged into the first by edition: light stays from the
        // first entry and dark is added. Replacing the whole colourway would leave one edition.
        QCOMPARE(seaGlass.size(), 2);
        QCOMPARE(seaGlass[Edition::light].id, QStringLiteral("f_0000000000a2"));
        QCOMPARE(seaGlass[Edition::dark].id, QStringLiteral("f_0000000000a3"));
        QCOMPARE(coast.files.value(QStringLiteral("storm")).value(Edition::dark).sha256, QString(64, u'F'));
        // Three records with two different slugs give two packs, and for meadow the date of the
        // later record counts.
        QCOMPARE(owned.size(), 2);
        QCOMPARE(owned[QStringLiteral("meadow")].since, utc(2025, 1, 1, 0, 0, 0));
    }

    // makePacks only reshapes the catalogue for display. Unlike makeOwnedPacks it keeps entries
    // with bad slugs, but it leaves out addresses that do not parse.
    void cataloguePacks()
    {
        const auto catalogue = CatalogueReply::fromJson(fixture("catalogue.json"));
        const QList<Pack> packs = CatalogueReply::makePacks(catalogue.packs, shopBase);
        // Unchecked: the pack with a bad slug and the colourway "Storm" are both there.
        QCOMPARE(packs.size(), 3);
        QCOMPARE(packs[2].slug, QStringLiteral("Bad Slug"));
        QCOMPARE(packs[0].colourways.size(), 2);
        QCOMPARE(packs[0].colourways[1].slug, QStringLiteral("Storm"));
        QCOMPARE(packs[0].price, QStringLiteral("€12"));
        QCOMPARE(packs[0].url, QUrl(QStringLiteral("https://shop.example/packs/coast")));
        QVERIFY(!packs[0].isFree);
        QVERIFY(packs[1].isFree);
        QVERIFY(!packs[2].isFree);

        const Colourway &seaGlass = packs[0].colourways[0];
        QCOMPARE(seaGlass.thumbnails, (AppearanceTexts{
                                          {Appearance::light, QStringLiteral("https://shop.example/art/coast/sea-glass/light.jpg")},
                                          // An absolute address stays exactly as sent.
                                          {Appearance::dark, QStringLiteral("https://cdn.Example.net/art/coast/sea-glass/dark.jpg")},
                                      }));
        // The address lies under /api/app because a path without a leading slash replaces only the
        // "v1" of the base. No dark address is expected, so the map has a single entry and not an
        // empty text for dark.
        QCOMPARE(seaGlass.desktop,
                 (AppearanceTexts{{Appearance::light,
                                   QStringLiteral("https://shop.example/api/app/art/coast/sea-glass/desktop-light.jpg")}}));
        // "not a url" does not parse, so dusk has no entry.
        QCOMPARE(seaGlass.phases, (QMap<QString, QString>{{QStringLiteral("dawn"),
                                                            QStringLiteral("https://shop.example/art/coast/sea-glass/dawn.jpg")}}));
        QVERIFY(packs[0].hasPhases());

        // Without a base the addresses stay relative.
        const QList<Pack> unresolved = CatalogueReply::makePacks(catalogue.packs, std::nullopt);
        QCOMPARE(unresolved[0].colourways[0].thumbnails[Appearance::light], QStringLiteral("/art/coast/sea-glass/light.jpg"));

        QCOMPARE(CatalogueReply::makePhases(catalogue.phases),
                 (QList<Phase>{{QStringLiteral("dawn"), QStringLiteral("Dawn")}, {QStringLiteral("dusk"), QStringLiteral("Dusk")}}));
    }

    // Each row gives a reference, whether a base is used, and the address that must come out. The
    // rows from "space" to "two fragments" must be refused even though a base is there.
    void addressResolution_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("withBase");
        QTest::addColumn<QString>("expected"); // empty: no entry
        QTest::newRow("absolute path") << QStringLiteral("/a/b.jpg") << true << QStringLiteral("https://shop.example/a/b.jpg");
        QTest::newRow("relative path replaces the last segment")
            << QStringLiteral("b.jpg") << true << QStringLiteral("https://shop.example/api/app/b.jpg");
        // Relative to the folder /api/app/, ".." leads to /api/ and "." is dropped, which gives
        // /api/b/c.jpg.
        QTest::newRow("dot segments")
            << QStringLiteral("../b/./c.jpg") << true << QStringLiteral("https://shop.example/api/b/c.jpg");
        // The second ".." would climb above the root. It is ignored, so the result is /b.jpg on
        // the same host.
        QTest::newRow("above the root") << QStringLiteral("/a/../../b.jpg") << true << QStringLiteral("https://shop.example/b.jpg");
        // Two leading slashes start a new host; only the scheme is taken over from the base.
        QTest::newRow("network path") << QStringLiteral("//cdn.example/b.jpg") << true << QStringLiteral("https://cdn.example/b.jpg");
        // A reference without a path keeps the full path of the base, "v1" included, unlike a
        // relative path.
        QTest::newRow("query only") << QStringLiteral("?size=2") << true << QStringLiteral("https://shop.example/api/app/v1?size=2");
        // Upper case, the escaped slash and the ".." must all survive, so an absolute address
        // cannot be passed through a step that normalises it.
        QTest::newRow("absolute kept as sent")
            << QStringLiteral("HTTPS://Shop.Example/A%2Fb/../c") << true << QStringLiteral("HTTPS://Shop.Example/A%2Fb/../c");
        QTest::newRow("IPv6 host") << QStringLiteral("http://[::1]:8080/x") << true << QStringLiteral("http://[::1]:8080/x");
        QTest::newRow("space") << QStringLiteral("a b.jpg") << true << QString();
        QTest::newRow("empty") << QString() << true << QString();
        QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9.jpg") << true << QString();
        QTest::newRow("port not a number") << QStringLiteral("http://host:port/x") << true << QString();
        QTest::newRow("colon first") << QStringLiteral(":x") << true << QString();
        // A scheme has to begin with a letter, and a relative path may not have a colon in its
        // first segment, so this text is valid in neither reading.
        QTest::newRow("bad scheme") << QStringLiteral("1a:b") << true << QString();
        QTest::newRow("broken escape") << QStringLiteral("/a%zz") << true << QString();
        QTest::newRow("two fragments") << QStringLiteral("/a#b#c") << true << QString();
        QTest::newRow("relative without base") << QStringLiteral("b.jpg") << false << QStringLiteral("b.jpg");
        // The check of the reference does not depend on a base: without one, a good reference is
        // passed on unchanged and a bad one is still dropped.
        QTest::newRow("invalid without base") << QStringLiteral("a b.jpg") << false << QString();
    }

    void addressResolution()
    {
        QFETCH(QString, reference);
        QFETCH(bool, withBase);
        QFETCH(QString, expected);
        CatalogueReply::PackReply pack;
        auto &colourway = pack.colourways.emplaceBack();
        // Only the light address is filled in. The other fields can stay at their defaults, as
        // makePacks does not check them.
        colourway.art.light = reference;
        const QList<Pack> packs = CatalogueReply::makePacks({pack}, withBase ? std::optional(shopBase) : std::nullopt);
        const auto &thumbnails = packs[0].colourways[0].thumbnails;
        // A refused address must leave no entry in the map at all. The comparison after it also
        // works for refused rows, because value() gives an empty text for a missing key.
        QCOMPARE(thumbnails.contains(Appearance::light), !expected.isEmpty());
        QCOMPARE(thumbnails.value(Appearance::light), expected);
    }

    // makeFreePacks needs the acceptance function to turn an address into a source. Files it
    // refuses are dropped, whereas owned files without a usable path are left to the shop.
    void freePacks()
    {
        const auto catalogue = CatalogueReply::fromJson(fixture("catalogue.json"));
        const auto free = CatalogueReply::makeFreePacks(catalogue.packs, shopBase, acceptShopHost);
        QCOMPARE(free.keys(), QStringList{QStringLiteral("meadow")});
        const OwnedPack &meadow = free[QStringLiteral("meadow")];
        QVERIFY(!meadow.since);
        // The milliseconds are still there, because conversion takes the decoded date as it is;
        // only writing it as JSON cuts them off.
        QCOMPARE(meadow.updatedAt, utc(2025, 3, 1, 9, 30, 0, 250));
        // The dark file lives on another host and the automatic one has a path only.
        const auto clover = meadow.files.value(QStringLiteral("clover"));
        QCOMPARE(clover.keys(), QList<Edition>{Edition::light});
        QCOMPARE(clover[Edition::light].source,
                 FileSource::publicURL(QUrl(QStringLiteral("https://shop.example/files/meadow/clover-light.heic"))));
        QCOMPARE(clover[Edition::light].sha256, QStringLiteral("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"));
        QCOMPARE(meadow.archives.size(), 1);
        QCOMPARE(meadow.archives[0].bytes, std::numeric_limits<qint64>::max());
        // An archive without a checksum is kept, which differs from files: in libraryConversion
        // the file lacking sha256 is left out.
        QVERIFY(!meadow.archives[0].sha256);
        QCOMPARE(meadow.archives[0].source, FileSource::publicURL(QUrl(QStringLiteral("https://shop.example/files/meadow/ipad.zip"))));
    }

    // Covers free parts that are empty, belong to a pack with a bad slug, or lose all their
    // contents to the acceptance rule.
    void freePackEdges()
    {
        CatalogueReply::PackReply empty;
        empty.slug = QStringLiteral("empty");
        empty.free.emplace();
        // Copied after free was set, so this pack and the next one have a free part of their own
        // as well.
        CatalogueReply::PackReply badSlug = empty;
        badSlug.slug = QStringLiteral("Bad Slug");
        CatalogueReply::PackReply allRefused = empty;
        allRefused.slug = QStringLiteral("refused");
        auto &colourway = allRefused.free->colourways.emplaceBack();
        colourway.slug = QStringLiteral("clover");
        auto file = fileReply(QStringLiteral("f_0000000000a1"), QStringLiteral("light"));
        // The host differs from that of shopBase, so acceptShopHost refuses the address.
        // Everything else about the file is in order, which leaves the host as the only reason for
        // dropping it.
        file.url = QStringLiteral("https://elsewhere.example/a.heic");
        colourway.files = {file};
        LibraryReply::ArchiveReply archive;
        archive.id = QStringLiteral("a_0000000000a1");
        archive.device = QStringLiteral("mac");
        archive.filename = QStringLiteral("Mac.zip");
        // The archive has a path but no url. For free packs a path alone gives no source, so the
        // archive is dropped even though the path would resolve to the shop's own host.
        archive.path = QStringLiteral("/files/mac.zip");
        allRefused.free->archives = QList{archive};

        const QList<CatalogueReply::PackReply> replies{empty, badSlug, allRefused};
        const auto free = CatalogueReply::makeFreePacks(replies, shopBase, acceptShopHost);
        // The bad slug removes its pack, while the pack whose contents were all refused stays with
        // empty lists.
        QCOMPARE(free.keys(), (QStringList{QStringLiteral("empty"), QStringLiteral("refused")}));
        QVERIFY(free[QStringLiteral("refused")].files.isEmpty());
        QVERIFY(free[QStringLiteral("refused")].archives.isEmpty());
        const QList<Pack> packs = CatalogueReply::makePacks(replies, shopBase);
        QVERIFY(packs[0].isFree);
        // isFree depends only on the free part being there. The pack with the bad slug is
        // therefore shown as free although makeFreePacks has no entry for it.
        QVERIFY(packs[1].isFree);
        // No acceptance function: nothing free can be fetched.
        QVERIFY(CatalogueReply::makeFreePacks(replies, shopBase, {})[QStringLiteral("refused")].files.isEmpty());
    }

    // Refused names are marked with a null QString in the expected column. Use QString() for them,
    // because QStringLiteral("") is empty but not null and would be taken as an accepted name.
    void safeArchiveFilename_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // null: none
        QTest::newRow("plain") << QStringLiteral("Coast.zip") << QStringLiteral("Coast.zip");
        QTest::newRow("spaces and tabs") << QStringLiteral("  Coast.zip \t") << QStringLiteral("Coast.zip");
        // Trimming covers Unicode spaces too, here the no-break space in front and the ideographic
        // space at the end.
        QTest::newRow("Unicode spaces") << QStringLiteral("\u00a0Coast.zip\u3000") << QStringLiteral("Coast.zip");
        QTest::newRow("parent-folder prefix") << QStringLiteral("../Coast.zip") << QStringLiteral("Coast.zip");
        // A slash at the end is ignored and the last real component is kept: dir/Coast.zip/
        // becomes Coast.zip.
        QTest::newRow("trailing slash") << QStringLiteral("dir/Coast.zip/") << QStringLiteral("Coast.zip");
        QTest::newRow("inner spaces kept") << QStringLiteral("Coast for Mac.zip") << QStringLiteral("Coast for Mac.zip");
        QTest::newRow("dot first") << QStringLiteral(".Coast.zip") << QString();
        // The leading dot shows only once the blank is gone, so the dot check has to come after
        // trimming.
        QTest::newRow("dot after trimming") << QStringLiteral(" .zip") << QString();
        QTest::newRow("parent folder") << QStringLiteral("..") << QString();
        QTest::newRow("colon") << QStringLiteral("Coast:Mac.zip") << QString();
        QTest::newRow("spaces only") << QStringLiteral("   ") << QString();
        QTest::newRow("empty") << QStringLiteral("") << QString();
        QTest::newRow("slash only") << QStringLiteral("/") << QString();
        // Spaces and tabs at the ends are trimmed, but a line break there refuses the whole name.
        QTest::newRow("trailing line break") << QStringLiteral("Coast.zip\n") << QString();
        // Code that treats the name as a C string would stop at the NUL and see only Coast.zip, so
        // the two would disagree about the name's ending.
        QTest::newRow("NUL") << QStringLiteral("Coast.zip") + QChar(0) + QStringLiteral(".txt") << QString();
        QTest::newRow("inner tab") << QStringLiteral("Coast\t.zip") << QString();
        QTest::newRow("escape") << QStringLiteral("Coast\u001b[31m.zip") << QString();
        QTest::newRow("DEL") << QStringLiteral("Coast\u007f.zip") << QString();
        QTest::newRow("128 characters") << QString(128, u'a') << QString(128, u'a');
        QTest::newRow("129 characters") << QString(129, u'a') << QString();
        QString accented;
        // Each letter is an "e" followed by a combining accent, two UTF-16 units. The accepted
        // text is thus 256 units long, which shows that the limit of 128 counts characters as a
        // reader sees them and not the length of the QString.
        for (int i = 0; i < 128; ++i)
            accented += QStringLiteral("e\u0301");
        QTest::newRow("128 accented letters") << accented << accented;
        QTest::newRow("129 accented letters") << accented + QStringLiteral("e\u0301") << QString();
    }

    void safeArchiveFilename()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The leading colons are required: inside the class the plain name means this test slot,
        // which hides the function under test.
        const auto name = ::safeArchiveFilename(text);
        QCOMPARE(name.has_value(), !expected.isNull());
        if (name)
            QCOMPARE(*name, expected);
    }

private:
    using AppearanceTexts = QMap<Appearance, QString>;
};

// The moc include after this line is needed because a class with Q_OBJECT is defined in a source
// file; without it the meta-object code for the slots would not be compiled in.
PELMORA_TEST_MAIN_CORE(RepliesTest)
#include "tst_Replies.moc"
