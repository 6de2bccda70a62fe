/*
 * Runs Shuffle against a local shop server, from the library refresh through the download to the
 * placement on record. Two tests go on to the screen: they start a private Xorg, let X11Workspace
 * paint it, and compare a grab of the root window with the recorded files; without such a server
 * they are skipped. The third ends a Focus in mid-download and needs no X server. The shop is
 * reset before each test, while one manual clock serves the whole suite, so conditions that take
 * real time are polled.
 */
#include "Pelmora/desktop/Favourites.h"
#include "Pelmora/desktop/Shuffle.h"
#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/session/PowerEvents.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"
#include "Pelmora/shop/ShopLiveSupport.h"

using namespace Qt::StringLiterals;

namespace {

const QString A = u"00000000-0000-0000-0000-00000000000A"_s;
const QString B = u"00000000-0000-0000-0000-00000000000B"_s;
const QDateTime earlier = QDateTime(QDate(2026, 5, 1), QTime(9, 0), Qt::UTC);

// What the local shop's account owns.
const QStringList ownedKeys = {u"coast/sea-glass"_s, u"coast/driftwood"_s, u"meadow/clover"_s, u"meadow/poppy"_s};

QString keyOf(const Placement &placement)
{
    // The same "pack/colourway" form as in ownedKeys, for example "coast/driftwood"; the tests
    // split it at the slash to get both slugs back.
    return placement.pack + u'/' + placement.colourway;
}

std::optional<Shuffle::Choice> choiceOf(const Shop &shop, const QString &packSlug, const QString &colourwaySlug)
{
    // An unknown pack and an unknown colourway both give an empty result, so a caller has to check
    // before dereferencing.
    const std::optional<Pack> pack = shop.pack(packSlug);
    if (!pack)
        return std::nullopt;
    for (const Colourway &colourway : pack->colourways)
        if (colourway.slug == colourwaySlug)
            return Shuffle::Choice{*pack, colourway};
    return std::nullopt;
}

// The store and a shuffle over a real X desktop; registering the helper starts no program.
struct DesktopFixture : StoreParts {
    // The workspace is passed by reference and must outlive the fixture; the tests declare it
    // first for that reason.
    explicit DesktopFixture(Platform::X11Workspace &workspace) : StoreParts(workspace) {}

    QTemporaryDir dir;
    // The order of these members matters: defaults needs dir, favourites needs defaults, and
    // shuffle refers to both. They are destroyed in reverse, so shuffle goes before what it uses.
    Platform::UserDefaults defaults{dir.filePath(u"defaults.json"_s)};
    Favourites favourites{defaults};
    Shuffle shuffle{*shop, displays, favourites, defaults};

    // Display id -> recorded placement, read afresh.
    QMap<QString, Placement> placements()
    {
        displays.refresh();
        return displays.file().placements;
    }
    QSet<QString> placedKeys()
    {
        // Being a set, it is smaller than the number of displays when two of them have the same
        // colourway, which is how a test notices a repeated pick.
        QSet<QString> keys;
        for (const Placement &placement : placements())
            keys.insert(keyOf(placement));
        return keys;
    }
};

bool near(QRgb a, QRgb b, int tolerance = 8)
{
    // Each channel is judged by itself and the limit is included: 100 against 108 passes, 100
    // against 109 fails.
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Whether every sample point of the monitor shows the picture as the desktop scales it:
// the pictures are gradients of each colourway's own colour, so another one fails here.
bool showsPicture(const QImage &root, const QRect &monitor, const QString &path)
{
    // The expected image is scaled to the monitor's size, so its points can be compared one to one
    // with those of the grab.
    const QImage expected = Platform::scaledToFill(Platform::decodePicture(path), monitor.size());
    // A failed grab or an unreadable picture counts as not shown, which lets a polling caller
    // simply try again.
    if (root.isNull() || expected.isNull())
        return false;
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 3; ++j) {
            // Fifteen points, all away from the edges. On a monitor of 600 by 400 they lie at x
            // 100 to 500 and y 100 to 300. The monitor's top left corner is added for the root
            // image alone, as the expected one starts at zero.
            const QPoint inside(monitor.width() * i / 6, monitor.height() * j / 4);
            if (!near(root.pixel(monitor.topLeft() + inside), expected.pixel(inside)))
                return false;
        }
    }
    return true;
}

} // namespace

class ShuffleLiveTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    Platform::ManualClock clock;

    // Each monitor shows the file recorded for its display, and not the other display's.
    static bool screenShowsPlacements(const XServer &server, DesktopFixture &f)
    {
        const QMap<QString, Placement> placed = f.placements();
        const QMap<QString, Platform::Screen> screens = f.displays.screensByID();
        // Written for exactly two displays, because the choice of the other placement below has no
        // meaning for more.
        if (placed.size() != 2 || screens.size() != 2)
            return false;
        const QImage root = server.grabRoot();
        for (auto it = placed.cbegin(); it != placed.cend(); ++it) {
            const QRect monitor = screens.value(it.key()).frame;
            const Placement &other = it == placed.cbegin() ? placed.last() : placed.first();
            // The second half rules out swapped pictures, and also two that look too much alike to
            // tell which display has which.
            if (!showsPicture(root, monitor, it->path) || showsPicture(root, monitor, other.path))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(live.start());
        // Shared by the whole suite, so waits on this clock stand still until something advances
        // it.
        Platform::Clock::setShared(&clock);
    }
    void cleanupTestCase()
    {
        // The clock is a member of this object, so it is withdrawn before the object can go.
        Platform::Clock::setShared(nullptr);
        live.stop();
    }
    void init() { QVERIFY(live.reset()); }
    void cleanup()
    {
        // Wakes the helper's running check and the displays' settling so they end with their owners.
        clock.advance(std::chrono::seconds(30));
        drainEvents();
    }

    void shuffleOnTwoMonitors()
    {
        QString whyNot;
        const std::unique_ptr<XServer> server = XServer::start({}, &whyNot);
        // A machine without a usable Xorg skips the test, with the reason, instead of failing it.
        if (!server)
            QSKIP(qPrintable(u"No private Xorg with the dummy driver: "_s + whyNot));
        Platform::X11Workspace workspace(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace.isConnected());
        live.signIn();
        DesktopFixture f(workspace);
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        QVERIFY(f.shop->owned().contains(u"coast"_s));
        QCOMPARE(f.displays.all().size(), 2);
        f.shuffle.setDifferentOnEachDisplay(true);
        f.shuffle.setSource(Shuffle::Source::all);

        // Shuffle now: two owned colourways, one per monitor, downloaded on the way.
        const Outcome<void> first = awaitTask(f.shuffle.shuffle(true), 60000);
        QVERIFY2(first.finished && !first.error, qPrintable(first.errorText()));
        const QMap<QString, Placement> firstPlaced = f.placements();
        // Both maps are sorted by display id, so the key lists match just when every screen has a
        // placement and no others are on record.
        QCOMPARE(firstPlaced.keys(), f.displays.screensByID().keys());
        const QSet<QString> shown = f.placedKeys();
        QCOMPARE(shown.size(), 2);
        for (const QString &key : shown)
            QVERIFY2(ownedKeys.contains(key), qPrintable(key));
        // The placement can be on record before the server has painted it, so the screen is polled
        // for up to ten seconds.
        QVERIFY(QTest::qWaitFor([&] { return screenShowsPlacements(*server, f); }, 10000));

        // Favourites only, and they are the two on screen: source all would draw the
        // two colourways not shown yet instead.
        for (const QString &key : shown) {
            // Each of the two keys shown is toggled on here; the same loop further down toggles
            // them off again.
            const QStringList parts = key.split(u'/');
            f.favourites.toggle(parts.at(0), parts.at(1));
        }
        f.shuffle.setSource(Shuffle::Source::favourites);
        const Outcome<void> second = awaitTask(f.shuffle.shuffle(true), 60000);
        QVERIFY2(second.finished && !second.error, qPrintable(second.errorText()));
        const QMap<QString, Placement> secondPlaced = f.placements();
        // Compared as sets, since the two colourways may have changed places between the monitors.
        QCOMPARE(f.placedKeys(), shown);
        for (const QString &id : secondPlaced.keys())
            QVERIFY(secondPlaced.value(id).setAt > firstPlaced.value(id).setAt);
        QVERIFY(QTest::qWaitFor([&] { return screenShowsPlacements(*server, f); }, 10000));

        // No favourites left: nothing to shuffle, and the screen stays as it is.
        for (const QString &key : shown) {
            const QStringList parts = key.split(u'/');
            f.favourites.toggle(parts.at(0), parts.at(1));
        }
        QVERIFY(f.favourites.keys().isEmpty());
        // Taken before the empty shuffle, for an exact comparison of the whole screen afterwards,
        // with no tolerance.
        const QImage before = server->grabRoot();
        const QDateTime anchor = f.shuffle.anchor();
        const Outcome<void> empty = awaitTask(f.shuffle.shuffle(true));
        QVERIFY(empty.finished);
        // Checks the type of the error and not just its text, so a download or network failure
        // can't pass for an empty choice.
        const auto nothing = empty.errorAs<Shuffle::NothingToShuffle>();
        QVERIFY2(nothing, qPrintable(empty.errorText()));
        QCOMPARE(nothing->description(), u"Add favourites to shuffle from them."_s);
        QCOMPARE(f.placements(), secondPlaced);
        QCOMPARE(f.shuffle.anchor(), anchor);
        QVERIFY(!f.shuffle.isShuffling());
        QVERIFY(server->grabRoot() == before);
    }

    // A monitor plugged in while shuffle gives each display its own picture gets its pick
    // on screen, recorded for it, with nothing else painting it (Xorg's dummy outputs).
    void aMonitorPluggedInGetsItsPick()
    {
        QString whyNot;
        XServer::Options options;
        options.monitors = 3;
        options.outputs = true;
        const std::unique_ptr<XServer> server = XServer::start(options, &whyNot);
        if (!server)
            QSKIP(qPrintable(u"No private Xorg with the dummy driver: "_s + whyNot));
        // Noted while the monitor is still on, since its position and size are needed later to
        // plug it in again.
        const QRect third = server->monitors().at(2);
        // The screen shrinks to the third monitor's left edge. With three monitors 800 wide, that
        // is 1600, just enough for the first two.
        QVERIFY(server->xrandr({u"--fb"_s, u"%1x%2"_s.arg(third.left()).arg(third.height()), u"--output"_s,
                                server->monitorName(2), u"--off"_s}));
        Platform::X11Workspace workspace(server->displayName(), Platform::DesktopPictureState::defaultPath());
        QVERIFY(workspace.isConnected());
        // The workspace learns of the change through X events, so the number of screens is polled.
        QTRY_COMPARE(workspace.screens().size(), 2);
        live.signIn();
        // Only this server's monitors on record.
        QFile::remove(placementsURL(u"com.example.test"_s).toLocalFile());
        DesktopFixture f(workspace);
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        QCOMPARE(f.displays.all().size(), 2);
        f.shuffle.setDifferentOnEachDisplay(true);
        f.shuffle.setIsOn(true);
        const Outcome<void> first = awaitTask(f.shuffle.shuffle(true), 60000);
        QVERIFY2(first.finished && !first.error, qPrintable(first.errorText()));
        QVERIFY(QTest::qWaitFor([&] { return screenShowsPlacements(*server, f); }, 10000));
        const QMap<QString, Placement> before = f.placements();
        Platform::FakePowerEvents power;
        // From here on no shuffle is asked for by the test, so the new monitor's pick must come
        // from what start() set going. Starting after the first shuffle keeps that one out of it.
        f.shuffle.start(power, workspace);

        // QRect::right() is the last column inside, hence the added 1: for a monitor from 1600,
        // 800 wide, it gives 2399 and the screen becomes 2400 wide.
        QVERIFY(server->xrandr({u"--fb"_s, u"%1x%2"_s.arg(third.right() + 1).arg(third.height()), u"--output"_s,
                                server->monitorName(2), u"--mode"_s,
                                u"pelmora-%1x%2"_s.arg(third.width()).arg(third.height()), u"--pos"_s,
                                u"%1x0"_s.arg(third.left())}));
        QTRY_COMPARE(f.displays.all().size(), 3);
        QString added;
        for (const Pelmora::Display &display : f.displays.all())
            if (!before.contains(display.id))
                added = display.id;
        QVERIFY(!added.isEmpty());
        // The pick may have to be downloaded first, so this wait is longer than the one for
        // painting.
        QVERIFY(QTest::qWaitFor([&] { return f.placements().contains(added); }, 30000));
        const Placement placed = f.placements().value(added);
        QVERIFY2(ownedKeys.contains(keyOf(placed)), qPrintable(keyOf(placed)));
        QVERIFY(QTest::qWaitFor([&] { return showsPicture(server->grabRoot(), third, placed.path); }, 10000));
        // The two that were there keep what they show.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(f.placements().value(it.key()), *it);
    }

    // The Focus ends while its file is still coming: nothing is set, recorded or owed.
    void focusEndedWhileDownloadingLeavesEverything()
    {
        live.signIn();
        ShuffleFixture f;
        QVERIFY(awaitTask(f.shop->refresh()).finished);
        QVERIFY(f.shop->owned().contains(u"coast"_s));
        f.connect({A, B});
        f.place(A, u"meadow/clover"_s);
        Shuffle &shuffle = f.make();
        shuffle.setAnchor(earlier);
        const std::optional<Shuffle::Choice> choice = choiceOf(*f.shop, u"coast"_s, u"sea-glass"_s);
        QVERIFY(choice);
        // Automatic is what is asked for; the edition returned is the one whose file gets fetched,
        // and the fault below has to hit that file.
        const std::optional<Edition> edition = f.shop->isReady(Edition::automatic, choice->colourway, choice->pack);
        QVERIFY(edition);
        const WallpaperFile file = *f.shop->file(choice->colourway, choice->pack, *edition);
        // Two seconds of delay leave time to end the Focus while the file is still on its way.
        QVERIFY(live.server.addFault({{"match", file.id}, {"kind", "slow"}, {"delayMs", 2000}}));
        const QMap<QString, QUrl> pictures = f.workspace.pictures;
        const QMap<QString, Placement> placements = f.displays.file().placements;

        auto begin = std::make_shared<Outcome<void>>();
        // Spawned and not awaited, because endFocus has to be called while this is still running.
        Platform::spawn(detail::collect(shuffle.beginFocus(*choice, Edition::automatic), begin));
        // Waiting for the request makes sure that the download has really begun; ending earlier
        // would test another case.
        QVERIFY(QTest::qWaitFor([&] { return live.server.requestCount(u"/files/"_s + file.id) == 1; }, 30000));
        QVERIFY(!begin->finished);
        // The change is known as under way, though no record of a Focus exists until something has
        // been set.
        QVERIFY(shuffle.focusChange());
        QVERIFY(awaitTask(shuffle.endFocus()).finished);
        QVERIFY(QTest::qWaitFor([&] { return begin->finished; }, 30000));
        // A begin overtaken by the end finishes quietly, without an error.
        QVERIFY2(!begin->error, qPrintable(begin->errorText()));

        // The download itself ran to its end and stays; no display got it.
        QVERIFY(f.shop->downloaded().contains(file.id));
        // The begin has finished by now, so a set still to come from it can't slip past these
        // checks.
        QVERIFY(f.workspace.sets.isEmpty());
        QCOMPARE(f.workspace.pictures, pictures);
        f.displays.refresh();
        QCOMPARE(f.displays.file().placements, placements);
        QVERIFY(!shuffle.focus());
        QVERIFY(!shuffle.focusChange());
        QVERIFY(!f.defaults.contains(Shuffle::focusWallpaperKey));
        QVERIFY(shuffle.pending().isEmpty());
        // With no Focus recorded there are no debts, so the key isn't written, not even with an
        // empty map.
        QVERIFY(!f.defaults.contains(Shuffle::focusRestoresKey));
        QCOMPARE(shuffle.anchor(), earlier);
        // The file's pin and the busy counts must be given back on this early way out too. A count
        // left above zero would make later work treat the display as busy.
        QVERIFY(!f.shop->isPinned(Shop::fileURL(file).toLocalFile()));
        QCOMPARE(f.shop->busyCount(A), 0);
        QCOMPARE(f.shop->busyCount(B), 0);
    }
};

PELMORA_TEST_MAIN_CORE(ShuffleLiveTest)
#include "tst_ShuffleLive.moc"
