/*
 * Puts packs, owned entries and progress into a Shop through its setters and checks the answers
 * its queries give: the pack lists, new colourways, file choice and the notice line. Most checks
 * run as tables, where a `_data` function fills rows and the function of the same name runs once
 * for each. Every test builds its own ShopFixture, so Shop state does not carry over. The user
 * defaults are shared, and the stored seen colourways are therefore cleared before each run.
 */
#include "Pelmora/shop/Shop.h"
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopTestSupport.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// Noon UTC in January 2025, so only the day number decides the order of two dates and the local
// time zone plays no part. A number outside 1 to 31 gives an invalid date.
QDateTime day(int d) { return QDateTime(QDate(2025, 1, d), QTime(12, 0), Qt::UTC); }

// Keeps the order of the packs, so comparing the result checks the sorting as well as the
// membership.
QStringList slugs(const QList<Pack> &packs)
{
    QStringList out;
    for (const Pack &p : packs)
        out.append(p.slug);
    return out;
}

// Catalogue: a (sale), b (free), c (unreleased), d (sale), e (free, no free part), f (unreleased).
QList<Pack> catalogue()
{
    // The first flag puts a pack on sale and the second makes it free; with both false it is
    // unreleased. The order counts too: the expected lists fall back on it wherever dates are
    // equal or absent.
    return {pack(u"a"_s, true, false), pack(u"b"_s, false, true), pack(u"c"_s, false, false),
            pack(u"d"_s, true, false), pack(u"e"_s, false, true), pack(u"f"_s, false, false)};
}

} // namespace

class ShopListsTest : public QObject
{
    Q_OBJECT

    Platform::UserDefaults &defaults = Platform::UserDefaults::standard();

    // bought: "slug" or "slug@day"; free packs: b only.
    static void load(Shop &shop, const QStringList &bought, bool showsUnreleased)
    {
        // The free map holds b alone although e is a free pack too. This lets the rows show that
        // the free list goes by the pack itself and not by whether an owned entry exists.
        shop.setPacks(catalogue());
        Shop::PackMap boughtPacks, free, all;
        free.insert(u"b"_s, owned(u"b"_s));
        for (const QString &entry : bought) {
            // "d@3" splits into "d" and "3" and is dated 3 January at noon; plain "f" gives one
            // part and an entry without a date.
            const QStringList parts = entry.split(u'@');
            boughtPacks.insert(parts[0], owned(parts[0], parts.size() > 1 ? std::optional(day(parts[1].toInt()))
                                                                          : std::nullopt));
        }
        // Bought entries go in last because inserting a map overwrites keys already present. For
        // "b@1" the dated bought entry thus replaces the undated free one.
        all = free;
        all.insert(boughtPacks);
        shop.setBought(boughtPacks);
        shop.setFree(free);
        shop.setOwned(all);
        shop.setShowsUnreleased(showsUnreleased);
    }

private slots:
    // Qt Test calls this before every table row as well, so no row reads what an earlier one
    // stored.
    void init() { defaults.remove(Shop::seenColourwaysKey); }

    void lists_data()
    {
        QTest::addColumn<QStringList>("bought");
        QTest::addColumn<bool>("showsUnreleased");
        QTest::addColumn<QStringList>("yours");
        QTest::addColumn<QStringList>("free");
        QTest::addColumn<QStringList>("inShop");
        // c and f are missing from the shop list because they are unreleased and not shown; e is
        // listed as free without an owned entry.
        QTest::newRow("nothing bought") << QStringList() << false << QStringList() << QStringList{u"b"_s, u"e"_s}
                                        << QStringList{u"a"_s, u"d"_s};
        QTest::newRow("unreleased shown") << QStringList() << true << QStringList() << QStringList{u"b"_s, u"e"_s}
                                          << QStringList{u"a"_s, u"c"_s, u"d"_s, u"f"_s};
        // d (day 3) comes before a (day 5). c and f have no date and follow in catalogue order,
        // although the input names f first.
        QTest::newRow("by since, undated last")
            << QStringList{u"f"_s, u"d@3"_s, u"a@5"_s, u"c"_s} << false << QStringList{u"d"_s, u"a"_s, u"c"_s, u"f"_s}
            << QStringList{u"b"_s, u"e"_s} << QStringList();
        QTest::newRow("equal since keeps catalogue order")
            << QStringList{u"d@2"_s, u"a@2"_s} << false << QStringList{u"a"_s, u"d"_s} << QStringList{u"b"_s, u"e"_s}
            << QStringList();
        // b would fit two lists. Once bought it appears under yours and leaves the free list, so a
        // pack is not listed twice.
        QTest::newRow("free and bought: yours only") << QStringList{u"b@1"_s} << true << QStringList{u"b"_s}
                                                     << QStringList{u"e"_s}
                                                     << QStringList{u"a"_s, u"c"_s, u"d"_s, u"f"_s};
        // Hiding unreleased packs affects only the shop list: c is bought and still shows under
        // yours, while f stays out.
        QTest::newRow("unreleased and bought") << QStringList{u"c"_s} << false << QStringList{u"c"_s}
                                               << QStringList{u"b"_s, u"e"_s} << QStringList{u"a"_s, u"d"_s};
    }
    void lists()
    {
        QFETCH(QStringList, bought);
        QFETCH(bool, showsUnreleased);
        QFETCH(QStringList, yours);
        QFETCH(QStringList, free);
        QFETCH(QStringList, inShop);
        ShopFixture f;
        load(*f.shop, bought, showsUnreleased);
        QCOMPARE(slugs(f.shop->yourPacks()), yours);
        QCOMPARE(slugs(f.shop->freePacks()), free);
        QCOMPARE(slugs(f.shop->shopPacks()), inShop);
    }

    void newColourways_data()
    {
        QTest::addColumn<bool>("isOwned");
        QTest::addColumn<QStringList>("seen"); // "-" for no entry
        QTest::addColumn<qint64>("expected");
        // The pack has x, y and z. With x and y seen, z is left, hence 1.
        QTest::newRow("one not seen") << true << QStringList{u"x"_s, u"y"_s} << qint64(1);
        // "gone" is stored but is no colourway of the pack; it must not push the count below 0.
        QTest::newRow("all seen") << true << QStringList{u"x"_s, u"y"_s, u"z"_s, u"gone"_s} << qint64(0);
        // Without a stored entry the count is 0 and not 3: nothing counts as new until something
        // has been recorded as seen.
        QTest::newRow("no entry") << true << QStringList{u"-"_s} << qint64(0);
        // y and z are unseen here, but a pack that is not owned reports nothing new.
        QTest::newRow("not owned") << false << QStringList{u"x"_s} << qint64(0);
    }
    void newColourways()
    {
        QFETCH(bool, isOwned);
        QFETCH(QStringList, seen);
        QFETCH(qint64, expected);
        // For "-" the key is left out of the defaults altogether, which is a different case from
        // storing an empty list.
        if (seen != QStringList{u"-"_s}) {
            QVariantList list;
            for (const QString &s : seen)
                list.append(s);
            // Stored before the fixture is built, so the entry is there however early the Shop
            // reads it.
            QVERIFY(defaults.setValue(Shop::seenColourwaysKey, QVariantMap{{u"coast"_s, list}}));
        }
        ShopFixture f;
        const Pack coast = pack(u"coast"_s, true, false, {u"x"_s, u"y"_s, u"z"_s});
        f.shop->setPacks({coast});
        if (isOwned)
            f.shop->setOwned({{u"coast"_s, owned(u"coast"_s)}});
        QCOMPARE(f.shop->newColourways(coast), expected);
    }

    void markSeenReplacesTheEntryAndWritesEveryPack()
    {
        // "old" is not a colourway of coast, and meadow is not among the packs set below. The
        // first must be replaced and the second must survive the write.
        QVERIFY(defaults.setValue(Shop::seenColourwaysKey,
                                  QVariantMap{{u"coast"_s, QVariantList{u"old"_s}}, {u"meadow"_s, QVariantList{u"m"_s}}}));
        ShopFixture f;
        f.shop->setPacks({pack(u"coast"_s, true, false, {u"x"_s, u"y"_s})});
        // Attached after setPacks, so the count covers the two markSeen calls alone.
        QSignalSpy seen(f.shop.get(), &Shop::seenChanged);
        f.shop->markSeen(u"coast"_s);
        f.shop->markSeen(u"coast"_s);
        QCOMPARE(seen.count(), 2); // announced also when unchanged
        QCOMPARE(f.shop->seen().value(u"coast"_s), QSet<QString>({u"x"_s, u"y"_s}));
        const QVariantMap stored = *defaults.dictionaryValue(Shop::seenColourwaysKey);
        // The map keeps its keys sorted, so the order is fixed. Finding meadow here shows that one
        // marked pack does not cost the others their entries.
        QCOMPARE(stored.keys(), QStringList({u"coast"_s, u"meadow"_s}));
        QStringList written = stored.value(u"coast"_s).toStringList();
        // The seen colourways are held as a set, which has no fixed order, so the stored list is
        // sorted before it is compared.
        written.sort();
        QCOMPARE(written, QStringList({u"x"_s, u"y"_s}));
    }

    // An unknown slug must neither send the signal nor create the key; an entry for a pack that
    // does not exist would otherwise stay in the defaults.
    void markSeenOfAnUnknownPackChangesNothing()
    {
        ShopFixture f;
        f.shop->setPacks(catalogue());
        QSignalSpy seen(f.shop.get(), &Shop::seenChanged);
        f.shop->markSeen(u"nowhere"_s);
        QCOMPARE(seen.count(), 0);
        QVERIFY(!defaults.contains(Shop::seenColourwaysKey));
    }

    // MARK: Queries

    // Owned pack "p" with colourways: "ld" light+dark, "ad" automatic+dark, "none" (no entry), "empty" (empty entry).
    void editions_data()
    {
        QTest::addColumn<QString>("colourway");
        QTest::addColumn<bool>("isOwned");
        QTest::addColumn<bool>("phaseArt");
        QTest::addColumn<QList<Edition>>("files");
        QTest::addColumn<int>("preferred");
        QTest::addColumn<int>("ready"); // -1: none
        // The order matters, since files() is compared as a list. Without phase art the time of
        // day edition drops out and the rest keep their places.
        const QList<Edition> all{Edition::automatic, Edition::timeOfDay, Edition::light, Edition::dark};
        const QList<Edition> noPhases{Edition::automatic, Edition::light, Edition::dark};
        // The preferred edition has no file, so the choice falls to light, not dark.
        QTest::newRow("light and dark, prefers time of day")
            << "ld" << true << true << QList<Edition>{Edition::light, Edition::dark} << int(Edition::timeOfDay)
            << int(Edition::light);
        QTest::newRow("light and dark, prefers dark") << "ld" << true << true
                                                      << QList<Edition>{Edition::light, Edition::dark}
                                                      << int(Edition::dark) << int(Edition::dark);
        // Light is missing here, and automatic is taken before dark.
        QTest::newRow("automatic and dark, prefers light")
            << "ad" << true << true << QList<Edition>{Edition::automatic, Edition::dark} << int(Edition::light)
            << int(Edition::automatic);
        // For a pack that is not owned, files() lists what the colourway offers, while isReady()
        // finds nothing; -1 stands for that.
        QTest::newRow("not owned, no phase art") << "ld" << false << false << noPhases << int(Edition::light) << -1;
        QTest::newRow("not owned, phase art") << "ld" << false << true << all << int(Edition::light) << -1;
        // A missing entry falls back to the offered editions, but an empty entry, as in the next
        // row, yields an empty list. The two must not be merged.
        QTest::newRow("owned, no entry") << "none" << true << false << noPhases << int(Edition::dark) << -1;
        QTest::newRow("owned, empty entry") << "empty" << true << true << QList<Edition>() << int(Edition::dark)
                                            << -1;
    }
    void editions()
    {
        QFETCH(QString, colourway);
        QFETCH(bool, isOwned);
        QFETCH(bool, phaseArt);
        QFETCH(QList<Edition>, files);
        QFETCH(int, preferred);
        QFETCH(int, ready);
        ShopFixture f;
        const Pack p = pack(u"p"_s, true, false, {u"ld"_s, u"ad"_s, u"none"_s, u"empty"_s});
        OwnedPack o = owned(u"p"_s);
        o.files[u"ld"_s] = {{Edition::light, wallpaper(u"f_000000000001"_s, u"p"_s, u"ld"_s, Edition::light)},
                            {Edition::dark, wallpaper(u"f_000000000002"_s, u"p"_s, u"ld"_s, Edition::dark)}};
        o.files[u"ad"_s] = {{Edition::automatic, wallpaper(u"f_000000000003"_s, u"p"_s, u"ad"_s, Edition::automatic)},
                            {Edition::dark, wallpaper(u"f_000000000004"_s, u"p"_s, u"ad"_s, Edition::dark)}};
        o.files[u"empty"_s] = {};
        f.shop->setPacks({p});
        if (isOwned)
            f.shop->setOwned({{u"p"_s, o}});
        // The fetched string `colourway` hides the helper function of the same name, so the call
        // needs the leading `::`.
        const Colourway c = ::colourway(colourway, phaseArt);
        QCOMPARE(f.shop->files(c, p), files);
        const std::optional<Edition> expected = ready < 0 ? std::nullopt : std::optional(Edition(ready));
        QCOMPARE(f.shop->isReady(Edition(preferred), c, p), expected);
        // Having the pack is not enough: "none" and "empty" belong to an owned pack but have no
        // files.
        QCOMPARE(f.shop->ownsColourway(c, p), isOwned && (colourway == u"ld" || colourway == u"ad"));
        // No entry holds a time of day file. Unlike isReady(), file() does not fall back to
        // another edition.
        QCOMPARE(f.shop->file(c, p, Edition::timeOfDay), std::nullopt);
    }

    void hasNoFiles()
    {
        ShopFixture f;
        const Pack p = pack(u"p"_s, true, false);
        // A pack that is not owned answers false here; only an owned pack without files answers
        // true.
        QVERIFY(!f.shop->hasNoFiles(p));
        f.shop->setOwned({{u"p"_s, owned(u"p"_s)}});
        QVERIFY(f.shop->hasNoFiles(p));
        QVERIFY(!f.shop->ownsColourway(p.colourways[0], p));
    }

    void packLookUp()
    {
        ShopFixture f;
        f.shop->setPacks(catalogue());
        QCOMPARE(f.shop->pack(u"d"_s)->slug, u"d"_s);
        QCOMPARE(f.shop->pack(u"zzz"_s), std::nullopt);
    }

    void progressAndDownloads()
    {
        ShopFixture f;
        const Pack p = pack(u"p"_s, true, false, {u"c"_s});
        OwnedPack o = owned(u"p"_s);
        int n = 0;
        // Numbers the files from 1, so the ids used below, ending in 1, 3 and 4, belong to this
        // colourway.
        for (Edition e : allEditions)
            o.files[u"c"_s][e] = wallpaper(u"f_00000000000"_s + QString::number(++n), u"p"_s, u"c"_s, e);
        const Colourway &c = p.colourways[0];
        QCOMPARE(f.shop->downloadProgress(c, p), std::nullopt); // not owned
        f.shop->setOwned({{u"p"_s, o}});
        QCOMPARE(f.shop->downloadProgress(c, p), std::nullopt);
        // Two of the colourway's files are running: (0.2 + 0.6) / 2 = 0.4. The third id belongs to
        // no file of it; counting it would give 0.6.
        f.shop->setProgress({{u"f_000000000001"_s, 0.2}, {u"f_000000000003"_s, 0.6}, {u"a_0000000000ff"_s, 1.0}});
        QCOMPARE(*f.shop->downloadProgress(c, p), 0.4);
        QVERIFY(!f.shop->isDownloaded(c, p));
        // One finished file is enough for the colourway to count as downloaded.
        f.shop->setDownloaded({u"f_000000000004"_s});
        QVERIFY(f.shop->isDownloaded(c, p));
    }

    // Running transfers take the notice line; the message shows again once they end.
    void noticeWhileTransfersRun()
    {
        ShopFixture f;
        Shop &shop = *f.shop;
        QSignalSpy notice(&shop, &Shop::noticeChanged);
        shop.setMessage(Notice::failed(u"Couldn't download."_s));
        QCOMPARE(shop.notice(), Notice::failed(u"Couldn't download."_s));
        // Every running transfer counts here, whichever pack it belongs to: (0.1 + 0.5 + 0.9) / 3
        // = 0.5.
        shop.setProgress({{u"f_000000000001"_s, 0.1}, {u"f_000000000002"_s, 0.5}, {u"a_000000000003"_s, 0.9}});
        const std::optional<Notice> running = shop.notice();
        QVERIFY(running);
        QCOMPARE(running->kind, Notice::Kind::downloading);
        QCOMPARE(running->count, 3);
        QCOMPARE(running->fraction, 0.5);
        shop.setProgress({});
        QCOMPARE(shop.notice(), Notice::failed(u"Couldn't download."_s));
        // One signal each for the message, the start of the transfers and their end.
        QCOMPARE(notice.count(), 3);
    }
};

PELMORA_TEST_MAIN_CORE(ShopListsTest)
#include "tst_ShopLists.moc"
