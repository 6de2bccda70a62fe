/*
 * Checks what Shuffle keeps in the defaults and what it derives from them and from the shop, the
 * favourites and the displays. Cases that test stored values write them first and then call make,
 * because Shuffle loads its settings when it is created. A second make on the same fixture acts
 * like a restart, since both objects share the defaults. Setters are checked on two sides, the
 * stored value and the signal, which follow different rules. Stored values that cannot be used
 * fall back to a default or to no record.
 */
#include "Pelmora/desktop/Shuffle.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {
const QDateTime monday = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
}

class ShuffleSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void freshDefaultsWriteNothing()
    {
        ShuffleFixture f;
        // No time source is set, so the anchor of a fresh start is the real time; it is bounded by
        // one reading before make and one after.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        Shuffle &shuffle = f.make();
        QCOMPARE(shuffle.isOn(), false);
        QCOMPARE(shuffle.interval(), Shuffle::Interval::day);
        QCOMPARE(shuffle.source(), Shuffle::Source::all);
        QCOMPARE(shuffle.differentOnEachDisplay(), false);
        QVERIFY(shuffle.anchor() >= before && shuffle.anchor() <= QDateTime::currentDateTimeUtc());
        // Reading settings and falling back to their defaults must not create the file.
        QVERIFY(!QFile::exists(f.defaults.filePath()));
    }

    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        // The values are wrapped as their enum types, since they are compared with the QVariant
        // that property returns.
        const auto interval = [](Shuffle::Interval i) { return QVariant::fromValue(i); };
        const auto source = [](Shuffle::Source s) { return QVariant::fromValue(s); };
        QTest::newRow("hour") << Shuffle::intervalKey << QVariant(u"hour"_s) << "interval" << interval(Shuffle::Interval::hour);
        QTest::newRow("six hours") << Shuffle::intervalKey << QVariant(u"six-hours"_s) << "interval"
                                   << interval(Shuffle::Interval::sixHours);
        QTest::newRow("week") << Shuffle::intervalKey << QVariant(u"week"_s) << "interval" << interval(Shuffle::Interval::week);
        // Spelling is matched exactly, so Hour falls back to the default, day. Types are strict
        // too: the number 1 is neither an interval nor, in a later row, true.
        QTest::newRow("interval in capitals") << Shuffle::intervalKey << QVariant(u"Hour"_s) << "interval"
                                              << interval(Shuffle::Interval::day);
        QTest::newRow("interval as a number") << Shuffle::intervalKey << QVariant(qint64(1)) << "interval"
                                              << interval(Shuffle::Interval::day);
        QTest::newRow("favourites") << Shuffle::sourceKey << QVariant(u"favourites"_s) << "source"
                                    << source(Shuffle::Source::favourites);
        QTest::newRow("favourites in capitals") << Shuffle::sourceKey << QVariant(u"Favourites"_s) << "source"
                                                << source(Shuffle::Source::all);
        QTest::newRow("on") << Shuffle::isOnKey << QVariant(true) << "isOn" << QVariant(true);
        QTest::newRow("on as a number") << Shuffle::isOnKey << QVariant(qint64(1)) << "isOn" << QVariant(false);
        QTest::newRow("different on each display") << Shuffle::differentOnEachDisplayKey << QVariant(true)
                                                   << "differentOnEachDisplay" << QVariant(true);
        QTest::newRow("anchor") << Shuffle::anchorKey << QVariant(monday) << "anchor" << QVariant(monday);
    }
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        ShuffleFixture f;
        f.defaults.setValue(key, stored);
        Shuffle &shuffle = f.make();
        QCOMPARE(shuffle.property(property.toUtf8().constData()), value);
    }

    void anchorThatIsNoDateIsCreationTime()
    {
        ShuffleFixture f;
        // The right moment, but stored as text: it is not taken as a date, the anchor becomes the
        // time of creation, and the text stays in the defaults.
        f.defaults.setValue(Shuffle::anchorKey, monday.toString(Qt::ISODate));
        Shuffle &shuffle = f.make();
        QVERIFY(shuffle.anchor() > monday);
        QCOMPARE(f.defaults.kind(Shuffle::anchorKey), Platform::UserDefaults::Kind::Text);
    }

    void switchingOnMovesTheAnchorOnlyFromOff()
    {
        ShuffleFixture f;
        f.defaults.setValue(Shuffle::anchorKey, monday);
        Shuffle &shuffle = f.make();
        QDateTime now = monday.addDays(1);
        // Captures now by reference, so the assignment further down moves Shuffle's time without
        // another setNow.
        shuffle.setNow([&] { return now; });
        QSignalSpy anchorSpy(&shuffle, &Shuffle::anchorChanged);
        QSignalSpy onSpy(&shuffle, &Shuffle::isOnChanged);

        shuffle.setIsOn(true);
        QCOMPARE(shuffle.anchor(), now);
        QCOMPARE(f.defaults.dateValue(Shuffle::anchorKey), now);
        QCOMPARE(f.defaults.boolValue(Shuffle::isOnKey), true);

        now = now.addSecs(60);
        // Removed behind Shuffle's back, so its own state is still on. The second call must write
        // the value again yet leave the anchor, though now is 60 seconds later.
        f.defaults.remove(Shuffle::isOnKey);
        shuffle.setIsOn(true);
        QCOMPARE(shuffle.anchor(), monday.addDays(1));
        QCOMPARE(f.defaults.boolValue(Shuffle::isOnKey), true); // written again

        shuffle.setIsOn(false);
        QCOMPARE(shuffle.anchor(), monday.addDays(1));
        QCOMPARE(f.defaults.boolValue(Shuffle::isOnKey), false);
        // The anchor moved at the first switch alone. isOn changed twice, on and off; the repeated
        // call sent no signal.
        QCOMPARE(anchorSpy.count(), 1);
        QCOMPARE(onSpy.count(), 2);
    }

    void settersWriteEvenWhenUnchanged()
    {
        ShuffleFixture f;
        f.defaults.setValue(Shuffle::anchorKey, monday);
        Shuffle &shuffle = f.make();
        QSignalSpy sourceSpy(&shuffle, &Shuffle::sourceChanged);
        QSignalSpy intervalSpy(&shuffle, &Shuffle::intervalChanged);
        QSignalSpy differentSpy(&shuffle, &Shuffle::differentOnEachDisplayChanged);

        // Each value equals the one already in effect, so no signal is due, but the key was absent
        // and must be written.
        shuffle.setSource(Shuffle::Source::all);
        shuffle.setInterval(Shuffle::Interval::day);
        shuffle.setDifferentOnEachDisplay(false);
        QCOMPARE(f.defaults.stringValue(Shuffle::sourceKey), u"all"_s);
        QCOMPARE(f.defaults.stringValue(Shuffle::intervalKey), u"day"_s);
        QCOMPARE(f.defaults.boolValue(Shuffle::differentOnEachDisplayKey), false);
        QCOMPARE(sourceSpy.count() + intervalSpy.count() + differentSpy.count(), 0);

        shuffle.setInterval(Shuffle::Interval::sixHours);
        shuffle.setSource(Shuffle::Source::favourites);
        QCOMPARE(f.defaults.stringValue(Shuffle::intervalKey), u"six-hours"_s);
        QCOMPARE(f.defaults.stringValue(Shuffle::sourceKey), u"favourites"_s);
        QCOMPARE(intervalSpy.count(), 1);
        QCOMPARE(sourceSpy.count(), 1);
        QCOMPARE(shuffle.anchor(), monday); // an interval change keeps the anchor

        Shuffle &again = f.make();
        QCOMPARE(again.interval(), Shuffle::Interval::sixHours);
        QCOMPARE(again.source(), Shuffle::Source::favourites);
    }

    void candidates_data()
    {
        QTest::addColumn<bool>("favouritesOnly");
        QTest::addColumn<QStringList>("favourites");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("all") << false << QStringList() << QStringList{u"b/x"_s, u"b/z"_s, u"a/x"_s};
        // The result follows the candidate order, not that of the favourites list: a/x is listed
        // first there and comes last here. b/y is a favourite but has no files, so it is left out.
        QTest::newRow("favourites") << true << QStringList{u"a/x"_s, u"b/y"_s, u"b/z"_s}
                                    << QStringList{u"b/z"_s, u"a/x"_s};
        QTest::newRow("no favourites") << true << QStringList() << QStringList();
    }
    void candidates()
    {
        QFETCH(bool, favouritesOnly);
        QFETCH(QStringList, favourites);
        QFETCH(QStringList, keys);
        ShuffleFixture f;
        // a is bought later than b, so b comes first; b/y has no files.
        f.own({pack(u"a"_s, false, false, {u"x"_s}), pack(u"b"_s, false, false, {u"x"_s, u"y"_s, u"z"_s})},
              {u"a/x"_s, u"b/x"_s, u"b/z"_s});
        f.shop->setBought({{u"a"_s, owned(u"a"_s, QDateTime::fromSecsSinceEpoch(100))},
                           {u"b"_s, owned(u"b"_s, QDateTime::fromSecsSinceEpoch(50))}});
        f.favourites.setKeys(favourites);
        Shuffle &shuffle = f.make();
        if (favouritesOnly)
            shuffle.setSource(Shuffle::Source::favourites);
        QStringList got;
        for (const Shuffle::Choice &choice : shuffle.choices())
            got.append(choice.key());
        QCOMPARE(got, keys);
    }

    void emptyReason_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("ownsSomething");
        QTest::addColumn<bool>("favouritesOnly");
        QTest::addColumn<QString>("reason"); // empty: none
        // Loading and failed give no reason even though nothing is owned; a reason needs the ready
        // state and an empty candidate list.
        QTest::newRow("loading") << int(Shop::StateKind::loading) << false << false << QString();
        QTest::newRow("failed") << int(Shop::StateKind::failed) << false << false << QString();
        QTest::newRow("ready, nothing owned") << int(Shop::StateKind::ready) << false << false
                                              << u"There's nothing of yours to shuffle yet."_s;
        QTest::newRow("ready, no favourites") << int(Shop::StateKind::ready) << true << true
                                              << u"Add favourites to shuffle from them."_s;
        QTest::newRow("ready with candidates") << int(Shop::StateKind::ready) << true << false << QString();
    }
    void emptyReason()
    {
        QFETCH(int, state);
        QFETCH(bool, ownsSomething);
        QFETCH(bool, favouritesOnly);
        QFETCH(QString, reason);
        ShuffleFixture f;
        if (ownsSomething)
            f.own({pack(u"a"_s, false, false)}, {u"a/one"_s});
        f.shop->setState({Shop::StateKind(state), u"No shop."_s});
        Shuffle &shuffle = f.make();
        shuffle.setSource(favouritesOnly ? Shuffle::Source::favourites : Shuffle::Source::all);
        QCOMPARE(shuffle.emptyReason().value_or(QString()), reason);
    }

    void replacedByUser_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QStringList>("states"); // per display: "none", "shown", "elsewhere"
        QTest::addColumn<QList<bool>>("replaced");
        QTest::addColumn<bool>("paused");
        QTest::newRow("never set") << true << QStringList{u"none"_s} << QList<bool>{false} << false;
        QTest::newRow("shown") << true << QStringList{u"shown"_s} << QList<bool>{false} << false;
        QTest::newRow("another picture") << true << QStringList{u"elsewhere"_s} << QList<bool>{true} << true;
        // Paused needs shuffle to be on, at least one display, and all displays replaced, so one
        // of two is not enough. When off, the display still counts as replaced but nothing is
        // paused, and having no displays does not count as all replaced.
        QTest::newRow("one of two replaced") << true << QStringList{u"elsewhere"_s, u"shown"_s} << QList<bool>{true, false}
                                             << false;
        QTest::newRow("both replaced") << true << QStringList{u"elsewhere"_s, u"elsewhere"_s} << QList<bool>{true, true}
                                       << true;
        QTest::newRow("off") << false << QStringList{u"elsewhere"_s} << QList<bool>{true} << false;
        QTest::newRow("no displays") << true << QStringList() << QList<bool>() << false;
    }
    void replacedByUser()
    {
        QFETCH(bool, on);
        QFETCH(QStringList, states);
        QFETCH(QList<bool>, replaced);
        QFETCH(bool, paused);
        ShuffleFixture f;
        QStringList ids;
        for (qsizetype i = 0; i < states.size(); ++i)
            ids.append(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(i + 1));
        f.connect(ids);
        for (qsizetype i = 0; i < states.size(); ++i)
            if (states[i] != u"none"_s)
                f.place(ids[i], u"a/one"_s, states[i] == u"shown"_s);
        Shuffle &shuffle = f.make();
        shuffle.setIsOn(on);
        QCOMPARE(f.displays.all().size(), states.size());
        for (qsizetype i = 0; i < states.size(); ++i)
            QCOMPARE(shuffle.isReplacedByUser(f.displays.all()[i]), replaced[i]);
        QCOMPARE(shuffle.isPausedBySystemSettings(), paused);
    }

    void focusRecordsAtCreation_data()
    {
        QTest::addColumn<QByteArray>("focus");
        QTest::addColumn<QByteArray>("restores");
        QTest::addColumn<bool>("hasFocus");
        QTest::addColumn<int>("pending");
        // Holds one complete entry object. The outer braces are added where it is used; in the
        // focus value two of them close the entries and then the record.
        const QByteArray entry = R"({"previous":{"path":"/p.heic","placement":{"pack":"a","colourway":"b",)"
                                 R"("edition":"light","path":"/a.heic","setAt":5}},"focusSetAt":7})";
        // The restores name D1 and D2, so two are pending. D2 has an empty previous, which is
        // accepted.
        QTest::newRow("both") << QByteArray(R"({"wallpaper":"a/b","entries":{"D1":)" + entry + "}}")
                              << QByteArray(R"({"D1":)" + entry + R"(,"D2":{"previous":{},"focusSetAt":1}})") << true << 2;
        QTest::newRow("unknown keys") << QByteArray(R"({"wallpaper":"a/b","entries":{},"extra":1})")
                                      << QByteArray("{}") << true << 0;
        // The entries key is required, while an unknown key, as in the row above, is ignored.
        QTest::newRow("no entries key") << QByteArray(R"({"wallpaper":"a/b"})") << QByteArray() << false << 0;
        // A fractional focusSetAt makes the whole record unusable, not just the entry for D1. The
        // restores lack focusSetAt and are dropped as well, so nothing is pending.
        QTest::newRow("setAt not whole") << QByteArray(R"({"wallpaper":"a/b","entries":{"D1":{"previous":{},"focusSetAt":1.5}}})")
                                         << QByteArray(R"({"D1":{"previous":{}}})") << false << 0;
        QTest::newRow("bad placement") << QByteArray(R"({"wallpaper":"a/b","entries":{"D1":{"previous":{"placement":3},"focusSetAt":1}}})")
                                       << QByteArray("[]") << false << 0;
        QTest::newRow("not JSON") << QByteArray("{") << QByteArray("{") << false << 0;
    }
    void focusRecordsAtCreation()
    {
        QFETCH(QByteArray, focus);
        QFETCH(QByteArray, restores);
        QFETCH(bool, hasFocus);
        QFETCH(int, pending);
        ShuffleFixture f;
        f.defaults.setValue(Shuffle::focusWallpaperKey, focus);
        // A null array means that the key stays unset; {} and [] are not null and are stored.
        if (!restores.isNull())
            f.defaults.setValue(Shuffle::focusRestoresKey, restores);
        // Switched on so that nextChange has a value unless a Focus record holds it back.
        f.defaults.setValue(Shuffle::isOnKey, true);
        Shuffle &shuffle = f.make();
        QCOMPARE(shuffle.focus().has_value(), hasFocus);
        QCOMPARE(shuffle.pending().size(), pending);
        // A Focus wallpaper holds the schedule.
        QCOMPARE(shuffle.nextChange().has_value(), !hasFocus);
        QCOMPARE(f.defaults.dataValue(Shuffle::focusWallpaperKey), focus); // nothing rewritten
    }

    void focusRecordRoundTrip()
    {
        ShuffleFixture f;
        Shuffle &shuffle = f.make();
        Shuffle::FocusRecord record;
        record.wallpaper = u"a/b"_s;
        Shuffle::FocusRecord::Entry known;
        known.previous.placement = Placement{u"a"_s, u"c"_s, u"dark"_s, u"/x.heic"_s, 12};
        known.previous.path = u"/x.heic"_s;
        // Too large for 32 bits, so a step that narrows the number would fail the round trip.
        known.focusSetAt = 1767225600000;
        record.entries.insert(u"D1"_s, known);
        record.entries.insert(u"D2"_s, {}); // nothing known of it
        QSignalSpy spy(&shuffle, &Shuffle::focusChanged);
        shuffle.setFocus(record);
        // The same record again must not signal, so one change is counted for two calls.
        shuffle.setFocus(record);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(Shuffle::FocusRecord::fromJson(*f.defaults.dataValue(Shuffle::focusWallpaperKey)), record);
        QCOMPARE(f.make().focus(), record);
        // Clearing removes the key instead of storing an empty record.
        f.shuffle->setFocus(std::nullopt);
        QVERIFY(!f.defaults.contains(Shuffle::focusWallpaperKey));
        // The map of entries also has an encoding of its own, in the form the pending restores are
        // stored in, and an empty map is written as {} rather than as no bytes.
        const QByteArray pending = Shuffle::FocusRecord::encode(record.entries);
        QCOMPARE(Shuffle::FocusRecord::decodeEntries(pending), record.entries);
        QCOMPARE(Shuffle::FocusRecord::encode({}), QByteArray("{}"));
    }

    void choicesCompareEveryCatalogueField()
    {
        const Pack a = pack(u"a"_s, false, false);
        Pack cheaper = a;
        cheaper.price = u"$1"_s;
        Colourway thumb = a.colourways[0];
        thumb.thumbnails.insert(Appearance::light, u"https://127.0.0.1/t.png"_s);
        const Shuffle::Choice choice{a, a.colourways[0]};
        QCOMPARE(choice, (Shuffle::Choice{a, a.colourways[0]}));
        // Built apart from choice yet equal to it, so the hash must agree, as hash containers
        // need.
        QCOMPARE(qHash(choice), qHash(Shuffle::Choice{a, a.colourways[0]}));
        for (const Shuffle::Choice &other : {Shuffle::Choice{cheaper, a.colourways[0]}, Shuffle::Choice{a, thumb}}) {
            // The key stays the same when a price or thumbnail changes, so comparing keys would
            // miss a catalogue update. Equality and hash have to cover these fields as well.
            QCOMPARE(other.key(), choice.key());
            QVERIFY(!(other == choice));
            QVERIFY(qHash(other) != qHash(choice));
        }
    }
};

PELMORA_TEST_MAIN_CORE(ShuffleSettingsTest)
#include "tst_ShuffleSettings.moc"
