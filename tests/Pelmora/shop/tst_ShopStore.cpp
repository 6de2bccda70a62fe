/*
 * Checks what the shop keeps between runs and what it announces: settings in the user defaults,
 * signals for changed values, notices that clear by the clock, and the cache of catalogue and
 * library replies. The cache functions are static and work on one file, so the order of calls
 * matters: a library is stored only beside a catalogue that is already there. Defaults and cache
 * file outlast a test, which is why init removes them. A test that needs stored settings writes
 * them before it builds its ShopFixture.
 */
#include "Pelmora/shop/Shop.h"
#include "Platform/Files.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"
#include "support/ClientTestSupport.h"
#include "support/FileFaults.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopTestSupport.h"

#include <QFile>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Cache = Shop::Cache;

namespace {

CatalogueReply catalogue(const QString &slug)
{
    CatalogueReply reply;
    CatalogueReply::PackReply p;
    p.slug = slug;
    p.name = u"Name"_s;
    p.url = QUrl(u"https://127.0.0.1/packs/"_s + slug);
    reply.packs.append(p);
    reply.phases.append({u"day"_s, u"Day"_s});
    return reply;
}

// The date is fixed and in UTC, because cacheRoundTripsAndIsPrivate looks for its exact text in
// the file: 9:30 on 1 March 2025 becomes 2025-03-01T09:30:00Z.
LibraryReply library()
{
    LibraryReply reply;
    reply.email = u"reader@example.com"_s;
    LibraryReply::PackReply p;
    p.slug = u"coast"_s;
    p.since = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);
    reply.packs.append(p);
    return reply;
}

QString cachePath() { return Cache::fileURL().toLocalFile(); }

QString shopLine(const QString &message)
{
    return QLatin1String(lcShop().categoryName()) + QLatin1Char(' ') + message;
}

} // namespace

class ShopStoreTest : public QObject
{
    Q_OBJECT

    Platform::ManualClock clock;
    Platform::UserDefaults &defaults = Platform::UserDefaults::standard();

private slots:
    void initTestCase() { Platform::Clock::setShared(&clock); }
    void cleanupTestCase() { Platform::Clock::setShared(nullptr); }
    // Qt Test runs this before each test function and each data row, so a row can't see what the
    // one before it stored.
    void init()
    {
        defaults.remove(Shop::seenColourwaysKey);
        defaults.remove(Shop::showsUnreleasedKey);
        QFile::remove(cachePath());
    }

    void freshInstallation()
    {
        ShopFixture f;
        QCOMPARE(f.shop->state(), Shop::State::loading());
        QVERIFY(!f.shop->showsUnreleased());
        QVERIFY(f.shop->seen().isEmpty());
        QVERIFY(!QFile::exists(cachePath()));
    }

    void seenIsReadWhole_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<int>("packs");
        QTest::newRow("lists of texts") << QVariantMap{{u"coast"_s, QVariantList{u"a"_s, u"b"_s}}, {u"meadow"_s, QVariantList{}}} << 2;
        // One bad value discards the whole map: coast is a proper list here, yet no pack is kept.
        // An empty list is valid, though, which is why meadow counts in the row above and the
        // result there is 2.
        QTest::newRow("one value no list") << QVariantMap{{u"coast"_s, QVariantList{u"a"_s}}, {u"meadow"_s, u"a"_s}} << 0;
        QTest::newRow("one element no text") << QVariantMap{{u"coast"_s, QVariantList{u"a"_s, 3}}} << 0;
    }
    void seenIsReadWhole()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(int, packs);
        QVERIFY(defaults.setValue(Shop::seenColourwaysKey, stored));
        ShopFixture f;
        QCOMPARE(f.shop->seen().size(), packs);
        if (packs)
            QCOMPARE(f.shop->seen().value(u"coast"_s), QSet<QString>({u"a"_s, u"b"_s}));
    }

    void showsUnreleasedIsWrittenEvenWhenUnchanged()
    {
        QVERIFY(defaults.setValue(Shop::showsUnreleasedKey, true));
        ShopFixture f;
        QVERIFY(f.shop->showsUnreleased());
        defaults.remove(Shop::showsUnreleasedKey);
        QSignalSpy changes(f.shop.get(), &Shop::showsUnreleasedChanged);
        f.shop->setShowsUnreleased(true);
        QCOMPARE(changes.count(), 0);
        // The key was removed behind the shop's back, so finding it again proves that the setter
        // writes even when its own value stays true. The signal follows the value in memory and is
        // left out in that case.
        QCOMPARE(defaults.boolValue(Shop::showsUnreleasedKey), true);
        f.shop->setShowsUnreleased(false);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(defaults.boolValue(Shop::showsUnreleasedKey), false);
    }

    void settersAnnounceOnlyRealChanges()
    {
        ShopFixture f;
        Shop &shop = *f.shop;
        QSignalSpy state(&shop, &Shop::stateChanged);
        shop.setState(Shop::State::failed(u"a"_s));
        shop.setState(Shop::State::failed(u"a"_s));
        shop.setState(Shop::State::failed(u"b"_s));
        QCOMPARE(state.count(), 2);

        QSignalSpy message(&shop, &Shop::messageChanged);
        shop.setMessage(Notice::downloading(2, 0.5));
        shop.setMessage(Notice::downloading(2, 0.5));
        shop.setMessage(Notice::downloading(2, 0.25));
        shop.setMessage(Notice::failed(u"x"_s));
        // Four calls, three signals: the repeated notice is dropped, while a change of the
        // progress alone, from 0.5 to 0.25, counts as a new one.
        QCOMPARE(message.count(), 3);

        QSignalSpy packs(&shop, &Shop::packsChanged);
        shop.setPacks({pack(u"coast"_s, true, false)});
        shop.setPacks({pack(u"coast"_s, true, false)});
        QCOMPARE(packs.count(), 1);

        QSignalSpy checked(&shop, &Shop::lastCheckedChanged);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        shop.setLastChecked(now);
        // The same instant written with an offset of one hour. QDateTime compares instants and not
        // zones, so this is no change and the count stays at 1.
        shop.setLastChecked(now.toTimeZone(QTimeZone(3600)));
        QCOMPARE(checked.count(), 1);
    }

    void noticeEquality_data()
    {
        QTest::addColumn<Notice>("a");
        QTest::addColumn<Notice>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("downloading") << Notice::downloading(1, 0.5) << Notice::downloading(1, 0.5) << true;
        QTest::newRow("other count") << Notice::downloading(1, 0.5) << Notice::downloading(2, 0.5) << false;
        QTest::newRow("saved") << Notice::saved(QUrl(u"file:///a"_s)) << Notice::saved(QUrl(u"file:///b"_s)) << false;
        QTest::newRow("failed") << Notice::failed(u"x"_s) << Notice::failed(u"x"_s) << true;
        QTest::newRow("other case") << Notice::failed(QString()) << Notice::saved(QUrl()) << false;
    }
    void noticeEquality()
    {
        QFETCH(Notice, a);
        QFETCH(Notice, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
    }

    // The second notice's clearing counts from its own showing; the first one's task is gone.
    void noticesClearSixSecondsAfterTheirLastShowing()
    {
        ShopFixture f;
        Shop &shop = *f.shop;
        shop.show(Notice::failed(u"first"_s));
        clock.advance(4s);
        shop.show(Notice::failed(u"second"_s));
        clock.advance(2s);
        QCOMPARE(shop.message(), Notice::failed(u"second"_s));
        // The first notice was shown at 0 s and would have cleared at 6 s, the second at 4 s and
        // so clears at 10 s. This step ends at 9.999 s, and the last millisecond reaches the limit
        // exactly.
        clock.advance(4s - 1ms);
        QCOMPARE(shop.message(), Notice::failed(u"second"_s));
        clock.advance(1ms);
        QCOMPARE(shop.message(), std::nullopt);
        QCOMPARE(clock.sleeperCount(), 0);
    }

    // MARK: Cache file

    void cacheRoundTripsAndIsPrivate()
    {
        Cache::Saved record;
        record.catalogue = catalogue(u"coast"_s);
        record.library = library();
        record.account = Cache::accountIdentity(u"token"_s);
        record.base = QUrl(u"https://127.0.0.1:8443/api/app/v1"_s);
        Cache::save(record);
        QCOMPARE(Cache::read(), record);
        QCOMPARE(fileMode(cachePath()), 0600);
        QCOMPARE(fileMode(Shop::supportDirectory().toLocalFile()), 0700);
        QFile file(cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The closing quote is part of the search, so it finds the token at the end of a JSON
        // string. The file may hold the hash of the token, but not the token itself.
        QVERIFY(!bytes.contains("token\""));
        QVERIFY(bytes.contains("\"since\":\"2025-03-01T09:30:00Z\""));
    }

    void accountIdentityIsLowerCaseHexOfSHA256()
    {
        QCOMPARE(Cache::accountIdentity(u"abc"_s), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
        // The explicit length is needed because the data starts with a zero byte, which would
        // otherwise end the text at once. Each byte gives two digits, so 0x0f becomes 0f and not
        // f.
        QCOMPARE(Shop::hexPairs(QByteArray("\x00\x0f\xa0", 3)), QStringList({u"00"_s, u"0f"_s, u"a0"_s}));
    }

    void firstCatalogueThenLibrary()
    {
        Cache::saveLibrary(library(), u"token"_s);
        QVERIFY(!QFile::exists(cachePath())); // only into a file that holds a catalogue
        const QUrl base(u"https://127.0.0.1/api/app/v1"_s);
        Cache::saveCatalogue(catalogue(u"coast"_s), base);
        auto record = Cache::read();
        QVERIFY(record);
        QCOMPARE(record->library, std::nullopt);
        QCOMPARE(record->base, base);
        Cache::saveLibrary(library(), u"token"_s);
        // A new catalogue replaces the old one and leaves library and account in place, so saving
        // has to read the file first. Writing a fresh record instead would lose the library with
        // each catalogue reply.
        Cache::saveCatalogue(catalogue(u"meadow"_s), base);
        record = Cache::read();
        QCOMPARE(record->catalogue, catalogue(u"meadow"_s));
        QCOMPARE(record->library, library());
        QCOMPARE(record->account, Cache::accountIdentity(u"token"_s));
    }

    // A cache is only a copy of replies: rebuilt, never in silence. Only what can't be
    // replaced (a folder) is set aside.
    void unreadableCacheIsToldOnceAndRebuilt_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("kind"); // as placeUnreadable takes it
        QTest::newRow("truncated") << QByteArray(R"({"catalogue":{"packs":[)") << "bytes";
        QTest::newRow("garbage bytes") << QByteArray("\x01\x02\xff") << "bytes";
        QTest::newRow("no catalogue") << QByteArray(R"({"account":"a"})") << "bytes";
        QTest::newRow("folder in its place") << QByteArray() << "folder";
    }
    void unreadableCacheIsToldOnceAndRebuilt()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, kind);
        QVERIFY(Platform::Files::ensureDirectory(QFileInfo(cachePath()).path()));
        placeUnreadable(cachePath(), kind, contents);
        LogCapture log;
        QCOMPARE(Cache::read(), std::nullopt);
        Cache::saveLibrary(library(), u"token"_s); // reads, and leaves a file without a catalogue alone
        const QUrl base(u"https://127.0.0.1/api/app/v1"_s);
        Cache::saveCatalogue(catalogue(u"coast"_s), base);
        // read, saveLibrary and saveCatalogue each come upon the unreadable file, but the log may
        // tell of it once. The capture has to start before the first of them, or the line would be
        // missed and the count would be 0.
        QCOMPARE(log.lines().count(shopLine(u"The shop cache couldn't be read; it is rebuilt from the next reply"_s)), 1);
        const auto record = Cache::read();
        QVERIFY(record);
        QCOMPARE(record->catalogue, catalogue(u"coast"_s));
        QCOMPARE(record->library, std::nullopt);
        const QString aside = cachePath() + u".unreadable"_s;
        // A file with bad contents is simply overwritten by the next catalogue. A folder can't be
        // replaced by a file, so it is moved aside under this name with its contents intact.
        QCOMPARE(QFileInfo::exists(aside), kind == "folder");
        if (kind == "folder") {
            QVERIFY(keptAt(aside, kind, contents));
            // init removes just the cache file, so the folder set aside has to go here, or it
            // would still be there for the rows and tests that follow.
            QVERIFY(QDir(aside).removeRecursively());
        }
        // Later saves go on working.
        Cache::saveCatalogue(catalogue(u"meadow"_s), base);
        QCOMPARE(Cache::read()->catalogue, catalogue(u"meadow"_s));
        QVERIFY2(!log.all().contains(u"Couldn't save"_s), qPrintable(log.all()));
    }

    void failedCacheSaveIsLogged()
    {
        const QUrl base(u"https://127.0.0.1/api/app/v1"_s);
        Cache::saveCatalogue(catalogue(u"coast"_s), base);
        LogCapture log;
        {
            // The limit holds for this block alone and is lifted before the log and the cache are
            // looked at. The earlier save gives the test an old copy, which a write that fails
            // part way must not damage.
            FilesCannotGrow full;
            Cache::saveCatalogue(catalogue(u"meadow"_s), base);
        }
        QVERIFY2(log.lines().contains(shopLine(u"Couldn't save the shop cache: File too large"_s)), qPrintable(log.all()));
        QCOMPARE(Cache::read()->catalogue, catalogue(u"coast"_s)); // the old copy stays whole
    }

    // Sign-out drops library and account and keeps the catalogue.
    void removingTheLibraryKeepsTheCatalogue()
    {
        const QUrl base(u"https://127.0.0.1/api/app/v1"_s);
        Cache::saveCatalogue(catalogue(u"coast"_s), base);
        Cache::saveLibrary(library(), u"token"_s);
        Cache::removeLibrary();
        const auto record = Cache::read();
        QVERIFY(record);
        QCOMPARE(record->catalogue, catalogue(u"coast"_s));
        QCOMPARE(record->base, base);
        QCOMPARE(record->library, std::nullopt);
        QCOMPARE(record->account, std::nullopt);
    }

    void libraryOnlyForItsAccount_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("applies");
        QTest::newRow("same account") << "token" << true;
        QTest::newRow("another account") << "other" << false;
        QTest::newRow("no token") << "" << false;
    }
    void libraryOnlyForItsAccount()
    {
        QFETCH(QString, token);
        QFETCH(bool, applies);
        Cache::Saved record;
        record.catalogue = catalogue(u"coast"_s);
        record.library = library();
        record.account = Cache::accountIdentity(u"token"_s);
        // An empty token in the table becomes nullopt, the way a missing token is passed.
        // libraryFor hands out the library only if the token's hash equals the account stored with
        // it.
        const std::optional<QString> stored = token.isEmpty() ? std::nullopt : std::optional(token);
        QCOMPARE(Cache::libraryFor(record, stored).has_value(), applies);
    }

    void undecodableFileStartsOver_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no JSON") << QByteArray("not json");
        QTest::newRow("no catalogue") << QByteArray("{\"library\":{\"email\":\"a\",\"packs\":[]}}");
        // The catalogue is valid here, but a library of the wrong type makes the whole record
        // unreadable; no half of it is used.
        QTest::newRow("bad library") << QByteArray("{\"catalogue\":{\"packs\":[],\"phases\":[]},\"library\":3}");
    }
    void undecodableFileStartsOver()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(Platform::Files::ensureDirectory(Shop::supportDirectory().toLocalFile()));
        QVERIFY(Platform::Files::writeAtomically(cachePath(), bytes));
        QCOMPARE(Cache::read(), std::nullopt);
        Cache::removeLibrary();
        Cache::saveLibrary(library(), u"token"_s);
        QFile file(cachePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Neither removeLibrary nor saveLibrary may touch a file they can't decode: without a
        // catalogue they have nothing to write back. The bytes stay as they were until
        // saveCatalogue brings a complete reply and starts a new record.
        QCOMPARE(file.readAll(), bytes);
        file.close();
        Cache::saveCatalogue(catalogue(u"coast"_s), std::nullopt);
        const auto record = Cache::read();
        QVERIFY(record);
        QCOMPARE(record->library, std::nullopt);
        QCOMPARE(record->base, std::nullopt);
    }

    void extraKeysAreIgnored()
    {
        QVERIFY(Platform::Files::ensureDirectory(Shop::supportDirectory().toLocalFile()));
        // Written directly, past Cache::save, to get a key that the record doesn't know. Library
        // and base are missing as well, and the file still reads: the catalogue is the one part it
        // can't do without.
        QVERIFY(Platform::Files::writeAtomically(
            cachePath(), "{\"version\":2,\"catalogue\":{\"packs\":[],\"phases\":[]},\"account\":\"abc\"}"));
        const auto record = Cache::read();
        QVERIFY(record);
        QCOMPARE(record->account, u"abc"_s);
        QCOMPARE(record->base, std::nullopt);
    }
};

PELMORA_TEST_MAIN_CORE(ShopStoreTest)
#include "tst_ShopStore.moc"
