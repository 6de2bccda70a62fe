// The frame rule of multi-image pictures: which image the desktop metadata names for
// light and dark, and every way the metadata can fail and fall back to none.
#include "Platform/pictures/DynamicDesktop.h"
#include "fixtures/DynamicPictures.h"
#include "support/TestEnvironment.h"

#include <QTimeZone>

using namespace Platform;
using namespace DynamicPictures;
using namespace Qt::StringLiterals;

// Checks, with Qt Test, how an image is picked from a multi-image picture's XMP metadata and how
// the hour of the day maps to a named phase. The fixtures build tables as property lists and wrap
// them in XMP, and the answers are compared as plain ints, with -1 for no image. Each data
// function fills the rows of the test it is named after, so column names and types must agree
// between the two. The last tests read property lists directly. The tests share no state and can
// run in any order.
class DynamicDesktopTest : public QObject
{
    Q_OBJECT

private slots:
    // In the table helpers the first argument is the image for light and the second the one for
    // dark, so aprTable(0, 1) answers 0 with dark false and 1 with dark true.
    void frameIndex_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("expected"); // -1: none

        const QByteArray apr01 = xmp({desktopProperty("apr", aprTable(0, 1))});
        QTest::newRow("apr light") << 2 << apr01 << false << 0;
        QTest::newRow("apr dark") << 2 << apr01 << true << 1;
        QTest::newRow("one image reads no metadata") << 1 << apr01 << true << -1;
        QTest::newRow("no images") << 0 << apr01 << true << -1;
        QTest::newRow("binary apr") << 3 << xmp({desktopProperty("apr", plistBinary(aprTable(2, 1)))}) << false << 2;
        QTest::newRow("solar dark") << 4 << xmp({desktopProperty("solar", solarTable(0, 3))}) << true << 3;
        QTest::newRow("binary solar") << 4 << xmp({desktopProperty("solar", plistBinary(solarTable(1, 3)))}) << false << 1;
        QTest::newRow("apr wins over solar")
            << 4 << xmp({desktopProperty("solar", solarTable(0, 3)), desktopProperty("apr", aprTable(0, 2))}) << true << 2;
        // An index is accepted only below the count. Image 9 of four is refused, and the search
        // goes on to solar, which names 3 for dark.
        QTest::newRow("apr out of range, solar used")
            << 4 << xmp({desktopProperty("apr", aprTable(0, 9)), desktopProperty("solar", solarTable(0, 3))}) << true << 3;
        QTest::newRow("apr index equal to the count, solar used")
            << 2 << xmp({desktopProperty("apr", aprTable(2, 2)), desktopProperty("solar", solarTable(1, 0))}) << false << 1;
        QTest::newRow("solar out of range") << 2 << xmp({desktopProperty("solar", solarTable(0, 5))}) << true << -1;
        QTest::newRow("negative apr index, solar used")
            << 2 << xmp({desktopProperty("apr", aprTable(-1, -1)), desktopProperty("solar", solarTable(1, 0))}) << false << 1;
        QTest::newRow("negative solar index") << 2 << xmp({desktopProperty("solar", solarTable(-2, -1))}) << true << -1;
        const QByteArray wrapped = aprTable(0, 1).toBase64().insert(20, "\n");
        QTest::newRow("Base64 with a line break") << 2 << xmp({{"apr", wrapped}}) << true << -1;
        // Base64 ends in = signs only when the byte count isn't a multiple of three. A trailing
        // space is added when it is one, so that the rows with and without padding really differ.
        QByteArray padded = plistXml("<key>d</key><integer>1</integer>");
        if (padded.size() % 3 == 0)
            padded += ' ';
        QVERIFY(padded.toBase64().endsWith('='));
        QTest::newRow("Base64 without padding") << 2 << xmp({{"apr", padded.toBase64().replace("=", "")}}) << true << -1;
        QTest::newRow("Base64 with padding") << 2 << xmp({{"apr", padded.toBase64()}}) << true << 1;
        QTest::newRow("not Base64") << 2 << xmp({{"apr", "not*base64"}}) << true << -1;
        QTest::newRow("not a property list") << 2 << xmp({desktopProperty("apr", "just words, no list")}) << true << -1;
        QTest::newRow("a list, not a dictionary")
            << 2 << xmp({desktopProperty("apr", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>")})
            << true << -1;
        // The text 1 is not converted: only an integer node counts as an index, and the next row
        // holds the same for a real.
        QTest::newRow("index as text")
            << 2 << xmp({desktopProperty("apr", plistXml("<key>d</key><string>1</string>"))}) << true << -1;
        QTest::newRow("index as a real")
            << 2 << xmp({desktopProperty("apr", plistXml("<key>d</key><real>1</real>"))}) << true << -1;
        // Only the light image is named while dark is asked for, and the light one isn't taken
        // instead.
        QTest::newRow("wanted key missing")
            << 2 << xmp({desktopProperty("apr", plistXml("<key>l</key><integer>0</integer>"))}) << true << -1;
        // Solar keeps its light and dark indices in an inner dictionary under ap; the same d at
        // the top level doesn't count.
        QTest::newRow("solar without ap")
            << 2 << xmp({desktopProperty("solar", plistXml("<key>d</key><integer>1</integer>"))}) << true << -1;
        QTest::newRow("solar ap not a dictionary")
            << 2 << xmp({desktopProperty("solar", plistXml("<key>ap</key><integer>1</integer>"))}) << true << -1;
        // Only the namespace changes, while the table inside would still give image 1. The
        // property has to match by its namespace, not just by name.
        QTest::newRow("other namespace")
            << 2 << QByteArray(xmp({desktopProperty("apr", aprTable(0, 1))})).replace("ns.apple.com", "example.com") << true
            << -1;
        QTest::newRow("garbled XMP") << 2 << QByteArray("<x:xmpmeta><rdf:RDF") << true << -1;
        QTest::newRow("empty XMP") << 2 << QByteArray() << true << -1;
        // RDF lets a simple property stand as a child element as well as an attribute. The light
        // index is 1 here, so falling back to image 0 couldn't pass.
        const QByteArray element =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description xmlns:apple_desktop=\"http://ns.apple.com/namespace/1.0/\"><apple_desktop:apr>"
            + aprTable(1, 0).toBase64() + "</apple_desktop:apr></rdf:Description></rdf:RDF></x:xmpmeta>";
        QTest::newRow("property as an element") << 2 << element << false << 1;
        // The d entry is valid and comes first, so the answer would be 1 if depth weren't limited.
        // The forty arrays under x must make the whole list unusable.
        QByteArray deep = "<plist version=\"1.0\"><dict><key>d</key><integer>1</integer><key>x</key>";
        for (int i = 0; i < 40; ++i)
            deep += "<array>";
        for (int i = 0; i < 40; ++i)
            deep += "</array>";
        deep += "</dict></plist>";
        QTest::newRow("nesting too deep") << 2 << xmp({desktopProperty("apr", deep)}) << true << -1;
        // The padding string alone is as long as the limit, so the markup around it takes the list
        // over.
        QTest::newRow("property list too large")
            << 2
            << xmp({desktopProperty("apr", plistXml("<key>d</key><integer>1</integer><key>pad</key><string>"
                                             + QByteArray(DynamicDesktop::maximumPropertyListBytes, 'x')
                                             + "</string>"))})
            << true << -1;
    }

    void frameIndex()
    {
        QFETCH(int, count);
        QFETCH(QByteArray, metadata);
        QFETCH(bool, dark);
        QFETCH(int, expected);
        const std::optional<QByteArray> xmp = metadata.isEmpty() ? std::nullopt : std::optional(metadata);
        const std::optional<int> index = DynamicDesktop::frameIndex(count, xmp, dark);
        // Zero is a real image index, so a missing answer becomes -1 before the comparison.
        QCOMPARE(index.value_or(-1), expected);
    }

    // The hour's phase, at the first and last minute of each.
    void phaseOfHour_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<QString>("phase");
        // The phases start at 5, 6, 8, 11, 14, 17, 19 and 21 o'clock, and the rows sit on both
        // sides of each start. Hours outside 0 to 23, such as 24 and -1, give night instead of
        // failing.
        const std::pair<int, const char *> rows[] = {
            {0, "night"},      {4, "night"},      {5, "blue-hour"},   {6, "sunrise"},      {7, "sunrise"},
            {8, "morning"},    {10, "morning"},   {11, "midday"},     {13, "midday"},      {14, "afternoon"},
            {16, "afternoon"}, {17, "golden-hour"}, {18, "golden-hour"}, {19, "dusk"},      {20, "dusk"},
            {21, "night"},     {23, "night"},     {24, "night"},      {-1, "night"},
        };
        for (const auto &[hour, phase] : rows)
            QTest::addRow("%d", hour) << hour << QString::fromLatin1(phase);
    }
    void phaseOfHour()
    {
        QFETCH(int, hour);
        QFETCH(QString, phase);
        QCOMPARE(DynamicDesktop::phaseOfHour(hour), phase);
    }

    // The next change is the next whole hour of another phase, in the moment's own zone.
    void nextPhaseChange_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("change");
        const QTimeZone utc = QTimeZone::utc();
        const QDate day(2026, 6, 10);
        QTest::newRow("inside a phase") << QDateTime(day, QTime(9, 30), utc) << QDateTime(day, QTime(11, 0), utc);
        // A moment exactly on a change belongs to the phase that begins there, so the answer is
        // the following change, 14:00, and not the moment itself.
        QTest::newRow("at its first minute") << QDateTime(day, QTime(11, 0), utc) << QDateTime(day, QTime(14, 0), utc);
        QTest::newRow("a second before") << QDateTime(day, QTime(20, 59, 59), utc) << QDateTime(day, QTime(21, 0), utc);
        // Midnight isn't a change because hours 23 and 0 are both night; the search has to carry
        // on into the next day.
        QTest::newRow("night runs over midnight")
            << QDateTime(day, QTime(22, 15), utc) << QDateTime(day.addDays(1), QTime(5, 0), utc);
        const QTimeZone berlin("Europe/Berlin");
        if (berlin.isValid()) {
            // The clocks go forward at 02:00 in the night before.
            const QDate spring(2026, 3, 29);
            // From 01:30 to 05:00 is three and a half hours on the clock but two and a half in
            // elapsed time, as 02:00 to 03:00 is skipped. Adding 3.5 hours of seconds would land
            // on 06:00.
            QTest::newRow("over a zone change")
                << QDateTime(spring, QTime(1, 30), berlin) << QDateTime(spring, QTime(5, 0), berlin);
        }
        const QTimeZone plusTwo(2 * 3600);
        // 04:10 at two hours east is 02:10 UTC. Reading the hour in UTC would lead to 05:00 UTC,
        // which is 07:00 in the row's own zone.
        QTest::newRow("in another zone") << QDateTime(day, QTime(4, 10), plusTwo) << QDateTime(day, QTime(5, 0), plusTwo);
    }
    void nextPhaseChange()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, change);
        QCOMPARE(DynamicDesktop::nextPhaseChange(now), change);
    }

    // The phase's image: the sun's place nearest the phase's, by the file's own entries.
    void phaseFrameIndex_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("expected"); // -1: none

        // A day of six images: night, dawn, morning, noon, late afternoon, dusk.
        const QList<SunEntry> day = {{-40, 10, 0}, {2, 95, 1}, {30, 130, 2}, {55, 180, 3}, {20, 250, 4}, {-9, 285, 5}};
        // Each entry gives the sun's altitude, its azimuth and the image index. Six images serve
        // eight phases, so blue-hour and sunrise share image 1, and afternoon and golden-hour
        // share image 4.
        const QByteArray six = xmp({desktopProperty("solar", sunTable(day))});
        const std::pair<const char *, int> phases[] = {
            {"night", 0},  {"blue-hour", 1}, {"sunrise", 1},     {"morning", 2},
            {"midday", 3}, {"afternoon", 4}, {"golden-hour", 4}, {"dusk", 5},
        };
        for (const auto &[phase, index] : phases)
            QTest::addRow("%s", phase) << 6 << six << QString::fromLatin1(phase) << index;
        QTest::newRow("binary table") << 6 << xmp({desktopProperty("solar", plistBinary(sunTable(day)))})
                                      << u"dusk"_s << 5;
        // Morning and afternoon stand alike above the horizon: the azimuth tells them apart.
        const QByteArray twoSides = xmp({desktopProperty("solar", sunTable({{33, 235, 1}, {33, 125, 0}}))});
        // The afternoon entry is listed first, and a tie goes to the first entry. By altitude
        // alone this row would get 1; only the azimuth, 125 against 235, leads to 0.
        QTest::newRow("morning by the azimuth") << 2 << twoSides << u"morning"_s << 0;
        QTest::newRow("afternoon by the azimuth") << 2 << twoSides << u"afternoon"_s << 1;
        QTest::newRow("equally near: the first entry")
            << 3 << xmp({desktopProperty("solar", sunTable({{45, 180, 2}, {45, 180, 1}}))}) << u"midday"_s << 2;
        // The entry at 45 and 180 names image 2 of two and drops out. The one left is a night
        // position, yet it is taken, however far it lies from midday.
        QTest::newRow("an entry out of range is passed over")
            << 2 << xmp({desktopProperty("solar", sunTable({{45, 180, 2}, {-40, 0, 1}}))}) << u"midday"_s << 1;
        QTest::newRow("a negative index is passed over")
            << 2 << xmp({desktopProperty("solar", sunTable({{45, 180, -1}, {-40, 0, 1}}))}) << u"midday"_s << 1;
        QTest::newRow("no usable entry")
            << 2 << xmp({desktopProperty("solar", sunTable({{45, 180, 7}}))}) << u"midday"_s << -1;
        QTest::newRow("no entries") << 2 << xmp({desktopProperty("solar", sunTable({}))}) << u"night"_s << -1;
        QTest::newRow("appearance only") << 2 << xmp({desktopProperty("apr", aprTable(0, 1))}) << u"night"_s << -1;
        QTest::newRow("one image") << 1 << xmp({desktopProperty("solar", sunTable(day))}) << u"night"_s << -1;
        QTest::newRow("unknown phase") << 6 << six << u"teatime"_s << -1;
        // The missing z isn't taken as zero: the entry is left out although its index 1 would be
        // valid.
        QTest::newRow("entry missing its azimuth")
            << 2
            << xmp({desktopProperty("solar", plistXml("<key>si</key><array><dict><key>a</key><real>1</real>"
                                                      "<key>i</key><integer>1</integer></dict></array>"))})
            << u"night"_s << -1;
        // Altitude and azimuth may be integers, although an apr index may not be a real. The
        // string among the entries is passed over and doesn't spoil the array.
        QTest::newRow("integer places count")
            << 2
            << xmp({desktopProperty("solar", plistXml("<key>si</key><array><dict><key>a</key><integer>-40</integer>"
                                                      "<key>i</key><integer>1</integer><key>z</key><integer>0</integer>"
                                                      "</dict><string>x</string></array>"))})
            << u"night"_s << 1;
        QTest::newRow("si not an array")
            << 2 << xmp({desktopProperty("solar", plistXml("<key>si</key><integer>1</integer>"))}) << u"night"_s << -1;
    }
    void phaseFrameIndex()
    {
        QFETCH(int, count);
        QFETCH(QByteArray, metadata);
        QFETCH(QString, phase);
        QFETCH(int, expected);
        QCOMPARE(DynamicDesktop::phaseFrameIndex(count, metadata, phase).value_or(-1), expected);
    }

    void noMetadataIsNone() { QVERIFY(!DynamicDesktop::frameIndex(2, std::nullopt, true)); }

    void propertyListEntries()
    {
        const QByteArray xml = plistXml("<key>i</key><integer>-3</integer><key>r</key><real>1.5</real>"
                                        "<key>s</key><string>é</string><key>d</key><dict><key>n</key>"
                                        "<integer>7</integer></dict>");
        for (const QByteArray &bytes : {xml, plistBinary(xml)}) {
            const auto list = DynamicDesktop::PropertyList::parse(bytes);
            QVERIFY(list && list->isDictionary());
            QCOMPARE(list->entry("i")->integer(), std::optional<qint64>(-3));
            QCOMPARE(list->entry("r")->integer(), std::nullopt);
            QCOMPARE(list->entry("r")->real(), std::optional(1.5));
            QCOMPARE(list->entry("s")->text(), std::optional(QString::fromUtf8("é")));
            QCOMPARE(list->entry("d")->entry("n")->integer(), std::optional<qint64>(7));
            // An absent key, or any key of a node that isn't a dictionary, gives an empty result
            // that can be tested before use.
            QVERIFY(!list->entry("missing"));
            QVERIFY(!list->entry("i")->entry("n"));
        }
        QVERIFY(!DynamicDesktop::PropertyList::parse("not a list"));
    }

    // libplist asserts when text with a NUL in it is asked for whole; it is read by length.
    void textWithANul()
    {
        plist_t root = plist_new_dict();
        // The dictionary takes ownership of the string node, so freeing the root frees both. The
        // buffer from plist_to_bin is separate and is released once QByteArray has copied it.
        plist_dict_set_item(root, "s", plist_new_string("ab"));
        char *bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        plist_free(root);
        QByteArray binary(bytes, qsizetype(length));
        std::free(bytes);
        // The NUL is written over the b in the finished bytes, because plist_new_string takes a C
        // string that would end there. The stored length stays two, so the text is an a followed
        // by a NUL.
        const qsizetype at = binary.indexOf("ab");
        QVERIFY(at > 0);
        binary[at + 1] = '\0';
        const auto list = DynamicDesktop::PropertyList::parse(binary);
        QVERIFY(list);
        const auto text = list->entry("s")->text();
        QVERIFY(text);
        QVERIFY2(text->startsWith(u'a'), qPrintable(text->toUtf8().toHex()));
    }
};

PELMORA_TEST_MAIN_CORE(DynamicDesktopTest)
#include "tst_DynamicDesktop.moc"
