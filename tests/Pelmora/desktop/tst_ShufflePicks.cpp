/*
 * Checks how Shuffle chooses the wallpaper each display gets next and which keys it remembers as
 * played. Cases with a ShuffleFixture connect displays, own packs and store settings before they
 * call make, because the new Shuffle starts from those values. They then change a setting or
 * refresh, and read the picks back as pack/colourway keys. The drawing itself is tested apart with
 * plain keys. Where the draw is random, a case asserts which keys are possible or repeats the
 * draw.
 */
#include "Pelmora/desktop/Shuffle.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

const QString first = u"00000000-0000-0000-0000-000000000001"_s;
const QString second = u"00000000-0000-0000-0000-000000000002"_s;
const QString third = u"00000000-0000-0000-0000-000000000003"_s;

QSet<QString> set(const QStringList &keys)
{
    return QSet<QString>(keys.cbegin(), keys.cend());
}

// Gives one key per id in the order of ids, with a null string for a display that has no pick. A
// test that compares the keys with each other must also check for empty ones, since two missing
// picks look equal.
QStringList keysOf(const QMap<QString, Shuffle::Choice> &picks, const QStringList &ids)
{
    QStringList keys;
    for (const QString &id : ids)
        keys.append(picks.contains(id) ? picks[id].key() : QString());
    return keys;
}

// One pack "p" with colourways x, y, z… all owned with files.
void ownColourways(ShuffleFixture &f, const QStringList &colourways)
{
    QStringList keys;
    for (const QString &c : colourways)
        keys.append(u"p/"_s + c);
    f.own({pack(u"p"_s, false, false, colourways)}, keys);
}

} // namespace

// Qt Test calls each case once per row of the slot of the same name ending in _data, so the two
// names must change together. A failed QCOMPARE or QVERIFY returns from the slot at once, and
// later lines may rely on what was checked.
class ShufflePicksTest : public QObject
{
    Q_OBJECT

private slots:
    void drawingStages_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("stages"); // per drawn position: the keys it may be, "*" any of K
        QTest::newRow("unplayed, not avoided") << 2 << QStringList{u"c d"_s, u"c d"_s};
        QTest::newRow("then played") << 3 << QStringList{u"c d"_s, u"c d"_s, u"a"_s};
        QTest::newRow("then avoided") << 4 << QStringList{u"c d"_s, u"c d"_s, u"a"_s, u"b"_s};
        // Four keys fill four positions: c and d in either order, then the played a, then the
        // avoided b. The fifth and sixth have to repeat, and a repeat may be any of the four.
        QTest::newRow("then repeats") << 6 << QStringList{u"c d"_s, u"c d"_s, u"a"_s, u"b"_s, u"*"_s, u"*"_s};
        QTest::newRow("none") << 0 << QStringList();
    }
    void drawingStages()
    {
        QFETCH(int, count);
        QFETCH(QStringList, stages);
        const QStringList keys{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
        for (int round = 0; round < 40; ++round) {
            const QStringList drawn = Shuffle::drawKeys(count, keys, {u"a"_s}, {u"b"_s});
            QCOMPARE(drawn.size(), stages.size());
            for (qsizetype i = 0; i < drawn.size(); ++i)
                QVERIFY2(stages[i] == u"*"_s ? keys.contains(drawn[i]) : stages[i].split(u' ').contains(drawn[i]),
                         qPrintable(drawn.join(u',')));
            // The stage text alone would accept c twice, so it is checked apart that the first two
            // keys differ.
            if (count >= 2)
                QVERIFY(drawn[0] != drawn[1]);
        }
        // With no keys there is nothing to repeat, so the result is empty instead of three long.
        QVERIFY(Shuffle::drawKeys(3, {}, {}, {}).isEmpty());
    }

    void drawingIsRandomInOrder()
    {
        QSet<QString> orders;
        // The loop ends once both orders have appeared. A fair draw gives the same order 200 times
        // in a row with a chance of 2 to the power of -199, while a fixed order leaves one entry
        // and fails below.
        for (int round = 0; round < 200 && orders.size() < 2; ++round)
            orders.insert(Shuffle::drawKeys(2, {u"a"_s, u"b"_s}, {}, {}).join(u','));
        QCOMPARE(orders, (QSet<QString>{u"a,b"_s, u"b,a"_s}));
    }

    void noCandidatesEmptiesUpNext_data()
    {
        QTest::addColumn<bool>("different");
        QTest::newRow("shared") << false;
        QTest::newRow("per display") << true;
    }
    void noCandidatesEmptiesUpNext()
    {
        QFETCH(bool, different);
        ShuffleFixture f;
        f.connect({first, second});
        ownColourways(f, {u"x"_s, u"y"_s});
        Shuffle &shuffle = f.make();
        shuffle.setDifferentOnEachDisplay(different);
        QCOMPARE(shuffle.upNext().size(), 2);
        QSignalSpy spy(&shuffle, &Shuffle::upNextChanged);
        shuffle.refreshUpNext();
        QCOMPARE(spy.count(), 0); // the same picks are no change
        // No favourites have been set, so this source has no candidates, and the old picks must go
        // rather than stay waiting. The setter refreshes the picks itself, with one signal.
        shuffle.setSource(Shuffle::Source::favourites);
        QVERIFY(shuffle.upNext().isEmpty());
        QCOMPARE(spy.count(), 1);
    }

    void sharedModeGivesEveryDisplayOnePick()
    {
        ShuffleFixture f;
        f.connect({first, second, third});
        ownColourways(f, {u"x"_s, u"y"_s, u"z"_s});
        f.defaults.setValue(Shuffle::differentOnEachDisplayKey, true);
        Shuffle &shuffle = f.make();
        shuffle.refreshUpNext(); // one display's pick may stay after the switch
        shuffle.setDifferentOnEachDisplay(false);
        const QStringList keys = keysOf(shuffle.upNext(), {first, second, third});
        QCOMPARE(set(keys).size(), 1);
        // Three missing picks would also form a set of one, so the key must not be empty.
        QVERIFY(!keys[0].isEmpty());
    }

    void perDisplayRepeatsOnlyWhenShort()
    {
        ShuffleFixture f;
        f.connect({first, second, third});
        ownColourways(f, {u"x"_s, u"y"_s});
        Shuffle &shuffle = f.make();
        shuffle.setDifferentOnEachDisplay(true);
        const QStringList keys = keysOf(shuffle.upNext(), {first, second, third});
        QCOMPARE(set(keys.mid(0, 2)), (QSet<QString>{u"p/x"_s, u"p/y"_s}));
        QVERIFY(keys[2] == u"p/x"_s || keys[2] == u"p/y"_s);
    }

    void oneDisplayIsSharedMode()
    {
        ShuffleFixture f;
        f.connect({first});
        ownColourways(f, {u"x"_s, u"y"_s});
        // x is placed on the only display, so y is the sole candidate that is not avoided, and the
        // result is fixed although the draw is random.
        f.place(first, u"p/x"_s);
        f.defaults.setValue(Shuffle::differentOnEachDisplayKey, true);
        Shuffle &shuffle = f.make();
        shuffle.refreshUpNext();
        QCOMPARE(keysOf(shuffle.upNext(), {first}), QStringList{u"p/y"_s}); // avoids what is shown
    }

    void waitingPickStaysUntilShown()
    {
        ShuffleFixture f;
        f.connect({first, second});
        // Four colourways leave three once the waiting one is shown, which is enough to give both
        // displays a pick other than that one.
        ownColourways(f, {u"w"_s, u"x"_s, u"y"_s, u"z"_s});
        Shuffle &shuffle = f.make();
        shuffle.setDifferentOnEachDisplay(true);
        const QString waiting = shuffle.upNext()[first].key();
        f.defaults.setValue(Shuffle::playedKey, QStringList{waiting});
        shuffle.refreshUpNext();
        QCOMPARE(shuffle.upNext()[first].key(), waiting); // played does not matter once waiting

        f.place(second, waiting); // now shown elsewhere
        shuffle.refreshUpNext();
        QVERIFY(shuffle.upNext()[first].key() != waiting);
        QVERIFY(shuffle.upNext()[second].key() != waiting);
    }

    void twoDisplaysWaitingForOnePick()
    {
        ShuffleFixture f;
        f.connect({first, second});
        ownColourways(f, {u"x"_s, u"y"_s, u"z"_s});
        Shuffle &shuffle = f.make();
        shuffle.refreshUpNext(); // shared: both wait for one pick
        const QString pick = shuffle.upNext()[first].key();
        QCOMPARE(shuffle.upNext()[second].key(), pick);
        shuffle.setDifferentOnEachDisplay(true);
        QCOMPARE(shuffle.upNext()[first].key(), pick);
        QVERIFY(shuffle.upNext()[second].key() != pick);
    }

    void waitingPickKeepsItsCatalogueValues()
    {
        ShuffleFixture f;
        f.connect({first, second});
        ownColourways(f, {u"x"_s, u"y"_s});
        Shuffle &shuffle = f.make();
        shuffle.setDifferentOnEachDisplay(true);
        const Shuffle::Choice before = shuffle.upNext()[first];
        QList<Pack> packs = f.shop->packs();
        // The price changes but the key does not. Choice compares the price as well, so the
        // equality below holds only if the waiting pick keeps the pack as it was when drawn.
        packs[0].price = u"$2"_s;
        f.shop->setPacks(packs);
        shuffle.refreshUpNext();
        QCOMPARE(shuffle.upNext()[first], before);
    }

    void playedCycle_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<QVariant>("played");
        QTest::addColumn<QStringList>("applied");
        QTest::addColumn<QStringList>("current");
        QTest::addColumn<QStringList>("stored");
        // Adding b to the played a leaves c, but c is current, so no candidate is left to play.
        // The cycle starts again with just what was applied, b. In the row "grows" nothing is
        // current, c is still left, and a and b are both kept.
        QTest::newRow("a new cycle") << QStringList{u"a"_s, u"b"_s, u"c"_s} << QVariant(QStringList{u"a"_s})
                                     << QStringList{u"b"_s} << QStringList{u"b"_s, u"c"_s} << QStringList{u"b"_s};
        QTest::newRow("a first key") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << QVariant() << QStringList{u"a"_s}
                                     << QStringList{u"a"_s} << QStringList{u"a"_s};
        QTest::newRow("grows") << QStringList{u"a"_s, u"b"_s, u"c"_s} << QVariant(QStringList{u"a"_s})
                               << QStringList{u"b"_s} << QStringList() << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("drops what is no candidate") << QStringList{u"a"_s, u"b"_s, u"c"_s}
                                                    << QVariant(QStringList{u"gone"_s, u"a"_s}) << QStringList{u"b"_s}
                                                    << QStringList() << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("nothing applied, a new cycle") << QStringList{u"a"_s} << QVariant(QStringList{u"a"_s})
                                                      << QStringList() << QStringList() << QStringList();
        // One number among the texts makes the whole list unusable: a is not kept, and the applied
        // b alone is stored.
        QTest::newRow("played is no text array") << QStringList{u"a"_s, u"b"_s, u"c"_s}
                                                 << QVariant(QVariantList{u"a"_s, 1}) << QStringList{u"b"_s}
                                                 << QStringList() << QStringList{u"b"_s};
    }
    void playedCycle()
    {
        QFETCH(QStringList, candidates);
        QFETCH(QVariant, played);
        QFETCH(QStringList, applied);
        QFETCH(QStringList, current);
        QFETCH(QStringList, stored);
        ShuffleFixture f;
        ownColourways(f, candidates);
        const auto withPack = [](QStringList keys) {
            for (QString &key : keys)
                key.prepend(u"p/"_s);
            return keys;
        };
        if (played.isValid()) {
            QVariantList list;
            for (const QVariant &value : played.toList())
                list.append(value.typeId() == QMetaType::QString ? QVariant(u"p/"_s + value.toString()) : value);
            f.defaults.setValue(Shuffle::playedKey, list);
        }
        Shuffle &shuffle = f.make();
        shuffle.recordPlayed(withPack(applied), set(withPack(current)));
        // An empty result is still stored as an array; the key is not removed.
        QCOMPARE(f.defaults.kind(Shuffle::playedKey), Platform::UserDefaults::Kind::Array);
        QCOMPARE(shuffle.played(), set(withPack(stored)));
    }

    void resolving_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("resolves");
        QTest::newRow("owned colourway") << "p/x" << true;
        QTest::newRow("leading slash") << "/p/x" << true;
        QTest::newRow("second slash") << "p/x/y" << false;
        QTest::newRow("ends with a slash") << "p/" << false;
        QTest::newRow("no slash") << "p" << false;
        QTest::newRow("unknown colourway") << "p/q" << false;
        QTest::newRow("not in the catalogue") << "gone/x" << false;
        QTest::newRow("not owned") << "shop/x" << false;
    }
    void resolving()
    {
        QFETCH(QString, key);
        QFETCH(bool, resolves);
        ShuffleFixture f;
        ownColourways(f, {u"x"_s, u"y"_s});
        QList<Pack> packs = f.shop->packs();
        // Goes in through setPacks and not through own, so shop is in the catalogue with colourway
        // x and still does not count as owned.
        packs.append(pack(u"shop"_s, true, false, {u"x"_s}));
        f.shop->setPacks(packs);
        QCOMPARE(f.make().resolves(key), resolves);
    }
};

PELMORA_TEST_MAIN_CORE(ShufflePicksTest)
#include "tst_ShufflePicks.moc"
