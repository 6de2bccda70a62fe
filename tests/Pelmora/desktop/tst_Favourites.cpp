/*
 * Checks a list of favourites kept as "pack/colourway" texts in a defaults store: how it loads,
 * how toggling alters it and what reaches the file. A test opens a UserDefaults on the shared JSON
 * path, seeds the key if the case needs it, and only then builds a Favourites on it, because the
 * starting list is expected right after construction. Qt Test runs init() before every test
 * function and data row, so no row sees what an earlier one stored.
 */
#include "Pelmora/desktop/Favourites.h"
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>

using Platform::UserDefaults;

namespace {
// Reads the store directly instead of asking Favourites, which tells what was written apart from
// what is merely held in memory.
QVariant stored(const UserDefaults &defaults)
{
    return defaults.value(Favourites::defaultsKey);
}
} // namespace

class FavouritesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }

private slots:
    void init() { QFile::remove(path()); }

    void startingLists_data()
    {
        QTest::addColumn<QVariant>("value"); // invalid: nothing stored
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("nothing stored") << QVariant() << QStringList();
        QTest::newRow("texts") << QVariant(QStringList{"dunes/ember", "tides/slate"}) << QStringList{"dunes/ember", "tides/slate"};
        // One wrong element discards the whole list: "dunes/ember" beside the number 3 still gives
        // no keys.
        QTest::newRow("one entry is no text") << QVariant(QVariantList{"dunes/ember", 3}) << QStringList();
        QTest::newRow("a text, not an array") << QVariant(QStringLiteral("dunes/ember")) << QStringList();
        QTest::newRow("empty array") << QVariant(QVariantList{}) << QStringList();
    }
    void startingLists()
    {
        QFETCH(QVariant, value);
        QFETCH(QStringList, keys);
        UserDefaults defaults(path());
        // An invalid variant leaves the key absent, while the empty-array row does store a value,
        // so both ways to an empty list are covered.
        if (value.isValid())
            defaults.setValue(Favourites::defaultsKey, value);
        Favourites favourites(defaults);
        QCOMPARE(favourites.keys(), keys);
    }

    void togglingAddsLastAndRemovesTheFirstOccurrence_data()
    {
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QString>("pack");
        QTest::addColumn<QString>("colourway");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("first favourite") << QStringList() << "dunes" << "ember" << QStringList{"dunes/ember"};
        QTest::newRow("appended last") << QStringList{"a/b"} << "dunes" << "ember" << QStringList{"a/b", "dunes/ember"};
        QTest::newRow("removed from the middle")
            << QStringList{"a/b", "dunes/ember", "c/d"} << "dunes" << "ember" << QStringList{"a/b", "c/d"};
        // Toggling removes index 0 and leaves the later copy, so the pair is still a favourite
        // afterwards.
        QTest::newRow("a repeat loses only its first")
            << QStringList{"dunes/ember", "a/b", "dunes/ember"} << "dunes" << "ember" << QStringList{"a/b", "dunes/ember"};
        QTest::newRow("a longer key is another favourite")
            << QStringList{"dunes/ember-red"} << "dunes" << "ember" << QStringList{"dunes/ember-red", "dunes/ember"};
        QTest::newRow("letter case matters") << QStringList{"Dunes/Ember"} << "dunes" << "ember"
                                             << QStringList{"Dunes/Ember", "dunes/ember"};
    }
    void togglingAddsLastAndRemovesTheFirstOccurrence()
    {
        QFETCH(QStringList, start);
        QFETCH(QString, pack);
        QFETCH(QString, colourway);
        QFETCH(QStringList, after);
        UserDefaults defaults(path());
        if (!start.isEmpty())
            defaults.setValue(Favourites::defaultsKey, start);
        Favourites favourites(defaults);
        QSignalSpy spy(&favourites, &Favourites::keysChanged);
        favourites.toggle(pack, colourway);
        QCOMPARE(favourites.keys(), after);
        // Adding and removing both give exactly one signal.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(stored(defaults).toStringList(), after);
        // toStringList() would also turn a lone text into a list of one, so the stored kind is
        // checked separately; startingLists() shows that such a text loads as no favourites.
        QCOMPARE(int(defaults.kind(Favourites::defaultsKey)), int(UserDefaults::Kind::Array));
        // It survives a restart.
        UserDefaults reread(path());
        // The first store is still open here, so toggle() must have put the change into the file
        // by the time it returns.
        QCOMPARE(Favourites(reread).keys(), after);
    }

    void togglingTwiceRestoresAndReordersLast()
    {
        UserDefaults defaults(path());
        defaults.setValue(Favourites::defaultsKey, QStringList{"a/b", "c/d", "e/f"});
        Favourites favourites(defaults);
        favourites.toggle("x", "y");
        favourites.toggle("x", "y");
        QCOMPARE(stored(defaults).toStringList(), (QStringList{"a/b", "c/d", "e/f"}));
        // A key already present is first removed, then appended: a/b, c/d, e/f becomes c/d, e/f
        // and then c/d, e/f, a/b.
        favourites.toggle("a", "b");
        favourites.toggle("a", "b");
        QCOMPARE(favourites.keys(), (QStringList{"c/d", "e/f", "a/b"}));
    }

    void assignmentTellsOnlyOfChangesAndStoresNothing()
    {
        UserDefaults defaults(path());
        Favourites favourites(defaults);
        QSignalSpy spy(&favourites, &Favourites::keysChanged);
        favourites.setKeys({});
        QCOMPARE(spy.count(), 0);
        favourites.setKeys({"a/b"});
        favourites.setKeys({"a/b"});
        QCOMPARE(spy.count(), 1);
        // setKeys() changes memory alone; toggle() is the call that also writes.
        QVERIFY(!defaults.contains(Favourites::defaultsKey));
    }
};

PELMORA_TEST_MAIN_CORE(FavouritesTest)
#include "tst_Favourites.moc"
