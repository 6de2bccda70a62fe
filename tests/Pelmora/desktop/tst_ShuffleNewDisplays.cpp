// A monitor plugged in while the application runs: the screens' change gives it what
// shuffle gives a display without a placement, through the real store, displays and
// shuffle over a fake desktop.
#include "Pelmora/desktop/Shuffle.h"
#include "Platform/Async.h"
#include "Platform/session/PowerEvents.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"
#include "support/ClientTestSupport.h"

using namespace Qt::StringLiterals;

namespace {

const QString A = u"00000000-0000-0000-0000-00000000000A"_s;
const QString B = u"00000000-0000-0000-0000-00000000000B"_s;
const QString C = u"00000000-0000-0000-0000-00000000000C"_s;
const QString D = u"00000000-0000-0000-0000-00000000000D"_s;
const QDateTime fixedNow = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);

QString keyOf(const Placement &placement)
{
    return placement.pack + u'/' + placement.colourway;
}

// Pack "p" with colourways x, y, z, owned and downloaded; A (main) and B connected. The
// schedule's clock stands still, so only the screen change sets anything.
struct NewDisplayFixture : ShuffleFixture {
    Platform::ManualClock clock;
    Platform::FakePowerEvents power;

    NewDisplayFixture()
    {
        Platform::Clock::setShared(&clock);
        const QStringList keys{u"p/x"_s, u"p/y"_s, u"p/z"_s};
        own({pack(u"p"_s, false, false, {u"x"_s, u"y"_s, u"z"_s})}, keys);
        for (const QString &key : keys)
            download(key);
        connect({A, B});
        make().setNow([] { return fixedNow; });
        shuffle->setInterval(Shuffle::Interval::week);
    }
    ~NewDisplayFixture()
    {
        shuffle.reset();
        // The put-back passes that screen changes start end with their wait.
        clock.advance(Shuffle::afterScreenChange);
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }

    // A recorded placement whose picture is on disk, so it can be set again.
    void placeOnDisk(const QString &id, const QString &key)
    {
        place(id, key);
        QFile file(displays.file().placements.value(id).path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("picture");
    }

    // Monitors plugged in beside the connected ones, announced as the desktop does.
    void plug(const QStringList &ids)
    {
        int x = workspace.screenList.size() * 100;
        for (const QString &id : ids) {
            Platform::Screen screen;
            screen.displayUUID = id;
            screen.name = id;
            screen.frame = QRect(x, 0, 100, 100);
            x += 100;
            workspace.screenList.append(screen);
        }
        emit workspace.screensChanged();
    }

    std::optional<Placement> recorded(const QString &id)
    {
        displays.refresh();
        const auto it = displays.file().placements.constFind(id);
        return it == displays.file().placements.cend() ? std::nullopt : std::optional(*it);
    }
    QStringList setOn() const
    {
        QStringList ids;
        for (const auto &set : workspace.sets)
            ids.append(set.first);
        return ids;
    }
};

} // namespace

class ShuffleNewDisplaysTest : public QObject
{
    Q_OBJECT

private slots:
    // Each case starts from no record: the store's displays keep theirs in the data folder.
    void init()
    {
        QFile::remove(placementsURL(u"com.example.test"_s).toLocalFile());
        QFile::remove(releasedURL(u"com.example.test"_s).toLocalFile());
    }
    void cleanup() { drainEvents(); }

    void aPluggedInDisplayGetsWhatShuffleGivesIt_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("perDisplay");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<bool>("mainShowsOurs");
        QTest::addColumn<bool>("replugged"); // C, placed before, comes back with D
        QTest::addColumn<QString>("expected"); // what D gets; empty: nothing; "pick": its up-next pick

        // A shows p/x (when mainShowsOurs), B shows p/y.
        QTest::newRow("shuffle off") << false << true << false << true << false << QString();
        QTest::newRow("a Focus wallpaper holds shuffle") << true << true << true << true << false << QString();
        QTest::newRow("one picture for all: the main display's") << true << false << false << true << false << u"p/x"_s;
        QTest::newRow("one picture for all, the main display shows another's: the next display's")
            << true << false << false << false << false << u"p/y"_s;
        QTest::newRow("a picture per display: its own pick") << true << true << false << true << false << u"pick"_s;
        QTest::newRow("a display placed before keeps it, the new one gets its pick")
            << true << true << false << true << true << u"pick"_s;
    }
    void aPluggedInDisplayGetsWhatShuffleGivesIt()
    {
        QFETCH(bool, on);
        QFETCH(bool, perDisplay);
        QFETCH(bool, focus);
        QFETCH(bool, mainShowsOurs);
        QFETCH(bool, replugged);
        QFETCH(QString, expected);

        NewDisplayFixture f;
        f.placeOnDisk(A, u"p/x"_s);
        if (!mainShowsOurs)
            f.workspace.pictures[A] = QUrl::fromLocalFile(f.dir.filePath(u"own.png"_s));
        f.placeOnDisk(B, u"p/y"_s);
        if (replugged)
            f.place(C, u"p/x"_s); // shown again once it is back
        f.shuffle->setIsOn(on);
        f.shuffle->setDifferentOnEachDisplay(perDisplay);
        if (focus)
            f.shuffle->setFocus(Shuffle::FocusRecord{u"p/z"_s, {}});
        const std::optional<Placement> placedOnC = f.recorded(C);
        f.shuffle->start(f.power, f.workspace);
        QVERIFY(f.workspace.sets.isEmpty());
        // The pick D is first given, by the rules of the picks (the others' waiting picks stay theirs).
        QString pickOfD;
        QObject::connect(f.shuffle.get(), &Shuffle::upNextChanged, f.shuffle.get(), [&] {
            if (pickOfD.isEmpty() && f.shuffle->upNext().contains(D))
                pickOfD = f.shuffle->upNext().value(D).key();
        });

        f.plug(replugged ? QStringList{C, D} : QStringList{D});

        if (expected.isEmpty()) {
            // Nothing to set is decided in the change's own handler, before it returns.
            drainEvents();
            QCOMPARE(f.setOn(), QStringList());
            QCOMPARE(f.recorded(D), std::nullopt);
            return;
        }
        QTRY_VERIFY(f.recorded(D));
        const Placement placed = *f.recorded(D);
        if (expected == u"pick"_s) {
            QVERIFY(!pickOfD.isEmpty());
            expected = pickOfD;
        }
        QCOMPARE(keyOf(placed), expected);
        QCOMPARE(f.setOn(), QStringList{D});
        QCOMPARE(f.workspace.pictures.value(D).toLocalFile(), placed.path);
        if (!perDisplay) {
            // The very picture the other display shows, not a new pick.
            const QString source = mainShowsOurs ? A : B;
            QCOMPARE(placed.path, f.recorded(source)->path);
            QCOMPARE(placed.edition, f.recorded(source)->edition);
        } else {
            // The cycle counts it as played, and D waits for its next pick.
            QVERIFY(f.shuffle->played().contains(expected));
            QVERIFY(f.shuffle->upNext().contains(D));
            QCOMPARE(placed.edition, u"appearance"_s);
        }
        if (replugged)
            QCOMPARE(f.recorded(C), placedOnC);
        // The others keep what they show, and nothing enters the history.
        QCOMPARE(keyOf(*f.recorded(A)), u"p/x"_s);
        QCOMPARE(keyOf(*f.recorded(B)), u"p/y"_s);
        QVERIFY(f.shop->history().isEmpty());
    }

    // A second change that brings nothing new leaves the display set before alone.
    void aDisplaySeenBeforeIsNotSetAgain()
    {
        NewDisplayFixture f;
        f.placeOnDisk(A, u"p/x"_s);
        f.placeOnDisk(B, u"p/y"_s);
        f.shuffle->setIsOn(true);
        f.shuffle->setDifferentOnEachDisplay(true);
        f.shuffle->start(f.power, f.workspace);
        f.plug({D});
        QTRY_VERIFY(f.recorded(D));
        QTRY_COMPARE(f.setOn(), QStringList{D});

        // The user sets a picture of their own on D; a resolution change follows.
        f.displays.recordPlacement(std::nullopt, D);
        f.workspace.pictures[D] = QUrl::fromLocalFile(f.dir.filePath(u"own.png"_s));
        f.workspace.screenList.last().frame = QRect(200, 0, 200, 100);
        emit f.workspace.screensChanged();
        drainEvents();
        QCOMPARE(f.setOn(), QStringList{D});
        QCOMPARE(f.recorded(D), std::nullopt);
    }
};

PELMORA_TEST_MAIN_CORE(ShuffleNewDisplaysTest)
#include "tst_ShuffleNewDisplays.moc"
