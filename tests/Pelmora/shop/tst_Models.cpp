/*
 * Checks the shop's value types: the raw strings and JSON of editions and appearances, the art
 * chosen for a colourway, derived lists and labels, and above all equality and hashing. The sample
 * functions build filled-in values; checkEveryFieldCounts copies one, changes it in a single place
 * and compares it with the untouched base, so a sample has to differ from what each change sets.
 * Tables carry enums as int, with -1 or an empty string standing for no result. The tests share no
 * changing state and can run in any order.
 */
#include "Pelmora/shop/JSONCoding.h"
#include "Pelmora/shop/Models.h"
#include "support/TestEnvironment.h"

#include <QSet>

#include <unordered_set>

using AppearanceMap = QMap<Appearance, QString>;

namespace {

// Base value for the equality and hash checks, and a template for files elsewhere. Its edition
// matches the key it gets in sampleOwnedPack.
WallpaperFile sampleFile()
{
    WallpaperFile file;
    file.id = QStringLiteral("f_0123456789ab");
    file.pack = QStringLiteral("coast");
    file.colourway = QStringLiteral("sea-glass");
    file.edition = Edition::timeOfDay;
    file.bytes = 42;
    file.sha256 = QString(64, u'a');
    file.source = FileSource::shop();
    return file;
}

Archive sampleArchive()
{
    Archive archive;
    archive.id = QStringLiteral("a_0123456789ab");
    archive.pack = QStringLiteral("coast");
    archive.device = QStringLiteral("ipad");
    archive.filename = QStringLiteral("Coast.zip");
    archive.bytes = 7;
    // Absent here but present in sampleFile, so the field checks cover a change from nothing to a
    // value as well as from one value to another.
    archive.sha256 = std::nullopt;
    archive.source = FileSource::publicURL(QUrl(QStringLiteral("https://shop.example/a.zip")));
    return archive;
}

Colourway sampleColourway()
{
    Colourway colourway;
    colourway.slug = QStringLiteral("sea-glass");
    colourway.name = QStringLiteral("Sea Glass");
    // Each map holds exactly one entry. The checks below rely on that when they take first() and
    // put it under another key.
    colourway.thumbnails = {{Appearance::light, QStringLiteral("https://shop.example/t-light.jpg")}};
    colourway.desktop = {{Appearance::dark, QStringLiteral("https://shop.example/d-dark.jpg")}};
    colourway.phases = {{QStringLiteral("dawn"), QStringLiteral("https://shop.example/dawn.jpg")}};
    return colourway;
}

Pack samplePack()
{
    Pack pack;
    pack.slug = QStringLiteral("coast");
    pack.name = QStringLiteral("Coast");
    pack.line = QStringLiteral("Salt and glass");
    pack.price = QStringLiteral("€12");
    pack.url = QUrl(QStringLiteral("https://shop.example/packs/coast"));
    // The two flags are opposite, and each is flipped by a check of its own.
    pack.onSale = true;
    pack.isFree = false;
    pack.colourways = {sampleColourway()};
    return pack;
}

OwnedPack sampleOwnedPack()
{
    OwnedPack owned;
    owned.slug = QStringLiteral("coast");
    // A fixed time in UTC, so the sample doesn't depend on the clock or time zone of the machine.
    owned.since = QDateTime(QDate(2024, 11, 2), QTime(17, 4, 5), Qt::UTC);
    // Left empty so that copying since into it counts as a change.
    owned.updatedAt = std::nullopt;
    // The subscript creates the inner map for the colourway, and the file then goes in under its
    // edition.
    owned.files[QStringLiteral("sea-glass")].insert(Edition::timeOfDay, sampleFile());
    owned.archives = {sampleArchive()};
    return owned;
}

// Changing any one field must make the value unequal and, with overwhelming
// likelihood, change its hash; a field left out of either shows up here.
template<typename T>
void checkEveryFieldCounts(const T &base, const QList<std::pair<const char *, std::function<void(T &)>>> &changes)
{
    // Equal values must hash alike, or a lookup in a hashed container would miss them. A copy is
    // used so that the contents are compared, not the same object.
    QCOMPARE(qHash(base), qHash(T(base)));
    // Checked besides qHash because standard containers such as std::unordered_set use std::hash,
    // while QSet uses qHash.
    QCOMPARE(std::hash<T>{}(base), std::hash<T>{}(T(base)));
    for (const auto &[name, change] : changes) {
        // Starts from a fresh copy each time, so a change can't hide behind an earlier one.
        T changed = base;
        change(changed);
        // The name of the change is the failure message, since the line alone wouldn't tell which
        // field was missed. A failure returns from this helper and skips the remaining changes.
        QVERIFY2(!(changed == base), name);
        QVERIFY2(qHash(changed) != qHash(base), name);
    }
}

} // namespace

// Functions ending in _data fill the table for the test of the same name, which Qt Test then runs
// once per row.
class ModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void editionFromRawValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("appearance") << QStringLiteral("appearance") << int(Edition::automatic);
        QTest::newRow("time-of-day") << QStringLiteral("time-of-day") << int(Edition::timeOfDay);
        QTest::newRow("light") << QStringLiteral("light") << int(Edition::light);
        QTest::newRow("dark") << QStringLiteral("dark") << int(Edition::dark);
        // The enumerator automatic has the raw value "appearance", so its own name must not be
        // accepted.
        QTest::newRow("case name, not raw value") << QStringLiteral("automatic") << -1;
        QTest::newRow("camel case") << QStringLiteral("timeOfDay") << -1;
        QTest::newRow("capital") << QStringLiteral("Light") << -1;
        // The text is matched as it stands: neither blanks nor case are adjusted first.
        QTest::newRow("leading blank") << QStringLiteral(" light") << -1;
        QTest::newRow("empty") << QString() << -1;
    }

    void editionFromRawValue()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The leading :: is needed because this slot has the same name as the free function and
        // would hide it.
        const auto edition = ::editionFromRawValue(text);
        // Works because no enumerator is negative, so -1 can't be mistaken for an edition.
        QCOMPARE(edition.has_value(), expected >= 0);
        if (edition)
            QCOMPARE(int(*edition), expected);
    }

    void editionsRoundTripInDeclaredOrder()
    {
        const QStringList raw{QStringLiteral("appearance"), QStringLiteral("time-of-day"), QStringLiteral("light"),
                              QStringLiteral("dark")};
        QStringList seen;
        // Collecting the raw values in order pins both the spelling and the order of allEditions,
        // so a reordered, missing or extra edition fails the comparison below.
        for (Edition edition : allEditions) {
            seen.append(rawValue(edition));
            QCOMPARE(::editionFromRawValue(rawValue(edition)), edition);
        }
        QCOMPARE(seen, raw);
    }

    void appearanceFromRawValue()
    {
        QCOMPARE(::appearanceFromRawValue(u"light"), Appearance::light);
        QCOMPARE(::appearanceFromRawValue(u"dark"), Appearance::dark);
        QCOMPARE(::appearanceFromRawValue(u"Dark"), std::nullopt);
        // A valid raw value for an Edition, but not for an Appearance; the two sets overlap only
        // in "light" and "dark".
        QCOMPARE(::appearanceFromRawValue(u"appearance"), std::nullopt);
        QCOMPARE(rawValue(Appearance::dark), QStringLiteral("dark"));
    }

    void editionJSON()
    {
        QCOMPARE(toJson(Edition::timeOfDay), QJsonValue(QStringLiteral("time-of-day")));
        QCOMPARE(editionFromJson(QJsonValue(QStringLiteral("appearance"))), Edition::automatic);
        try {
            editionFromJson(QJsonValue(QStringLiteral("timeOfDay")));
            // Reached only if nothing was thrown; it records the failure and returns from the
            // test.
            QFAIL("decoded a case name");
        } catch (const DecodingError &error) {
            // The type is right but the text names no edition, so the data is at fault.
            QCOMPARE(error.kind(), DecodingError::Kind::dataCorrupted);
        }
        try {
            editionFromJson(QJsonValue(3));
            QFAIL("decoded a number");
        } catch (const DecodingError &error) {
            // A number is the wrong JSON type altogether and must be told apart from an unknown
            // string.
            QCOMPARE(error.kind(), DecodingError::Kind::typeMismatch);
        }
    }

    void colourwayArt_data()
    {
        QTest::addColumn<AppearanceMap>("desktop");
        QTest::addColumn<AppearanceMap>("thumbnails");
        QTest::addColumn<int>("appearance");
        QTest::addColumn<QString>("expected"); // empty: none
        const QString desktopLight = QStringLiteral("https://x/desktop-light.jpg");
        const QString desktopDark = QStringLiteral("https://x/desktop-dark.jpg");
        const QString thumbLight = QStringLiteral("https://x/thumb-light.jpg");
        const QString thumbDark = QStringLiteral("https://x/thumb-dark.jpg");
        // The rows fix the order of choice: desktop then thumbnail in the wanted appearance, then
        // desktop then thumbnail in the other one.
        QTest::newRow("own desktop first")
            << AppearanceMap{{Appearance::light, desktopLight}, {Appearance::dark, desktopDark}}
            << AppearanceMap{{Appearance::dark, thumbDark}} << int(Appearance::dark) << desktopDark;
        // Dark is wanted and there is no dark desktop. The dark thumbnail wins over the light
        // desktop: the right appearance counts for more than the larger kind of art.
        QTest::newRow("own thumbnail before other desktop")
            << AppearanceMap{{Appearance::light, desktopLight}} << AppearanceMap{{Appearance::dark, thumbDark}}
            << int(Appearance::dark) << thumbDark;
        // Nothing dark exists here, so both candidates are light and the desktop comes first.
        QTest::newRow("other desktop before other thumbnail")
            << AppearanceMap{{Appearance::light, desktopLight}} << AppearanceMap{{Appearance::light, thumbLight}}
            << int(Appearance::dark) << desktopLight;
        QTest::newRow("other desktop, no thumbnails")
            << AppearanceMap{{Appearance::light, desktopLight}} << AppearanceMap{} << int(Appearance::dark)
            << desktopLight;
        QTest::newRow("other thumbnail only") << AppearanceMap{} << AppearanceMap{{Appearance::dark, thumbDark}}
                                              << int(Appearance::light) << thumbDark;
        QTest::newRow("nothing") << AppearanceMap{} << AppearanceMap{} << int(Appearance::light) << QString();
    }

    void colourwayArt()
    {
        // The alias is needed because QFETCH is a macro: the comma in QMap<Appearance, QString>
        // would split the type into two arguments.
        QFETCH(AppearanceMap, desktop);
        QFETCH(AppearanceMap, thumbnails);
        QFETCH(int, appearance);
        QFETCH(QString, expected);
        Colourway colourway;
        colourway.desktop = desktop;
        colourway.thumbnails = thumbnails;
        // Phase art is never a fallback.
        colourway.phases = {{QStringLiteral("dawn"), QStringLiteral("https://x/dawn.jpg")}};
        const auto art = colourway.art(Appearance(appearance));
        // In the "nothing" row this requires no value at all, although the colourway has a dawn
        // picture.
        QCOMPARE(art.has_value(), !expected.isEmpty());
        if (art)
            QCOMPARE(*art, QUrl(expected));
    }

    void packHasPhases()
    {
        Pack pack;
        QVERIFY(!pack.hasPhases());
        // Colourways alone aren't enough; one of them must have phase art.
        pack.colourways = {Colourway{}, Colourway{}};
        QVERIFY(!pack.hasPhases());
        // Put in the second colourway, so looking only at the first would fail.
        pack.colourways[1].phases.insert(QStringLiteral("dusk"), QStringLiteral("https://x/dusk.jpg"));
        QVERIFY(pack.hasPhases());
    }

    void ownedPackAllFiles()
    {
        OwnedPack owned;
        QVERIFY(owned.allFiles().isEmpty());
        // A colourway with an empty inner map adds no files and no placeholder.
        owned.files[QStringLiteral("empty")] = {};
        QVERIFY(owned.allFiles().isEmpty());

        WallpaperFile light = sampleFile();
        light.edition = Edition::light;
        light.id = QStringLiteral("f_0000000000a1");
        WallpaperFile dark = light;
        dark.edition = Edition::dark;
        dark.id = QStringLiteral("f_0000000000a2");
        // Same edition as light but under another colourway, so files gathered by edition alone
        // would lose one of the two.
        WallpaperFile other = light;
        other.colourway = QStringLiteral("storm");
        other.id = QStringLiteral("f_0000000000a3");
        owned.files[QStringLiteral("sea-glass")] = {{Edition::light, light}, {Edition::dark, dark}};
        owned.files[QStringLiteral("storm")] = {{Edition::light, other}};

        const QList<WallpaperFile> all = owned.allFiles();
        // The size is checked on the list first, because the set below would swallow duplicates.
        QCOMPARE(all.size(), 3);
        // Compared as sets since the order of the files is not promised here. The outer
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(QSet<WallpaperFile>(all.cbegin(), all.cend()), (QSet<WallpaperFile>{light, dark, other}));
    }

    void archiveDeviceLabel_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("label");
        QTest::newRow("mac") << QStringLiteral("mac") << QStringLiteral("Mac");
        QTest::newRow("ipad") << QStringLiteral("ipad") << QStringLiteral("iPad");
        QTest::newRow("iphone") << QStringLiteral("iphone") << QStringLiteral("iPhone");
        QTest::newRow("iphone-duo") << QStringLiteral("iphone-duo") << QStringLiteral("iPhone Duo");
        QTest::newRow("already capitalised") << QStringLiteral("Mac") << QStringLiteral("Mac");
        // Case matters: "IPAD" is not taken for "ipad", and a device that isn't recognised is
        // shown unchanged.
        QTest::newRow("upper case") << QStringLiteral("IPAD") << QStringLiteral("IPAD");
        QTest::newRow("unknown") << QStringLiteral("watch") << QStringLiteral("watch");
    }

    void archiveDeviceLabel()
    {
        QFETCH(QString, device);
        QFETCH(QString, label);
        Archive archive;
        archive.device = device;
        QCOMPARE(archive.deviceLabel(), label);
    }

    void checksumsCompareAsText()
    {
        // Two spellings of the same hex digits are different values here, so checksums have to
        // agree in case before files are compared.
        WallpaperFile lower = sampleFile();
        lower.sha256 = QString(64, u'a');
        WallpaperFile upper = lower;
        upper.sha256 = QString(64, u'A');
        QVERIFY(lower != upper);
        WallpaperFile absent = lower;
        absent.sha256 = std::nullopt;
        QVERIFY(absent != lower);
        WallpaperFile alsoAbsent = absent;
        // Two missing checksums are equal, and so must hash alike.
        QVERIFY(absent == alsoAbsent);
        QCOMPARE(qHash(absent), qHash(alsoAbsent));
    }

    void fileSourceEquality()
    {
        const QUrl a(QStringLiteral("https://shop.example/a.heic"));
        const QUrl b(QStringLiteral("https://shop.example/b.heic"));
        // For the shop kind the URL is ignored, here and in the hash below. Counting it in only
        // one of them would give equal values different hashes.
        QVERIFY(FileSource::shop() == (FileSource{FileSource::Kind::shop, a}));
        QCOMPARE(qHash(FileSource::shop()), qHash(FileSource{FileSource::Kind::shop, a}));
        QVERIFY(FileSource::local(a) == FileSource::local(a));
        QVERIFY(FileSource::local(a) != FileSource::local(b));
        // The same URL under another kind is a different source.
        QVERIFY(FileSource::local(a) != FileSource::publicURL(a));
        QVERIFY(FileSource::publicURL(a) != FileSource::shop());
    }

    void everyFieldCountsForWallpaperFile()
    {
        // Each change touches one member only; the id differs in just its last character.
        checkEveryFieldCounts<WallpaperFile>(
            sampleFile(), {
                              {"id", [](auto &f) { f.id = QStringLiteral("f_0123456789ac"); }},
                              {"pack", [](auto &f) { f.pack = QStringLiteral("meadow"); }},
                              {"colourway", [](auto &f) { f.colourway = QStringLiteral("storm"); }},
                              {"edition", [](auto &f) { f.edition = Edition::dark; }},
                              {"bytes", [](auto &f) { f.bytes = 43; }},
                              {"sha256", [](auto &f) { f.sha256 = QString(64, u'b'); }},
                              {"source", [](auto &f) { f.source = FileSource::local(QUrl(QStringLiteral("file:///a"))); }},
                          });
    }

    void everyFieldCountsForArchive()
    {
        // The last change sets the URL directly and leaves the kind alone. It counts because the
        // sample's source is a public URL; for a shop source the URL would make no difference.
        checkEveryFieldCounts<Archive>(
            sampleArchive(),
            {
                {"id", [](auto &a) { a.id = QStringLiteral("a_0123456789ac"); }},
                {"pack", [](auto &a) { a.pack = QStringLiteral("meadow"); }},
                {"device", [](auto &a) { a.device = QStringLiteral("mac"); }},
                {"filename", [](auto &a) { a.filename = QStringLiteral("Other.zip"); }},
                {"bytes", [](auto &a) { a.bytes = 8; }},
                {"sha256", [](auto &a) { a.sha256 = QStringLiteral("anything"); }},
                {"source url", [](auto &a) { a.source.url = QUrl(QStringLiteral("https://shop.example/b.zip")); }},
            });
    }

    void everyFieldCountsForPackAndColourway()
    {
        // The two key changes keep the picture and move it to another key, so a hash or comparison
        // over the values alone would fail them.
        checkEveryFieldCounts<Colourway>(
            sampleColourway(),
            {
                {"slug", [](auto &c) { c.slug = QStringLiteral("storm"); }},
                {"name", [](auto &c) { c.name = QStringLiteral("Storm"); }},
                {"thumbnail key", [](auto &c) { c.thumbnails = {{Appearance::dark, c.thumbnails.first()}}; }},
                {"thumbnail value", [](auto &c) { c.thumbnails[Appearance::light] = QStringLiteral("https://x/t"); }},
                {"desktop", [](auto &c) { c.desktop.clear(); }},
                {"phase id", [](auto &c) { c.phases = {{QStringLiteral("dusk"), c.phases.first()}}; }},
            });
        // The colourway changes show that nested values count: one alters a name inside the list,
        // the other appends an empty colourway, which a hash must not pass over.
        checkEveryFieldCounts<Pack>(samplePack(),
                                    {
                                        {"slug", [](auto &p) { p.slug = QStringLiteral("meadow"); }},
                                        {"name", [](auto &p) { p.name = QStringLiteral("Meadow"); }},
                                        {"line", [](auto &p) { p.line = QString(); }},
                                        {"price", [](auto &p) { p.price = QStringLiteral("€13"); }},
                                        {"url", [](auto &p) { p.url = QUrl(QStringLiteral("https://shop.example/")); }},
                                        {"onSale", [](auto &p) { p.onSale = false; }},
                                        {"isFree", [](auto &p) { p.isFree = true; }},
                                        {"colourway", [](auto &p) { p.colourways[0].name = QStringLiteral("x"); }},
                                        {"colourway count", [](auto &p) { p.colourways.append(Colourway{}); }},
                                    });
        checkEveryFieldCounts<Phase>(Phase{QStringLiteral("dawn"), QStringLiteral("Dawn")},
                                     {
                                         {"id", [](auto &p) { p.id = QStringLiteral("dusk"); }},
                                         {"label", [](auto &p) { p.label = QStringLiteral("Dusk"); }},
                                     });
    }

    void everyFieldCountsForOwnedPack()
    {
        // The smallest step tested for since is one second, and updatedAt goes from absent to
        // present.
        checkEveryFieldCounts<OwnedPack>(
            sampleOwnedPack(),
            {
                {"slug", [](auto &o) { o.slug = QStringLiteral("meadow"); }},
                {"since absent", [](auto &o) { o.since = std::nullopt; }},
                {"since", [](auto &o) { o.since = o.since->addSecs(1); }},
                {"updatedAt", [](auto &o) { o.updatedAt = o.since; }},
                {"file", [](auto &o) { o.files[QStringLiteral("sea-glass")][Edition::timeOfDay].bytes = 1; }},
                {"file edition key",
                 [](auto &o) {
                     auto &editions = o.files[QStringLiteral("sea-glass")];
                     // take() removes the file and hands it back, so the same file ends up under
                     // dark with its own edition still timeOfDay. Only the key differs, and that
                     // alone must count.
                     editions.insert(Edition::dark, editions.take(Edition::timeOfDay));
                 }},
                {"colourway key",
                 [](auto &o) { o.files.insert(QStringLiteral("storm"), o.files.take(QStringLiteral("sea-glass"))); }},
                {"archives", [](auto &o) { o.archives.clear(); }},
            });
    }

    void valuesWorkAsSetMembers()
    {
        std::unordered_set<Edition> editions(allEditions.begin(), allEditions.end());
        // Four distinct members, so no two editions compare equal.
        QCOMPARE(editions.size(), size_t(4));
        // Light is given twice, and the set must keep it once.
        QSet<Appearance> appearances{Appearance::light, Appearance::dark, Appearance::light};
        QCOMPARE(appearances.size(), 2);
        // An edition hashes like its raw string, so this hash follows the text and not the
        // enumerator's number.
        QCOMPARE(qHash(Edition::light), qHash(QStringLiteral("light")));
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this .cpp, not in a
// header.
PELMORA_TEST_MAIN_CORE(ModelsTest)
#include "tst_Models.moc"
