// The pack page's rules: the phase of the hour, where the arrangement puts each display,
// the target, the preview and its captions, the editions on offer, the grid's cells, the
// options menu, and what a set does when it succeeds and when it fails.
#include "Pelmora/shop/ShopLiveSupport.h"
#include "Pelmora/shop/ShopTestSupport.h"
#include "Pelmora/views/ArtCache.h"
#include "Pelmora/views/packs/DeskView.h"
#include "Platform/Files.h"
#include "support/ClientTestSupport.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QTimeZone>

using namespace Qt::StringLiterals;


namespace {

// Placements, pictures and releases are keyed by these identifiers. fixture() puts A first as the
// primary screen and B second, so index 0 of the display list and of the tiles is A and index 1 is
// B.
const QString A = u"AAAAAAAA-0000-0000-0000-000000000001"_s;
const QString B = u"BBBBBBBB-0000-0000-0000-000000000002"_s;

// Each screen is 1920×1080 with its top at 0, so x = 1920 places the second one flush against the
// right edge of the first.
Platform::Screen screen(const QString &id, const QString &name, int x, bool primary)
{
    Platform::Screen s;
    s.displayUUID = id;
    s.name = name;
    s.frame = QRect(x, 0, 1920, 1080);
    s.isPrimary = primary;
    return s;
}

// Builds a display directly for the layout tests, which need no workspace; the identifier doubles
// as the name.
Pelmora::Display display(const QString &id, QRectF frame)
{
    Pelmora::Display d;
    d.id = id;
    d.name = id;
    d.frame = frame;
    return d;
}

// Collects what the page sends out and supplies the appearance it asks for. The callbacks hold it
// by reference, so it has to outlive the page: declare it before the page, as locals are destroyed
// in reverse order.
struct Recorder {
    QList<CorvelKit::FeedbackEvent> sounds;
    QList<QUrl> opened;
    bool dark = false;
};

// The page's ways out, replaced by lambdas. Sounds and opened addresses are appended in call
// order, and opening reports success. The appearance is read from the recorder at each call, while
// the clock stands still at 09:30, which falls in the morning phase.
DeskViewModel::Services services(Recorder &r)
{
    return {[&r](CorvelKit::FeedbackEvent e) { r.sounds.append(e); },
            [&r](const QUrl &url) {
                r.opened.append(url);
                return true;
            },
            [&r] { return r.dark; }, [] { return QDateTime(QDate(2025, 3, 1), QTime(9, 30)); }};
}

// Adds a light picture to the thumbnails only and a dark one to the desktop art only, with
// different endings. The file name in a result therefore tells both which appearance and which of
// the two maps it came from. Upper-casing makes the name differ from the slug, so a caption that
// used the slug by mistake would fail.
Colourway art(const QString &slug, bool phases)
{
    Colourway c = colourway(slug, phases);
    c.name = slug.toUpper();
    c.thumbnails.insert(Appearance::light, u"https://shop.example/art/"_s + slug + u"-l.png"_s);
    c.desktop.insert(Appearance::dark, u"https://shop.example/art/"_s + slug + u"-d.png"_s);
    return c;
}

// "mine" (owned: "a" has light and dark files, "b" only dark), "other" (in the shop).
void stock(Shop &shop)
{
    Pack mine = pack(u"mine"_s, true, false, {});
    mine.name = u"Mine"_s;
    mine.colourways = {art(u"a"_s, false), art(u"b"_s, true)};
    Pack other = pack(u"other"_s, true, false, {});
    other.name = u"Other"_s;
    other.line = u"A tag line"_s;
    other.price = u"$4"_s;
    // Resolved against the service's own base address, because the page opens shop pages on that
    // host only; titlesSwitcherAndBuy swaps in another host to check this.
    other.url = QUrl(APIClient::defaultBase().resolved(QUrl(u"/packs/other"_s)));
    other.colourways = {art(u"x"_s, false), art(u"y"_s, true)};
    // The order matters: tests reach "mine" as packs[0] and "other" as packs[1].
    shop.setPacks({mine, other});
    // The new variable hides the function of the same name already within its own initializer, so
    // the call needs the leading colons.
    OwnedPack owned = ::owned(u"mine"_s);
    // These file identifiers are what the tests hand to setDownloaded: f_1 and f_2 are the light
    // and dark files of "a", f_3 is the dark file of "b".
    owned.files[u"a"_s].insert(Edition::light, wallpaper(u"f_1"_s, u"mine"_s, u"a"_s, Edition::light));
    owned.files[u"a"_s].insert(Edition::dark, wallpaper(u"f_2"_s, u"mine"_s, u"a"_s, Edition::dark));
    owned.files[u"b"_s].insert(Edition::dark, wallpaper(u"f_3"_s, u"mine"_s, u"b"_s, Edition::dark));
    shop.setOwned({{u"mine"_s, owned}});
    shop.setBought({{u"mine"_s, owned}});
    // The art of "y" covers day but not night, which gives the tests a phase with art and one
    // without. The page's starting phase, morning, is in neither entry and so has no label.
    shop.setPhases({{u"day"_s, u"Day"_s}, {u"night"_s, u"Night"_s}});
}

// Flattens a list of rows to one field each. Dividers become a dash, so a comparison also checks
// where they stand.
QStringList texts(const QVariantList &items, const QString &field = u"text"_s)
{
    QStringList out;
    for (const QVariant &item : items) {
        const QVariantMap map = item.toMap();
        out.append(map.value(u"kind"_s) == u"divider"_s ? u"—"_s : map.value(field).toString());
    }
    return out;
}

// Takes the flags of real items only. Headings and dividers are skipped, so this list can be
// shorter than that of texts(): the archive menu in optionsMenu has ten rows but seven flags,
// having one heading and two dividers.
QList<bool> enabled(const QVariantList &items)
{
    QList<bool> out;
    for (const QVariant &item : items) {
        const QVariantMap map = item.toMap();
        if (map.value(u"kind"_s) == u"item"_s)
            out.append(map.value(u"enabled"_s).toBool());
    }
    return out;
}

// Lets a braced list stand inside QCOMPARE. The preprocessor splits macro arguments at commas
// between bare braces, but not at those within a call's parentheses.
QList<Edition> editions(std::initializer_list<Edition> list)
{
    return QList<Edition>(list);
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot ending in _data supplies the
// rows for the slot it is named after. Apart from the live server and the settings directory, the
// page tests share nothing: each builds its own shop, displays and favourites, and a failed test
// leaves no state in the next one's fixture.
class DeskViewTest : public QObject
{
    Q_OBJECT

    LiveShop live;
    // Holds one settings file for each fixture, plus the one for liveSets, and is deleted along
    // with the test object.
    QTemporaryDir settings;

    // The store with its favourites, each test's own.
    struct Fixture : ShopFixture {
        // Members are built in the order they are declared, not in the order of this list.
        // defaults has to stay declared above favouriteList, which is constructed from it.
        explicit Fixture(const QString &path) : defaults(path), favouriteList(defaults) {}
        Platform::UserDefaults defaults;
        Favourites favouriteList;
        Favourites &favourites() { return favouriteList; }
    };

    // Builds a stocked shop with one or two screens. Keep the returned pointer in a local declared
    // before the page, so that the page is destroyed before the shop, displays and favourites it
    // was given.
    std::unique_ptr<Fixture> fixture(int screens = 2)
    {
        // The counter runs on across tests and data rows, giving 1.json, 2.json and so on, so no
        // fixture reads favourites saved by an earlier one.
        static int count = 0;
        auto f = std::make_unique<Fixture>(settings.filePath(QString::number(++count) + u".json"_s));
        // The first display is the main one.
        f->workspace.screenList = {screen(A, u"Studio Display (1)"_s, 0, true)};
        if (screens > 1)
            f->workspace.screenList.append(screen(B, u"Side (2) Screen"_s, 1920, false));
        // Changing screenList alone does not update the display list; refresh() has to follow each
        // change.
        f->displays.refresh();
        stock(*f->shop);
        return f;
    }

    // Puts a picture on one display through the same call that records placements, and waits for
    // it. It is true only if the task delivered a value and that value names exactly this display;
    // the first check guards the dereference in the second.
    static bool show(Fixture &f, const QString &id, const QString &pack, const QString &colourway,
                     const QString &edition)
    {
        Placement p;
        p.pack = pack;
        p.colourway = colourway;
        p.edition = edition;
        // Joins the parts without separators, for example minebdark.heic. The helper writes no
        // file at this path.
        p.path = u"/tmp/pelmora-test/"_s + pack + colourway + edition + u".heic"_s;
        p.setAt = 1;
        const auto set = awaitTask(f.displays.setWallpaper(QUrl::fromLocalFile(p.path), {id}, p));
        return set.value && *set.value == QStringList{id};
    }

    // Stored here and checked in liveSets. A failed check inside initTestCase would make Qt Test
    // skip the whole class, while this way the tests that need no server still run.
    bool liveStarted = false;

private slots:
    // Before anything reads the web service's address.
    void initTestCase() { liveStarted = live.start(); }
    void cleanupTestCase() { live.stop(); }

    void phaseOfTheHour_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("phase");
        // Each phase is given by its first and its last minute, so a limit moved by one hour fails
        // at least one row. Night wraps around midnight and therefore has two pairs, from 0:00 to
        // 4:59 and from 21:00 to 23:59.
        const QList<std::tuple<int, int, QString>> rows{
            {0, 0, u"night"_s},      {4, 59, u"night"_s},       {5, 0, u"blue-hour"_s},   {5, 59, u"blue-hour"_s},
            {6, 0, u"sunrise"_s},    {7, 59, u"sunrise"_s},     {8, 0, u"morning"_s},     {10, 59, u"morning"_s},
            {11, 0, u"midday"_s},    {13, 59, u"midday"_s},     {14, 0, u"afternoon"_s},  {16, 59, u"afternoon"_s},
            {17, 0, u"golden-hour"_s}, {18, 59, u"golden-hour"_s}, {19, 0, u"dusk"_s},    {20, 59, u"dusk"_s},
            {21, 0, u"night"_s},     {23, 59, u"night"_s}};
        for (const auto &[hour, minute, phase] : rows)
            QTest::addRow("%02d:%02d", hour, minute) << hour << minute << phase;
    }

    void phaseOfTheHour()
    {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, phase);
        QCOMPARE(currentPhaseID(QDateTime(QDate(2025, 6, 1), QTime(hour, minute))), phase);
        // QTime cannot hold hour 24, so the value goes straight to the hour function. Past the
        // last start, at 21, it stays night.
        QCOMPARE(phaseIDForHour(24), u"night"_s);
    }

    void phaseFollowsTheTimeZone()
    {
        // One instant, two clocks: 12:00 UTC is 21:00 in Tokyo, the first minute of night. The
        // phase has to come from the local time the date carries and not from the instant itself.
        const QDateTime instant(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(currentPhaseID(instant), u"midday"_s);
        QCOMPARE(currentPhaseID(instant.toTimeZone(QTimeZone(u"Asia/Tokyo"_s.toUtf8()))), u"night"_s);
    }

    void arrangement_data()
    {
        QTest::addColumn<QList<Pelmora::Display>>("displays");
        // The expected frames, including the captions; an empty list means that the row checks
        // only gaps and bounds. For the single 1600×1000 display the scale is the smaller of 1000
        // / 1600 = 0.625 and 400 / 1000 = 0.4. That makes the picture 640×400, the frame 434 high
        // with its captions, and the left edge (1000 − 640) / 2 = 180.
        QTest::addColumn<QList<QRectF>>("frames");
        // For each tile, the number of gaps that lie to the left of it.
        QTest::addColumn<QList<int>>("gaps");
        // In a 1000×434 area with 34 points of captions: 400 points of height for the pictures.
        QTest::newRow("one display fills the height") << QList<Pelmora::Display>{display(A, QRectF(0, 0, 1600, 1000))}
                                                      << QList<QRectF>{QRectF(180, 0, 640, 434)} << QList<int>{0};
        // Height is the limit here: 400 / 1000 = 0.4 is less than (1000 − 18) / 2000 = 0.491.
        QTest::newRow("side by side, 18 points apart")
            << QList<Pelmora::Display>{display(A, QRectF(0, 0, 1000, 1000)), display(B, QRectF(1000, 0, 1000, 1000))}
            << QList<QRectF>() << QList<int>{0, 1};
        // Together the displays are 1000×1000, so the scale is 0.4, each picture is 400×200 and
        // the left edge is (1000 − 400) / 2 = 300. Each frame includes its own 34 points of
        // captions, so the upper one reaches down to 234 although the lower one starts at 200.
        QTest::newRow("stacked, no gap")
            << QList<Pelmora::Display>{display(A, QRectF(0, 0, 1000, 500)), display(B, QRectF(0, 500, 1000, 500))}
            << QList<QRectF>{QRectF(300, 0, 400, 200 + 34), QRectF(300, 200, 400, 200 + 34)} << QList<int>{0, 0};
        // The count adds up along the row: the third tile has two gaps before it.
        QTest::newRow("three in a row")
            << QList<Pelmora::Display>{display(A, QRectF(0, 0, 100, 100)), display(B, QRectF(100, 0, 100, 100)),
                              display(u"C"_s, QRectF(200, 0, 100, 100))}
            << QList<QRectF>() << QList<int>{0, 1, 2};
        // The second display starts at 99, inside the first, which ends at 100, so no gap is
        // counted. Starting exactly at the edge, as in the side-by-side row, does count one.
        QTest::newRow("overlapping by a point, no gap")
            << QList<Pelmora::Display>{display(A, QRectF(0, 0, 100, 100)), display(B, QRectF(99, 0, 100, 100))}
            << QList<QRectF>() << QList<int>{0, 0};
        // No displays must give no tiles; the checks on the common bounds are then skipped.
        QTest::newRow("no displays") << QList<Pelmora::Display>() << QList<QRectF>() << QList<int>();
    }

    void arrangement()
    {
        QFETCH(QList<Pelmora::Display>, displays);
        QFETCH(QList<QRectF>, frames);
        QFETCH(QList<int>, gaps);
        const auto tiles = DisplayArrangement::layout(displays, QSizeF(1000, 434), 34);
        // Checked first because QCOMPARE leaves the function on failure, which keeps the indexing
        // below within range.
        QCOMPARE(tiles.size(), displays.size());
        QList<int> counted;
        for (const auto &tile : tiles)
            counted.append(tile.gaps);
        QCOMPARE(counted, gaps);
        for (qsizetype i = 0; i < frames.size(); ++i)
            QCOMPARE(tiles[i].frame, frames[i]);
        // Everything lies within the area, centred across it.
        if (!tiles.isEmpty()) {
            QRectF all;
            for (const auto &tile : tiles)
                all = all.isNull() ? tile.frame : all.united(tile.frame);
            // The small tolerance absorbs floating-point rounding from the scaling.
            QVERIFY(all.left() >= -0.001 && all.right() <= 1000.001 && all.bottom() <= 434.001);
            // Left and right edges add up to the area's width exactly when the group is centred,
            // as in 180 + 820 = 1000.
            QCOMPARE(qRound(all.left() + all.right()), 1000);
        }
    }

    void sideBySideKeepsItsGap()
    {
        // The area is chosen so that width and height give the same scale. The row then fills it
        // exactly, 500 + 18 + 500 = 1018, and no centring offset enters the expected frames.
        const auto tiles = DisplayArrangement::layout(
            {display(A, QRectF(0, 0, 1000, 1000)), display(B, QRectF(1000, 0, 1000, 1000))}, QSizeF(1018, 534), 34);
        // (1018 − 18) / 2000 = 0.5 and (534 − 34) / 1000 = 0.5.
        QCOMPARE(tiles[0].frame, QRectF(0, 0, 500, 534));
        QCOMPARE(tiles[1].frame, QRectF(518, 0, 500, 534));
    }

    void setTitles_data()
    {
        // Only a number in parentheses at the very end is dropped, together with a space before
        // it. The same form in the middle of a name is part of the name and stays.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << u"Studio"_s << u"Set on Studio"_s;
        QTest::newRow("numbered") << u"Studio Display (1)"_s << u"Set on Studio Display"_s;
        QTest::newRow("no space before") << u"Studio(2)"_s << u"Set on Studio"_s;
        QTest::newRow("parentheses inside") << u"Side (2) Screen"_s << u"Set on Side (2) Screen"_s;
    }

    void setTitles()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(DeskViewModel::setOnTitle(name), title);
        // Without a display name the title falls back to a general word.
        QCOMPARE(DeskViewModel::setOnTitle(std::nullopt), u"Set on Display"_s);
    }

    void targetAndCaptions()
    {
        auto f = fixture();
        // B has to show the pack before the page opens, so that its caption and the edition taken
        // on selecting it come from a recorded placement.
        QVERIFY(show(*f, B, u"mine"_s, u"b"_s, u"dark"_s));
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"mine"_s);
        // Setting the slug alone chooses no target; appear() does, and it takes the main display.
        QCOMPARE(page.target(), std::nullopt);
        page.appear();
        QCOMPARE(page.target(), std::optional(A));
        // A shows nothing of this pack, so there is no edition to take over and the page starts
        // with automatic.
        QCOMPARE(page.edition(), Edition::automatic);
        // Without a preview, the caption joins the names of the pack and the colourway the display
        // shows. A display with no placement has none.
        QCOMPARE(page.caption(f->displays.all()[1]), std::optional(u"Mine, B"_s));
        QCOMPARE(page.caption(f->displays.all()[0]), std::nullopt);
        QCOMPARE(page.setTitle(), u"Set on Studio Display"_s);
        QVERIFY(page.setsWithMenu());

        // Clicking the tile that shows this pack takes its edition.
        page.select(B);
        QCOMPARE(page.edition(), Edition::dark);
        QCOMPARE(page.setTitle(), u"Set on Side (2) Screen"_s);

        // "a" has a dark file too, so the edition taken from B stays valid and the preview caption
        // replaces the placement's on B, the target.
        page.choose(u"a"_s);
        QCOMPARE(page.caption(f->displays.all()[1]), std::optional(u"Previewing A"_s));
        // A new target while previewing keeps the edition and moves "Previewing".
        page.select(A);
        QCOMPARE(page.edition(), Edition::dark);
        QCOMPARE(page.caption(f->displays.all()[0]), std::optional(u"Previewing A"_s));
        QCOMPARE(page.caption(f->displays.all()[1]), std::optional(u"Mine, B"_s));

        const QVariantList tiles = page.tiles();
        QCOMPARE(tiles.size(), 2);
        QVERIFY(tiles[0].toMap().value(u"isTarget"_s).toBool());
        QVERIFY(tiles[0].toMap().value(u"isPreviewing"_s).toBool());
        // The target's tile shows the art of the previewed colourway in the edition carried along
        // from B, which is why it ends in -d.
        QCOMPARE(tiles[0].toMap().value(u"image"_s).toUrl(), QUrl(u"https://shop.example/art/a-d.png"_s));
        QVERIFY(!tiles[1].toMap().value(u"isPreviewing"_s).toBool());
        QVERIFY(!tiles[1].toMap().value(u"isTarget"_s).toBool());

        // Esc leaves the preview and takes the edition the target shows, when it shows this pack.
        page.select(B);
        // Moves the edition away from the dark one that B shows; otherwise the return to dark
        // after exitCommand() would prove nothing.
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light));
        page.exitCommand();
        QVERIFY(!page.preview());
        QCOMPARE(page.edition(), Edition::dark);
        QCOMPARE(page.caption(f->displays.all()[1]), std::optional(u"Mine, B"_s));
    }

    // The user sets another picture with the desktop's own tool, which tells no one; the
    // helper notices and records the release, and the open page follows that record.
    void anOpenPageSeesARelease()
    {
        auto f = fixture();
        QVERIFY(show(*f, B, u"mine"_s, u"b"_s, u"dark"_s));
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"mine"_s);
        page.appear();
        // Asks the page anew at each call, as the waiting macro below needs. value(1) yields an
        // empty value if the tile is absent, where indexing would be out of range.
        const auto captionOfB = [&] { return page.tiles().value(1).toMap().value(u"caption"_s).toString(); };
        QCOMPARE(captionOfB(), u"Mine, B"_s);

        const QUrl chosen = QUrl::fromLocalFile(u"/tmp/pelmora-test/chosen-elsewhere.jpg"_s);
        // Changes the workspace behind the displays object's back. The recorded placement still
        // stands, and so does the caption.
        f->workspace.pictures.insert(B, chosen);
        QCOMPARE(captionOfB(), u"Mine, B"_s); // nothing announced it
        ReleasedFile released;
        // A release names the display along with the setAt of its recorded placement, here the 1
        // written by show().
        released.released.insert(B, f->displays.file().placements.value(B).setAt);
        const QString releasedPath = releasedURL(f->displays.appID()).toLocalFile();
        // An atomic write replaces the file in one step, so a page watching it cannot read half a
        // record.
        QVERIFY(Platform::Files::writeAtomically(releasedPath, released.encode()));

        // The spy has to exist before the event loop runs again, or the announcement would go
        // uncounted.
        QSignalSpy changed(&page, &DeskViewModel::changed);
        // Runs the event loop until the caption is empty and goes on at once when it is; 20
        // seconds is only the upper limit.
        QTRY_COMPARE_WITH_TIMEOUT(captionOfB(), QString(), 20000);
        QVERIFY(changed.count() >= 1);
        // Once released, the tile shows the picture the workspace reports instead of the pack's
        // art.
        QCOMPARE(page.tiles().value(1).toMap().value(u"image"_s).toUrl(), chosen);
        QVERIFY(f->displays.releasedByHelper(B));
        // The path derives from the app's identifier and not from the settings directory, so the
        // record is removed here.
        QVERIFY(QFile::remove(releasedPath));
    }

    // With a single display there is nothing to choose between: the tile is not marked as the
    // target and there is no menu of displays, yet the preview is still shown.
    void oneDisplayHasNoRing()
    {
        auto f = fixture(1);
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        page.appear();
        page.choose(u"x"_s);
        const QVariantMap tile = page.tiles().value(0).toMap();
        QVERIFY(!tile.value(u"isTarget"_s).toBool());
        QVERIFY(tile.value(u"isPreviewing"_s).toBool());
        QVERIFY(!page.setsWithMenu());
    }

    void anUnpluggedTargetFallsBackToTheMain()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"mine"_s);
        page.appear();
        page.select(B);
        // fixture() appended B last, so this unplugs the current target.
        f->workspace.screenList.removeLast();
        f->displays.refresh();
        // targetDisplay() gives the display actually in use, while target() keeps the user's
        // choice. Because the choice is not overwritten, B becomes the target again as soon as it
        // is plugged back in.
        QCOMPARE(page.targetDisplay()->id, A);
        QCOMPARE(page.target(), std::optional(B));
        f->workspace.screenList.append(screen(B, u"Side (2) Screen"_s, 1920, false));
        f->displays.refresh();
        QCOMPARE(page.targetDisplay()->id, B);
    }

    void previewArt_data()
    {
        QTest::addColumn<int>("edition");
        // The system's appearance, which decides the result for automatic only. The light and dark
        // rows set it to the opposite of their edition to show that it is ignored there.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("expected");
        QTest::newRow("automatic light") << int(Edition::automatic) << false << u"day"_s << u"y-l.png"_s;
        QTest::newRow("automatic dark") << int(Edition::automatic) << true << u"day"_s << u"y-d.png"_s;
        QTest::newRow("light") << int(Edition::light) << true << u"day"_s << u"y-l.png"_s;
        QTest::newRow("dark") << int(Edition::dark) << false << u"day"_s << u"y-d.png"_s;
        QTest::newRow("time of day, its phase") << int(Edition::timeOfDay) << false << u"day"_s << u"day.png"_s;
        // With no night art for "y" the dark desktop picture is used, even though the system's
        // appearance is light in this row.
        QTest::newRow("time of day, no art for the phase") << int(Edition::timeOfDay) << false << u"night"_s
                                                           << u"y-d.png"_s;
    }

    void previewArt()
    {
        QFETCH(int, edition);
        QFETCH(bool, dark);
        QFETCH(QString, phase);
        QFETCH(QString, expected);
        auto f = fixture();
        Recorder r;
        r.dark = dark;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        page.appear();
        // Opening the page previews nothing, so there is no preview art until a colourway is
        // chosen.
        QVERIFY(!page.previewArt());
        page.choose(u"y"_s);
        // chooseEdition takes the page's own enumeration as an integer, so the edition is mapped
        // through choiceOf and not cast directly.
        page.chooseEdition(int(DeskViewModel::choiceOf(Edition(edition))));
        page.setPhase(phase);
        QVERIFY(page.previewArt());
        QVERIFY2(page.previewArt()->toString().endsWith(expected), qPrintable(page.previewArt()->toString()));
        QCOMPARE(page.showsPhaseStrip(), Edition(edition) == Edition::timeOfDay);
    }

    void catalogueArtIsFetchedOnly()
    {
        auto f = fixture();
        // Works on a copy of the list; the shop sees the changes only once setPacks hands it back.
        QList<Pack> packs = f->shop->packs();
        Colourway &x = packs[1].colourways[0];
        // Art addresses from the catalogue must use https and name a host. A local file, plain
        // http and https without a host each give an empty address, so nothing is loaded from
        // them.
        x.thumbnails.insert(Appearance::light, u"file:///etc/hostname"_s);
        x.desktop.insert(Appearance::dark, u"http://shop.example/art/x-d.png"_s);
        f->shop->setPacks(packs);
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        page.choose(u"x"_s);
        QCOMPARE(page.cells().value(0).toMap().value(u"thumbnail"_s).toUrl(), QUrl());
        page.chooseEdition(int(DeskViewModel::EditionChoice::Dark));
        QVERIFY(!page.previewArt());
        QCOMPARE(catalogueArt(u"https://shop.example/a.png"_s), QUrl(u"https://shop.example/a.png"_s));
        QCOMPARE(catalogueArt(u"https:///a.png"_s), QUrl());
    }

    void phaseStrip()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        // Built at 09:30.
        QCOMPARE(page.phase(), u"morning"_s);
        // The phase comes from the clock, but labels come from the shop's list, which holds only
        // day and night.
        QCOMPARE(page.phaseLabel(), QString());
        page.choose(u"y"_s);
        // Chips are offered only for phases the colourway has art for, so "y" gets day and not
        // night.
        QCOMPARE(texts(page.phaseChips(), u"id"_s), QStringList{u"day"_s});
        QVERIFY(!page.phaseChips()[0].toMap().value(u"isSelected"_s).toBool());
        page.setPhase(u"night"_s);
        QCOMPARE(page.phaseLabel(), u"Night"_s); // no art for it: no chip is chosen, the label still shows
        page.setPhase(u"day"_s);
        QVERIFY(page.phaseChips()[0].toMap().value(u"isSelected"_s).toBool());
        // Without phase art the strip stays away even in time of day.
        page.choose(u"x"_s);
        QVERIFY(page.phaseChips().isEmpty());
        QVERIFY(!page.showsPhaseStrip());
    }

    void editionChoices()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));

        page.setSlug(u"other"_s);
        page.appear();
        // Nothing previewed, nothing of this pack shown: the first colourway, without phase art.
        QCOMPARE(page.editionChoices(), editions({Edition::automatic, Edition::light, Edition::dark}));
        // "y" has phase art, which adds time of day to the three editions above.
        page.choose(u"y"_s);
        QCOMPARE(page.editionChoices(), QList<Edition>(allEditions.begin(), allEditions.end()));
        page.chooseEdition(int(DeskViewModel::EditionChoice::TimeOfDay));
        // Choosing one without phase art while in time of day falls back to the first on offer.
        page.choose(u"x"_s);
        QCOMPARE(page.edition(), Edition::automatic);

        page.setSlug(u"mine"_s);
        page.appear();
        page.choose(u"a"_s);
        // For an owned pack the editions on offer follow its files: "a" has light and dark, so the
        // automatic edition kept from "other" gives way to light, the first on offer.
        QCOMPARE(page.editionChoices(), editions({Edition::light, Edition::dark}));
        QCOMPARE(page.edition(), Edition::light); // automatic is not on offer
        page.chooseEdition(int(DeskViewModel::EditionChoice::Dark));
        page.choose(u"b"_s);
        QCOMPARE(page.editionChoices(), editions({Edition::dark}));
        QCOMPARE(page.edition(), Edition::dark);
        QVERIFY(!page.isUnavailable());
        QVERIFY(page.canSet());
        // chooseEdition accepts an edition that is not on offer. The page then reports it as
        // unavailable and refuses to set it, instead of quietly changing the choice.
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light));
        QVERIFY(page.isUnavailable());
        QCOMPARE(page.setTitle(), u"Not Available Yet"_s);
        QVERIFY(!page.canSet());
    }

    void chooseEditionPreviewsWhatTheTargetShows()
    {
        auto f = fixture(1);
        // The only display, and so the target, already shows "a" in light; appear() takes that
        // edition over.
        QVERIFY(show(*f, A, u"mine"_s, u"a"_s, u"light"_s));
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"mine"_s);
        page.appear();
        QCOMPARE(page.edition(), Edition::light);
        // The choice equals what the display shows, so there is nothing to set.
        QVERIFY(!page.canSet());
        QVERIFY(!page.setsWithMenu());
        // Another edition previews the shown colourway in it.
        page.chooseEdition(int(DeskViewModel::EditionChoice::Dark));
        QVERIFY(page.preview());
        QCOMPARE(page.preview()->slug, u"a"_s);
        QVERIFY(page.canSet());
        // Back to what it shows: no preview.
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light));
        QVERIFY(!page.preview());
        // A colourway other than the shown one stays previewed whatever the edition.
        page.choose(u"b"_s);
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light));
        QVERIFY(page.preview());
    }

    void cells()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        page.appear();
        QVariantMap x = page.cells().value(0).toMap();
        // The mark for missing files applies to owned packs only; a pack merely on sale is not
        // reported as not downloaded.
        QCOMPARE(x.value(u"notDownloaded"_s).toBool(), false);
        QCOMPARE(x.value(u"isOwned"_s).toBool(), false);
        QCOMPARE(x.value(u"showsHeart"_s).toBool(), false);
        QCOMPARE(x.value(u"accessibleValue"_s).toString(), QString());
        QCOMPARE(x.value(u"thumbnail"_s).toUrl(), QUrl(u"https://shop.example/art/x-l.png"_s));

        page.setSlug(u"mine"_s);
        page.appear();
        QVariantMap a = page.cells().value(0).toMap();
        QCOMPARE(a.value(u"notDownloaded"_s).toBool(), true);
        QCOMPARE(a.value(u"accessibleValue"_s).toString(), u"Not downloaded"_s);
        QCOMPARE(a.value(u"showsHeart"_s).toBool(), false);
        // One edition present is enough.
        f->shop->setDownloaded({u"f_2"_s});
        // f_2 is the dark file of "a"; the light one is still missing.
        a = page.cells().value(0).toMap();
        QCOMPARE(a.value(u"notDownloaded"_s).toBool(), false);

        // The heart: on hover, or always for a favourite.
        QSignalSpy changed(&page, &DeskViewModel::changed);
        // The pointer can enter the new cell before the old one reports its leave. A leave
        // therefore clears the hover only if it names the cell that is hovered now; otherwise the
        // late one from "a" would hide the heart on "b".
        page.hoverEnter(u"a"_s);
        page.hoverEnter(u"b"_s);
        page.hoverLeave(u"a"_s); // late leave of the old cell
        QCOMPARE(page.hovered(), u"b"_s);
        QVERIFY(page.cells().value(1).toMap().value(u"showsHeart"_s).toBool());
        QVERIFY(!page.cells().value(0).toMap().value(u"showsHeart"_s).toBool());
        page.toggleFavourite(u"a"_s);
        // Favourites are stored as pack and colourway joined by a slash, so equal slugs in
        // different packs stay apart.
        QCOMPARE(f->favourites().keys(), QStringList{u"mine/a"_s});
        a = page.cells().value(0).toMap();
        QVERIFY(a.value(u"showsHeart"_s).toBool());
        QCOMPARE(a.value(u"favouriteText"_s).toString(), u"Remove from Favourites"_s);
        // Counted here, after the earlier hovers and the favourite, so that only the two leaves
        // below are measured: the first changes something, the second does not.
        const int before = int(changed.count());
        page.hoverLeave(u"b"_s);
        page.hoverLeave(u"b"_s); // no change, no announcement
        QCOMPARE(int(changed.count()), before + 1);

        // Selected by the whole colourway, not by its slug.
        page.choose(u"a"_s);
        QVERIFY(page.cells().value(0).toMap().value(u"isSelected"_s).toBool());
        // Only a thumbnail changes, while the slug stays "a". The preview still holds the
        // colourway as it was when chosen, so the two are no longer equal and the cell loses its
        // selection.
        Pack changedPack = *f->shop->pack(u"mine"_s);
        changedPack.colourways[0].thumbnails.insert(Appearance::light, u"https://shop.example/new.png"_s);
        QList<Pack> packs = f->shop->packs();
        packs[0] = changedPack;
        f->shop->setPacks(packs);
        QVERIFY(!page.cells().value(0).toMap().value(u"isSelected"_s).toBool());
    }

    void theGridsRowsChangeInPlace()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        KeyedRowsModel *model = page.cellModel();
        // Watches the model's signals for the rest of the test and fails it if they contradict the
        // model's rows.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        page.setSlug(u"mine"_s);
        QCOMPARE(model->rowCount(), 2);
        // Set up after the first setSlug, so the reset from filling the model is not counted.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
        page.hoverEnter(u"b"_s);
        QCOMPARE(resets.count(), 0);
        // Hovering touches one row only. A reset here would make a view rebuild all its cells; the
        // first argument of the signal is the changed row's index, 1 for "b".
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes[0][0].toModelIndex().row(), 1);
        // Looks the role number up by its name, so the test does not depend on how the roles are
        // numbered.
        const int showsHeart = model->roleNames().key("showsHeart");
        QCOMPARE(model->index(1).data(showsHeart).toBool(), true);
        page.setSlug(u"other"_s);
        // Another pack means another set of rows, and this is where a single reset is expected.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model->index(0).data(model->roleNames().key("slug")).toString(), u"x"_s);
    }

    void optionsMenu()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        // A pack that is not owned has nothing to download or remove.
        QCOMPARE(texts(page.options()), QStringList{u"View in Shop"_s});
        page.trigger(u"viewInShop"_s);
        QCOMPARE(r.opened, QList<QUrl>{f->shop->pack(u"other"_s)->url});
        page.openShopPage();
        QCOMPARE(r.opened.size(), 2);

        page.setSlug(u"mine"_s);
        QCOMPARE(texts(page.options()),
                 (QStringList{u"Download All"_s, u"—"_s, u"Remove Downloads"_s, u"—"_s, u"View in Shop"_s}));
        // Download All is enabled while a file is missing and Remove Downloads once one is
        // present. With one of the three files present both are, and with all three only the
        // removal is.
        QCOMPARE(enabled(page.options()), (QList<bool>{true, false, true}));
        f->shop->setDownloaded({u"f_1"_s});
        QCOMPARE(enabled(page.options()), (QList<bool>{true, true, true}));
        f->shop->setDownloaded({u"f_1"_s, u"f_2"_s, u"f_3"_s});
        QCOMPARE(enabled(page.options()), (QList<bool>{false, true, true}));

        // Without files: the Mac archive, the other devices' archives in their order.
        OwnedPack bare = ::owned(u"mine"_s);
        // The two Mac archives, first and last, must produce a single menu item. "watch" checks a
        // device without a display name of its own: its identifier appears in the title as it is.
        for (const auto &[id, device] : QList<std::pair<QString, QString>>{
                 {u"a_1"_s, u"mac"_s}, {u"a_2"_s, u"ipad"_s}, {u"a_3"_s, u"iphone-duo"_s}, {u"a_4"_s, u"watch"_s}, {u"a_5"_s, u"mac"_s}}) {
            Archive archive;
            archive.id = id;
            archive.pack = u"mine"_s;
            archive.device = device;
            archive.filename = id + u".zip"_s;
            bare.archives.append(archive);
        }
        f->shop->setOwned({{u"mine"_s, bare}});
        QCOMPARE(texts(page.options()),
                 (QStringList{u"Download All"_s, u"Save Mac Files to Downloads"_s, u"For other devices"_s,
                              u"Save iPad Files to Downloads"_s, u"Save iPhone Duo Files to Downloads"_s,
                              u"Save watch Files to Downloads"_s, u"—"_s, u"Remove Downloads"_s, u"—"_s,
                              u"View in Shop"_s}));
        // With archives but no settable files, Download All has nothing to fetch and is disabled,
        // while each archive can still be saved.
        QCOMPARE(enabled(page.options()), (QList<bool>{false, true, true, true, true, false, true}));
        QVERIFY(page.note().startsWith(u"These can't be set from the app yet."_s));
        QVERIFY(page.noteNamesMenu());
        // Takes out a_1 and a_5, the two Mac archives. What remains is for other devices only, so
        // the note changes and the Mac item disappears.
        bare.archives.removeFirst();
        bare.archives.removeLast();
        f->shop->setOwned({{u"mine"_s, bare}});
        QCOMPARE(page.note(), u"Being prepared. Check back soon."_s);
        QVERIFY(!texts(page.options()).contains(u"Save Mac Files to Downloads"_s));
    }

    void titlesSwitcherAndBuy()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"other"_s);
        QCOMPARE(page.title(), u"Other"_s);
        QCOMPARE(page.subtitle(), u"A tag line"_s);
        QCOMPARE(page.buyTitle(), u"Buy Other \u00b7 $4"_s);
        QCOMPARE(page.optionsTitle(), u"Other Options"_s);
        QCOMPARE(page.optionsHelp(), u"Downloads and more for Other"_s);
        // Only bought and free packs are listed; "other" is in neither.
        QCOMPARE(texts(page.switcher(), u"slug"_s), QStringList{u"mine"_s});
        QSignalSpy switched(&page, &DeskViewModel::switchRequested);
        // The request goes out as a signal; the test then sets the new slug itself, as the page's
        // owner would.
        page.switchTo(u"mine"_s);
        QCOMPARE(switched.count(), 1);
        page.setSlug(u"mine"_s);
        QCOMPARE(page.subtitle(), QString());
        // The pack now open is listed but cannot be chosen again.
        QCOMPARE(page.switcher().value(0).toMap().value(u"enabled"_s).toBool(), false);

        // Buy opens only a page of the shop's own host.
        QList<Pack> packs = f->shop->packs();
        // An address on another host must not reach the opener, even though it comes from the
        // catalogue.
        packs[1].url = QUrl(u"https://elsewhere.example/packs/other"_s);
        f->shop->setPacks(packs);
        page.setSlug(u"other"_s);
        r.opened.clear();
        page.openShopPage();
        QVERIFY(r.opened.isEmpty());
    }

    void aSlugWithoutAPackShowsNothing()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"gone"_s);
        page.appear();
        QVERIFY(!page.hasPack());
        QVERIFY(page.cells().isEmpty());
        QVERIFY(page.options().isEmpty());
        // Choosing a colourway without a pack has to do nothing, and the page must still work when
        // a valid slug follows.
        page.choose(u"a"_s);
        QVERIFY(!page.preview());
        page.setSlug(u"mine"_s);
        QVERIFY(page.hasPack());
    }

    void opensMarkSeenOnlyForOwnedPacks()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        // Opening a pack's page marks it as seen only if the pack is owned; "other" is merely on
        // sale and stays unmarked.
        page.setSlug(u"other"_s);
        page.appear();
        QVERIFY(!f->shop->seen().contains(u"other"_s));
        page.setSlug(u"mine"_s);
        page.appear();
        QVERIFY(f->shop->seen().contains(u"mine"_s));
    }

    void aFailedSetTellsWhy()
    {
        auto f = fixture();
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, f->favourites(), services(r));
        page.setSlug(u"mine"_s);
        page.appear();
        page.choose(u"b"_s);
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light)); // no such file
        // Takes the displays directly, so B is used although the target is A. The call does not
        // stop at canSet() being false: it runs, fails and reports why.
        page.set({B});
        QTRY_VERIFY_WITH_TIMEOUT(!page.isSetting(), 30000);
        // Comparing the whole list also shows that the error sound came exactly once, with no
        // success sound besides.
        QCOMPARE(r.sounds, QList<CorvelKit::FeedbackEvent>{CorvelKit::FeedbackEvent::Error});
        QVERIFY(f->shop->notice());
        QCOMPARE(f->shop->notice()->text, u"Couldn't set B. It isn't available to set yet."_s);
        QVERIFY(page.preview()); // kept, to try again
    }

    void liveSets()
    {
        QVERIFY(liveStarted);
        // Puts the shared server back to its starting state before a shop is made ready against
        // it.
        QVERIFY(live.reset());
        auto f = live.readyShop();
        QVERIFY(f);
        f->workspace.screenList = {screen(A, u"Left"_s, 0, true), screen(B, u"Right"_s, 1920, false)};
        f->displays.refresh();
        // This shop does not come from fixture(), so it gets its own favourites. defaults is
        // declared first because favourites is built from it and must go first.
        Platform::UserDefaults defaults(settings.filePath(u"live.json"_s));
        Favourites favourites(defaults);
        Recorder r;
        DeskViewModel page(*f->shop, f->displays, favourites, services(r));
        page.setSlug(u"coast"_s);
        page.appear();
        page.select(B);
        page.choose(u"sea-glass"_s);
        page.chooseEdition(int(DeskViewModel::EditionChoice::Dark));
        page.setOnTarget();
        // The work goes on in the event loop, which has not run since the call, so the busy state
        // can be checked here without a race.
        QVERIFY(page.isSetting());
        QCOMPARE(page.setTitle(), u"Setting\u2026"_s);
        QVERIFY(!page.canSet());
        // What the running set puts on the display was fixed when it started.
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light));
        QTRY_VERIFY_WITH_TIMEOUT(!page.isSetting(), 60000);
        QCOMPARE(r.sounds, QList<CorvelKit::FeedbackEvent>{CorvelKit::FeedbackEvent::Success});
        // Success ends the preview, whereas a failure keeps it.
        QVERIFY(!page.preview());
        const auto placement = f->displays.file().placements.value(B);
        QCOMPARE(placement.colourway, u"sea-glass"_s);
        // Dark, although light was chosen while the set was running.
        QCOMPARE(placement.edition, u"dark"_s);
        QVERIFY(placement.path.contains(u"/Wallpapers/coast/"_s));
        QCOMPARE(page.caption(f->displays.all()[1]), std::optional(u"Coast, Sea Glass"_s));


        // With the shop answering 500 for the download link: the failure's sentence, for a while.
        r.sounds.clear();
        // The fault applies to the download link alone, so the rest of the shop keeps answering
        // and the failure arises within the set.
        QVERIFY(live.server.addFault(statusFault(u"/api/app/v1/downloads"_s, 500, 5)));
        page.choose(u"driftwood"_s);
        page.chooseEdition(int(DeskViewModel::EditionChoice::Light));
        page.setOnAllDisplays();
        QTRY_VERIFY_WITH_TIMEOUT(!page.isSetting(), 60000);
        QCOMPARE(r.sounds, QList<CorvelKit::FeedbackEvent>{CorvelKit::FeedbackEvent::Error});
        QVERIFY(f->shop->notice());
        // Only the start of the sentence is fixed; the reason follows it, and the full text is
        // printed if the check fails.
        QVERIFY2(f->shop->notice()->text.startsWith(u"Couldn't set Driftwood. "_s), qPrintable(f->shop->notice()->text));
        QVERIFY(page.preview());
    }
};

// A class with Q_OBJECT in a source file needs its generated moc code included in that same file,
// after the class is complete.
PELMORA_TEST_MAIN_GUI(DeskViewTest)
#include "tst_DeskView.moc"
