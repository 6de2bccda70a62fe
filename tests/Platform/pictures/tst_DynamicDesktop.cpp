// The frame rule of multi-image pictures: which image the desktop metadata names for
// light and dark, and every way the metadata can fail and fall back to none.
#include "Platform/pictures/DynamicDesktop.h"
#include "fixtures/DynamicPictures.h"
#include "support/TestEnvironment.h"

using namespace Platform;
using namespace DynamicPictures;

class DynamicDesktopTest : public QObject
{
    Q_OBJECT

private slots:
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
        QTest::newRow("index as text")
            << 2 << xmp({desktopProperty("apr", plistXml("<key>d</key><string>1</string>"))}) << true << -1;
        QTest::newRow("index as a real")
            << 2 << xmp({desktopProperty("apr", plistXml("<key>d</key><real>1</real>"))}) << true << -1;
        QTest::newRow("wanted key missing")
            << 2 << xmp({desktopProperty("apr", plistXml("<key>l</key><integer>0</integer>"))}) << true << -1;
        QTest::newRow("solar without ap")
            << 2 << xmp({desktopProperty("solar", plistXml("<key>d</key><integer>1</integer>"))}) << true << -1;
        QTest::newRow("solar ap not a dictionary")
            << 2 << xmp({desktopProperty("solar", plistXml("<key>ap</key><integer>1</integer>"))}) << true << -1;
        QTest::newRow("other namespace")
            << 2 << QByteArray(xmp({desktopProperty("apr", aprTable(0, 1))})).replace("ns.apple.com", "example.com") << true
            << -1;
        QTest::newRow("garbled XMP") << 2 << QByteArray("<x:xmpmeta><rdf:RDF") << true << -1;
        QTest::newRow("empty XMP") << 2 << QByteArray() << true << -1;
        const QByteArray element =
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description xmlns:apple_desktop=\"http://ns.apple.com/namespace/1.0/\"><apple_desktop:apr>"
            + aprTable(1, 0).toBase64() + "</apple_desktop:apr></rdf:Description></rdf:RDF></x:xmpmeta>";
        QTest::newRow("property as an element") << 2 << element << false << 1;
        QByteArray deep = "<plist version=\"1.0\"><dict><key>d</key><integer>1</integer><key>x</key>";
        for (int i = 0; i < 40; ++i)
            deep += "<array>";
        for (int i = 0; i < 40; ++i)
            deep += "</array>";
        deep += "</dict></plist>";
        QTest::newRow("nesting too deep") << 2 << xmp({desktopProperty("apr", deep)}) << true << -1;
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
        QCOMPARE(index.value_or(-1), expected);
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
            QVERIFY(!list->entry("missing"));
            QVERIFY(!list->entry("i")->entry("n"));
        }
        QVERIFY(!DynamicDesktop::PropertyList::parse("not a list"));
    }

    // libplist asserts when text with a NUL in it is asked for whole; it is read by length.
    void textWithANul()
    {
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "s", plist_new_string("ab"));
        char *bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        plist_free(root);
        QByteArray binary(bytes, qsizetype(length));
        std::free(bytes);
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
