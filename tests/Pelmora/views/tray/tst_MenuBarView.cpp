// The tray panel's view models over a store, displays and shuffle with stand-ins for
// the desktop and the keychain: what the panel says, shows and does.
#include "Pelmora/shop/Keychain.h"
#include "Pelmora/views/tray/MenuBarView.h"
#include "Platform/session/SecretService.h"
#include "support/TestEnvironment.h"

#include "Pelmora/desktop/ShuffleTestSupport.h"
#include "support/ClientTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Counts the recomputations of the up-next picks the panel asks for.
class CountingShuffle final : public Shuffle
{
public:
    using Shuffle::Shuffle;
    // Goes up for each virtual call, whether it comes from the panel or from Shuffle's own code. A
    // call made inside the base constructor would not count, since the override isn't active yet.
    int refreshes = 0;
    void refreshUpNext() override
    {
        ++refreshes;
        Shuffle::refreshUpNext();
    }
};

// The name is the slug in capitals, sea becoming SEA, so a title can't be mistaken for a slug.
// Only the morning phase has art and only the light look has a thumbnail, which the fallback cases
// depend on.
Colourway artColourway(const QString &slug)
{
    Colourway c;
    c.slug = slug;
    c.name = slug.toUpper();
    c.desktop.insert(Appearance::light, u"https://127.0.0.1/art/"_s + slug + u"-light.png"_s);
    c.desktop.insert(Appearance::dark, u"https://127.0.0.1/art/"_s + slug + u"-dark.png"_s);
    c.thumbnails.insert(Appearance::light, u"https://127.0.0.1/thumb/"_s + slug + u"-light.png"_s);
    c.phases.insert(u"morning"_s, u"https://127.0.0.1/art/"_s + slug + u"-morning.png"_s);
    return c;
}

// The name is the slug with a capital first letter, coast becoming Coast. The slug must not be
// empty, because its first character is read.
Pack artPack(const QString &slug, const QStringList &colourways)
{
    Pack p;
    p.slug = slug;
    p.name = slug.at(0).toUpper() + slug.mid(1);
    for (const QString &c : colourways)
        p.colourways.append(artColourway(c));
    return p;
}

// Reads one role of one row. An index or role that doesn't exist yields a default value instead of
// a crash, so a misspelt role shows up as a failed comparison.
QVariant row(ValueListModel *model, int index, const char *role)
{
    return model->rows().value(index).value(QString::fromLatin1(role));
}

} // namespace

class MenuBarViewTest : public QObject
{
    Q_OBJECT

    Platform::FakeSecretStore first;
    Platform::FakeSecretStore second;
    // Shared by all the cases and never set back, so they rely only on how far they advance it
    // themselves.
    Platform::ManualClock clock;

    // The panel's world: a store owning "coast" (sand, sea) and "meadow" (poppy), the
    // displays A and B, the shuffle and the panel's model.
    struct World {
        // Declared before the models so that it is destroyed after them: both keep working on the
        // shop, displays and shuffle it holds.
        std::unique_ptr<ShuffleFixture> f;
        std::unique_ptr<MenuBarModel> model;
        std::unique_ptr<ShuffleBlockModel> block;
        // Not owned. It points at the same object as f->shuffle and is valid only as long as that
        // one isn't replaced.
        CountingShuffle *shuffle = nullptr;
        QList<CorvelKit::FeedbackEvent> played;
        // One entry per preload request: the address, the size in pixels and whether the dark look
        // was asked for.
        QList<std::tuple<QUrl, int, bool>> preloaded;
        QString phase = u"morning"_s;
    };

    // Builds a fresh world in a fixed order: keychain and files first, then the fixture that reads
    // them, then the counting shuffle, and last the models that refer to it. The defaults give a
    // signed-in user with two displays, A being the main one.
    std::unique_ptr<World> world(bool signedIn = true, const QStringList &displays = {u"A"_s, u"B"_s})
    {
        if (signedIn)
            (void)Keychain::save(u"token"_s, Keychain::Item::sessionToken);
        else
            Keychain::remove(Keychain::Item::sessionToken);
        // Nothing of an earlier test's placements or downloads.
        QDir(Shop::supportDirectory().toLocalFile()).removeRecursively();
        // Has to happen before the fixture is built, or its displays could start with the
        // placements of an earlier case.
        QFile::remove(placementsURL(u"com.example.test"_s).toLocalFile());
        auto w = std::make_unique<World>();
        w->f = std::make_unique<ShuffleFixture>();
        ShuffleFixture &f = *w->f;
        // Takes the catalogue's packs and then the owned colourways, each written as
        // pack/colourway.
        f.own({artPack(u"coast"_s, {u"sand"_s, u"sea"_s}), artPack(u"meadow"_s, {u"poppy"_s})},
              {u"coast/sand"_s, u"coast/sea"_s, u"meadow/poppy"_s});
        f.connect(displays);
        // The fixture's own shuffle goes first, so that two of them never work on the same shop,
        // displays and defaults at once.
        f.shuffle.reset();
        auto shuffle = std::make_unique<CountingShuffle>(*f.shop, f.displays, f.favourites, f.defaults);
        // Taken before the move below, which leaves the local pointer null.
        w->shuffle = shuffle.get();
        f.shuffle = std::move(shuffle);
        // The actions keep this address. It stays good when the unique_ptr is returned, because
        // moving the pointer doesn't move the World.
        World *raw = w.get();
        MenuBarModel::Actions actions;
        actions.play = [raw](CorvelKit::FeedbackEvent event) { raw->played.append(event); };
        actions.phaseID = [raw] { return raw->phase; };
        // The coroutine never suspends, so the request is recorded by the time the call returns
        // and the captured pointer isn't read later.
        actions.preload = [raw](QUrl url, int pixels, bool dark) -> QCoro::Task<> {
            raw->preloaded.append({url, pixels, dark});
            co_return;
        };
        // Comes after the shuffle was swapped. A model built earlier would refer to the destroyed
        // one.
        w->model = std::make_unique<MenuBarModel>(*f.shop, f.account, f.displays, f.favourites, *f.shuffle,
                                                  std::move(actions));
        w->block = std::make_unique<ShuffleBlockModel>(*f.shuffle);
        return w;
    }

    static Shuffle::Choice choice(const World &w, const QString &key)
    {
        const QStringList parts = key.split(u'/');
        const Pack p = *w.f->shop->pack(parts[0]);
        for (const Colourway &c : p.colourways)
            if (c.slug == parts[1])
                return {p, c};
        return {};
    }

private slots:
    void initTestCase()
    {
        // The schedule line's times are read in C's style.
        QLocale::setDefault(QLocale::c());
        Keychain::setStores(&first, &second);
        Platform::Clock::setShared(&clock);
    }
    void cleanupTestCase()
    {
        // The clock and the stores are members of this object, so the shared pointers to them are
        // cleared before it goes.
        Platform::Clock::setShared(nullptr);
        Keychain::setStores(nullptr, nullptr);
    }

    // MARK: Status line and titles

    void statusLine_data()
    {
        QTest::addColumn<bool>("signedIn");
        // The state kind travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("shopState");
        QTest::addColumn<QStringList>("displays");
        QTest::addColumn<QString>("shown"); // the key placed on display A, or none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");

        const QStringList one{u"A"_s};
        const QStringList two{u"A"_s, u"B"_s};
        const int loading = int(Shop::StateKind::loading), ready = int(Shop::StateKind::ready),
                  failed = int(Shop::StateKind::failed);
        QTest::newRow("signed out") << false << ready << one << QString() << u"Your wallpaper"_s
                                    << u"Sign in to use your packs"_s;
        QTest::newRow("loading") << true << loading << one << QString() << u"Your wallpaper"_s
                                 << u"Loading your packs…"_s;
        QTest::newRow("ready, not ours") << true << ready << one << QString() << u"Your wallpaper"_s
                                         << u"Not from your packs"_s;
        // A failed shop gives the same line as a ready one; the error text does not appear in it.
        QTest::newRow("failed, not ours") << true << failed << one << QString() << u"Your wallpaper"_s
                                          << u"Not from your packs"_s;
        QTest::newRow("one display, ours") << true << ready << one << u"coast/sea"_s << u"SEA"_s << u"Coast"_s;
        // With more than one display the subtitle also names the target, so Coast becomes Coast ·
        // A. The signed-out row below gets the same suffix.
        QTest::newRow("two displays, ours") << true << ready << two << u"coast/sea"_s << u"SEA"_s << u"Coast · A"_s;
        QTest::newRow("two displays, signed out") << false << ready << two << QString() << u"Your wallpaper"_s
                                                  << u"Sign in to use your packs · A"_s;
    }
    void statusLine()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, shopState);
        QFETCH(QStringList, displays);
        QFETCH(QString, shown);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);

        auto w = world(signedIn, displays);
        if (!shown.isEmpty())
            w->f->place(u"A"_s, shown);
        const auto kind = Shop::StateKind(shopState);
        // A failed state has to carry a message, while the other kinds are built from the kind
        // alone. It is set after the placement, so it is the last thing the model hears about.
        w->f->shop->setState(kind == Shop::StateKind::failed ? Shop::State::failed(u"No"_s) : Shop::State{kind, {}});
        QCOMPARE(w->model->title(), title);
        QCOMPARE(w->model->subtitle(), subtitle);
        QCOMPARE(w->model->hasCurrent(), !shown.isEmpty());
    }

    void currentNeedsThePictureOwnedAndInTheCatalogue()
    {
        auto w = world();
        // The placement is recorded, but the display shows another picture, so the record alone
        // must not count as current.
        w->f->place(u"A"_s, u"coast/sea"_s, /*shown=*/false);
        QVERIFY(!w->model->hasCurrent());
        // Here the picture is showing, but coast has no colourway with this slug.
        w->f->place(u"A"_s, u"coast/gone"_s);
        QVERIFY(!w->model->hasCurrent());
        w->f->place(u"A"_s, u"coast/sea"_s);
        QVERIFY(w->model->hasCurrent());
        // The list holds the whole pack of the current colourway, sand and sea, and not just the
        // one showing.
        QCOMPARE(w->model->colourways()->count(), 2);
        // A catalogue update that drops the colourway ends it.
        QSignalSpy current(w->model.get(), &MenuBarModel::currentChanged);
        Pack coast = *w->f->shop->pack(u"coast"_s);
        // world() builds coast as sand, then sea, so this removes the one placed on A.
        coast.colourways.removeLast();
        w->f->shop->setPacks({coast, *w->f->shop->pack(u"meadow"_s)});
        QCOMPARE(current.count(), 1);
        QVERIFY(!w->model->hasCurrent());
        QCOMPARE(w->model->colourways()->count(), 0);
    }

    // MARK: Target display and tiles

    void tilesDimAllButTheTarget()
    {
        auto w = world();
        // Watches the model for the rest of the case and reports broken model rules, such as wrong
        // row ranges, as test failures.
        QAbstractItemModelTester tester(w->model->tiles());
        QCOMPARE(w->model->tiles()->count(), 2);
        // Nothing has been selected yet, so the target is the main display A and only B is dimmed.
        QCOMPARE(row(w->model->tiles(), 0, "tileOpacity").toDouble(), 1.0);
        QCOMPARE(row(w->model->tiles(), 1, "tileOpacity").toDouble(), MenuBarModel::dimmedOpacity);
        QCOMPARE(w->model->targetIndex(), 0);
        QVERIFY(!w->model->buttonsLead());
        QSignalSpy changed(w->model->tiles(), &QAbstractItemModel::dataChanged);
        QSignalSpy placed(w->model.get(), &MenuBarModel::captionPlaceChanged);
        w->model->selectTile(u"B"_s);
        QCOMPARE(w->model->targetDisplayID(), u"B"_s);
        // The caption goes over the last tile; Previous and Next take the leading side.
        QCOMPARE(w->model->targetIndex(), 1);
        QVERIFY(w->model->buttonsLead());
        // A single signal covers both the caption's new index and the switch of the buttons' side.
        QCOMPARE(placed.count(), 1);
        QCOMPARE(row(w->model->tiles(), 0, "tileOpacity").toDouble(), MenuBarModel::dimmedOpacity);
        QCOMPARE(row(w->model->tiles(), 1, "isTarget").toBool(), true);
        QCOMPARE(changed.count(), 2); // both rows in place, no reset

        // Unplugged, the main display stands in; back again, it is the target again.
        w->f->connect({u"A"_s});
        // The choice of B is kept while B is away, which is why connecting it again below makes it
        // the target without another selectTile.
        QCOMPARE(w->model->targetDisplayID(), u"A"_s);
        QCOMPARE(row(w->model->tiles(), 0, "tileOpacity").toDouble(), 1.0);
        // One tile: the caption as ever, the buttons trailing.
        QCOMPARE(w->model->targetIndex(), 0);
        QVERIFY(!w->model->buttonsLead());
        w->f->connect({u"A"_s, u"B"_s});
        QCOMPARE(w->model->targetDisplayID(), u"B"_s);
    }

    void tileURLs_data()
    {
        // Each row gives the picture expected on B's tile, although the edition is recorded on A.
        // As long as both displays share one pick, A's placement decides the edition for B as
        // well.
        QTest::addColumn<int>("peek");
        QTest::addColumn<bool>("different");
        QTest::addColumn<QString>("edition"); // what display A's placement records
        QTest::addColumn<QList<Edition>>("owned"); // editions of meadow/poppy
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("expected"); // the tile of display B

        const QList<Edition> all{Edition::automatic, Edition::timeOfDay, Edition::light, Edition::dark};
        const int next = int(MenuBarModel::Peek::Next);
        const QString art = u"https://127.0.0.1/art/poppy-"_s;
        // Without a peek the tile shows the display's own picture, whatever is up next.
        QTest::newRow("no peek") << int(MenuBarModel::Peek::None) << false << u"appearance"_s << all << false
                                 << u"morning"_s << u"file:///B"_s;
        QTest::newRow("automatic, light") << next << false << u"appearance"_s << all << false << u"morning"_s
                                          << art + u"light.png"_s;
        QTest::newRow("automatic, dark") << next << false << u"appearance"_s << all << true << u"morning"_s
                                         << art + u"dark.png"_s;
        QTest::newRow("time of day") << next << false << u"time-of-day"_s << all << false << u"morning"_s
                                     << art + u"morning.png"_s;
        // Poppy has no art for dusk. Although the panel is in the light look, the expected
        // fallback is the dark picture.
        QTest::newRow("time of day without the hour's art") << next << false << u"time-of-day"_s << all << false
                                                            << u"dusk"_s << art + u"dark.png"_s;
        QTest::newRow("dark, in the light look") << next << false << u"dark"_s << all << false << u"morning"_s
                                                 << art + u"dark.png"_s;
        // Time of day isn't owned here, so the first owned edition, light, is used. The dark look
        // doesn't matter, because a fixed edition ignores it.
        QTest::newRow("edition not owned: first owned") << next << false << u"time-of-day"_s
                                                        << QList<Edition>{Edition::light, Edition::dark} << true
                                                        << u"morning"_s << art + u"light.png"_s;
        // An unknown edition name counts as automatic, which follows the look and so gives the
        // dark picture.
        QTest::newRow("not an edition: automatic") << next << false << u"sepia"_s << all << true << u"morning"_s
                                                   << art + u"dark.png"_s;
        // Different picks per display read each display's own placement (B has none).
        QTest::newRow("different on each display") << next << true << u"light"_s << all << true << u"morning"_s
                                                    << art + u"dark.png"_s;
    }
    void tileURLs()
    {
        QFETCH(int, peek);
        QFETCH(bool, different);
        QFETCH(QString, edition);
        QFETCH(QList<Edition>, owned);
        QFETCH(bool, dark);
        QFETCH(QString, phase);
        QFETCH(QString, expected);

        auto w = world();
        // Can be set after the model was built, because the model asks for the phase through an
        // action that reads this field.
        w->phase = phase;
        w->f->setEditions(u"meadow/poppy"_s, owned);
        w->f->workspace.pictures[u"B"_s] = QUrl(u"file:///B"_s);
        w->f->place(u"A"_s, u"coast/sea"_s, true, edition);
        // With this on, B no longer borrows A's edition. In the last row A records light, but B
        // has no placement, so it falls to automatic and shows the dark art.
        w->f->shuffle->setDifferentOnEachDisplay(different);
        // Poppy is the only candidate that isn't showing.
        w->f->favourites.toggle(u"meadow"_s, u"poppy"_s);
        w->f->shuffle->setSource(Shuffle::Source::favourites);
        // Checks the setup first, so that a wrong pick isn't mistaken for a wrong address further
        // down.
        QCOMPARE(w->f->shuffle->upNext().value(u"B"_s).key(), u"meadow/poppy"_s);
        w->model->setDark(dark);
        if (peek == int(MenuBarModel::Peek::Next))
            w->model->hoverNext(true);
        QCOMPARE(row(w->model->tiles(), 1, "url").toUrl(), QUrl(expected));
    }

    // Art the catalogue names outside https is never shown or preloaded for Next: the tile
    // keeps the display's own picture.
    void nextUsesOnlyHttpsArt_data()
    {
        // The edition decides which art is looked up: the time of day reads the phases, the others
        // the desktop pictures. The rows therefore reach the check by different ways.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("edition");
        QTest::newRow("file, automatic") << u"file:///etc/passwd"_s << u"appearance"_s;
        QTest::newRow("file, time of day") << u"file:///etc/passwd"_s << u"time-of-day"_s;
        QTest::newRow("http") << u"http://127.0.0.1/art/poppy.png"_s << u"light"_s;
        // The scheme is right here but the host is empty, so a check of the scheme alone would let
        // it through.
        QTest::newRow("https without a host") << u"https:///art/poppy.png"_s << u"dark"_s;
    }
    void nextUsesOnlyHttpsArt()
    {
        QFETCH(QString, address);
        QFETCH(QString, edition);
        auto w = world();
        Pack meadow = artPack(u"meadow"_s, {u"poppy"_s});
        Colourway &poppy = meadow.colourways.first();
        // Both looks, and the morning phase below, get the bad address, so no fallback can find a
        // good one.
        for (Appearance appearance : {Appearance::light, Appearance::dark})
            poppy.desktop.insert(appearance, address);
        poppy.phases.insert(u"morning"_s, address);
        // Replaces the catalogue that world() set up; coast is repeated so that A still has a
        // colourway to show.
        w->f->own({artPack(u"coast"_s, {u"sand"_s, u"sea"_s}), meadow}, {u"coast/sand"_s, u"coast/sea"_s, u"meadow/poppy"_s});
        w->f->workspace.pictures[u"B"_s] = QUrl(u"file:///B"_s);
        w->f->place(u"A"_s, u"coast/sea"_s, true, edition);
        w->f->favourites.toggle(u"meadow"_s, u"poppy"_s);
        w->f->shuffle->setSource(Shuffle::Source::favourites);
        QCOMPARE(w->f->shuffle->upNext().value(u"B"_s).key(), u"meadow/poppy"_s);
        w->model->hoverNext(true);
        QCOMPARE(row(w->model->tiles(), 1, "url").toUrl(), QUrl(u"file:///B"_s));
        // The second display is B. No value means that there is nothing to show, and the tile then
        // falls back to its own picture.
        QCOMPARE(w->model->artURL(w->f->shuffle->upNext().value(u"B"_s), w->f->displays.all()[1]), std::nullopt);
        // The list reaches back to when the world was built, before the addresses were replaced,
        // so it may hold good ones. An empty list passes too.
        for (const auto &preloaded : std::as_const(w->preloaded))
            QVERIFY(std::get<0>(preloaded).scheme() == u"https"_s && !std::get<0>(preloaded).host().isEmpty());
    }

    void aWaitingPickShowsTheCatalogueAsItIsNow()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sea"_s);
        w->f->favourites.toggle(u"meadow"_s, u"poppy"_s);
        w->f->shuffle->setSource(Shuffle::Source::favourites);
        w->model->hoverNext(true);
        QCOMPARE(row(w->model->tiles(), 0, "url").toUrl(), QUrl(u"https://127.0.0.1/art/poppy-light.png"_s));
        // A refresh moves the art; the pick waiting under the same key shows the new place.
        Pack meadow = *w->f->shop->pack(u"meadow"_s);
        // Only the host differs from the address artColourway made, so the tile can pass only by
        // reading the new catalogue.
        meadow.colourways[0].desktop[Appearance::light] = u"https://127.0.0.2/art/poppy-light.png"_s;
        meadow.colourways[0].name = u"Red poppy"_s;
        w->f->shop->setPacks({*w->f->shop->pack(u"coast"_s), meadow});
        // There was no new hover and no refresh of the picks since the catalogue changed: the peek
        // under way has to update by itself.
        QCOMPARE(row(w->model->tiles(), 0, "url").toUrl(), QUrl(u"https://127.0.0.2/art/poppy-light.png"_s));
        QCOMPARE(w->model->title(), u"Red poppy"_s);
    }

    void previousPeekShowsWhatGoingBackRestores()
    {
        auto w = world();
        w->f->workspace.pictures[u"B"_s] = QUrl(u"file:///B"_s);
        // The picture was written straight into the fake workspace, so the displays have to read
        // it again.
        w->f->displays.refresh();
        // There is no history yet, so there is nothing to go back to.
        QVERIFY(!w->model->previousEnabled());
        Placement before;
        before.pack = u"meadow"_s;
        before.colourway = u"poppy"_s;
        before.edition = u"appearance"_s;
        before.path = u"/pictures/poppy.heic"_s;
        // History is a list of entries, each mapping display IDs to placements. This single entry
        // covers A only.
        w->f->shop->setHistory({{{u"A"_s, before}}});
        QVERIFY(w->model->previousEnabled());
        QCOMPARE(w->model->previousDetail(), u"POPPY, Meadow"_s);

        QSignalSpy titles(w->model.get(), &MenuBarModel::titlesChanged);
        w->model->hoverPrevious(true);
        QCOMPARE(titles.count(), 1);
        QCOMPARE(w->model->peekLabel(), u"Previous"_s);
        QCOMPARE(w->model->title(), u"POPPY"_s);
        QCOMPARE(w->model->subtitle(), u"Meadow"_s);
        // Previous shows the file recorded in the placement and not the catalogue's art address.
        QCOMPARE(row(w->model->tiles(), 0, "url").toUrl(), QUrl::fromLocalFile(u"/pictures/poppy.heic"_s));
        QCOMPARE(row(w->model->tiles(), 1, "url").toUrl(), QUrl(u"file:///B"_s)); // not in the entry

        // Leaving Next keeps the Previous peek; losing focus ends it.
        w->model->hoverNext(false);
        // Moving from one button to the other can deliver the enter of Previous before the leave
        // of Next, so a leave may end only its own peek.
        QCOMPARE(w->model->peek(), MenuBarModel::Peek::Previous);
        w->model->resignedKey();
        QCOMPARE(w->model->peek(), MenuBarModel::Peek::None);
        QCOMPARE(w->model->peekLabel(), QString());

        // A last entry without the target display: enabled, without detail or peek titles.
        w->f->shop->setHistory({{{u"B"_s, before}}});
        // The button depends on there being an entry at all; the detail and the titles need one
        // for the target display.
        QVERIFY(w->model->previousEnabled());
        QCOMPARE(w->model->previousDetail(), QString());
        w->model->hoverPrevious(true);
        QCOMPARE(w->model->peekLabel(), QString());
        QCOMPARE(w->model->title(), u"Your wallpaper"_s);

        // While one step back is still running, a second one must not start, even though history
        // has an entry.
        w->f->shop->setIsGoingBack(true);
        QVERIFY(!w->model->previousEnabled());
    }

    void nextButtonFollowsTheShuffle()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sea"_s);
        // Picks again now that A shows sea, so the pick compared below belongs to this placement.
        w->f->shuffle->refreshUpNext();
        // Sand and poppy are both possible here, so the expected texts are built from the pick
        // instead of being written out.
        const Shuffle::Choice pick = w->f->shuffle->upNext().value(u"A"_s);
        QVERIFY(w->model->nextEnabled());
        QCOMPARE(w->model->nextDetail(), pick.colourway.name + u", "_s + pick.pack.name);
        QCOMPARE(w->model->nextSymbol(), u"forward.fill"_s);
        w->model->hoverNext(true);
        QCOMPARE(w->model->peekLabel(), u"Next"_s);
        QCOMPARE(w->model->title(), pick.colourway.name);
        QVERIFY(w->model->isFavourite() == false);

        w->f->shuffle->setIsShuffling(true);
        QVERIFY(!w->model->nextEnabled());
        QCOMPARE(w->model->nextSymbol(), u"ellipsis"_s);
        w->f->shuffle->setIsShuffling(false);
        // No candidates at all: disabled.
        w->f->shuffle->setSource(Shuffle::Source::favourites);
        // The favourites list is empty, so changing the source leaves no candidate.
        QVERIFY(!w->model->nextEnabled());
    }

    void heartTogglesTheCurrentColourway()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sea"_s);
        QCOMPARE(w->model->favouriteTitle(), u"Add to Favourites"_s);
        QCOMPARE(w->model->favouriteSymbol(), u"heart"_s);
        QSignalSpy changed(w->model.get(), &MenuBarModel::favouriteChanged);
        w->model->toggleFavourite();
        // Favourites are kept as pack/colourway keys, the same form the fixture uses.
        QCOMPARE(w->f->favourites.keys(), QStringList{u"coast/sea"_s});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(w->model->favouriteTitle(), u"Remove from Favourites"_s);
        QCOMPARE(w->model->favouriteSymbol(), u"heart.fill"_s);
    }

    // MARK: Editions

    void currentEdition_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<int>("expected");
        QTest::newRow("no placement") << QString() << int(Edition::automatic);
        QTest::newRow("light") << u"light"_s << int(Edition::light);
        QTest::newRow("time of day") << u"time-of-day"_s << int(Edition::timeOfDay);
        // The names are matched with case: Light with a capital is unknown and counts as
        // automatic.
        QTest::newRow("not an edition") << u"Light"_s << int(Edition::automatic);
    }
    void currentEdition()
    {
        QFETCH(QString, recorded);
        QFETCH(int, expected);
        auto w = world();
        if (!recorded.isEmpty())
            w->f->place(u"A"_s, u"coast/sea"_s, true, recorded);
        QCOMPARE(w->model->currentEditionIndex(), expected);
    }

    void pickerOffersOwnedEditionsInOrder()
    {
        auto w = world();
        // Given in the reverse of the expected order, which shows that the picker sorts by its own
        // order and not by this list.
        w->f->setEditions(u"coast/sea"_s, {Edition::dark, Edition::timeOfDay});
        w->f->place(u"A"_s, u"coast/sea"_s);
        QVariantList expected{QVariantMap{{u"value"_s, int(Edition::timeOfDay)}, {u"title"_s, u"Time of day"_s}},
                              QVariantMap{{u"value"_s, int(Edition::dark)}, {u"title"_s, u"Dark"_s}}};
        QCOMPARE(w->model->editions(), expected);
        // Owning no edition empties the picker while the colourway is still the one showing.
        w->f->setEditions(u"coast/sea"_s, {});
        QCOMPARE(w->model->editions(), QVariantList());
    }

    // MARK: Choosing

    void choosingFallsBackToAnOwnedEdition()
    {
        auto w = world();
        // A is on time of day, which sand doesn't have, so the choice has to fall to the first
        // owned edition, light.
        w->f->setEditions(u"coast/sand"_s, {Edition::light, Edition::dark});
        // Puts the file in place beforehand, so the choice can go straight to setting it.
        w->f->download(u"coast/sand"_s, Edition::light);
        w->f->place(u"A"_s, u"coast/sea"_s, true, u"time-of-day"_s);
        const PlacementFile before = w->f->displays.file();
        w->model->chooseColourway(u"sand"_s);
        // The name is set during the call above and emptied when the set has ended, so an empty
        // one marks the end of the work.
        QVERIFY(QTest::qWaitFor([&] { return w->model->settingColourway().isEmpty(); }));
        const PlacementFile after = w->f->displays.file();
        QCOMPARE(after.placements.value(u"A"_s).colourway, u"sand"_s);
        QCOMPARE(after.placements.value(u"A"_s).edition, u"light"_s);
        // The target display alone.
        QCOMPARE(after.placements.value(u"B"_s), before.placements.value(u"B"_s));
        QCOMPARE(w->model->failure(), QString());
        // History keeps what A showed, for Previous.
        QCOMPARE(w->f->shop->history().last().value(u"A"_s).colourway, u"sea"_s);
    }

    void choosingWithoutAnyFileDoesNothing()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sea"_s);
        w->f->setEditions(u"coast/sand"_s, {});
        w->model->chooseColourway(u"sand"_s);
        // Checked without running the event loop: the choice ends inside the call, with no spinner
        // and no sound.
        QCOMPARE(w->model->settingColourway(), QString());
        QVERIFY(w->played.isEmpty());
    }

    void onlyTheLatestChoiceClearsTheSpinner()
    {
        auto w = world();
        w->f->download(u"coast/sand"_s);
        w->f->download(u"coast/sea"_s);
        w->f->place(u"A"_s, u"meadow/poppy"_s);
        w->f->workspace.setDelay = 1000ms;
        const Pack coast = *w->f->shop->pack(u"coast"_s);
        // The first set waits for the desktop until 1000 ms, the second until 1500 ms.
        w->model->choose(coast.colourways[0], coast, Edition::automatic);
        // The clock may move only once the first set is asleep. Otherwise its wait would begin at
        // 500 ms, and both sets would end together.
        QVERIFY(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }));
        clock.advance(500ms);
        w->model->choose(coast.colourways[1], coast, Edition::automatic);
        QCOMPARE(w->model->settingColourway(), u"sea"_s);
        // The same for the second set: it has to fall asleep at 500 ms to wake at 1500 ms.
        QVERIFY(QTest::qWaitFor([&] { return clock.sleeperCount() == 2; }));
        clock.advance(500ms);
        // The first request's picture is up; its end leaves the second one's spinner.
        QVERIFY(QTest::qWaitFor([&] { return w->f->workspace.sets.size() == 1; }));
        QCOMPARE(w->model->settingColourway(), u"sea"_s);
        clock.advance(500ms);
        QVERIFY(QTest::qWaitFor([&] { return w->model->settingColourway().isEmpty(); }));
        QCOMPARE(w->f->workspace.sets.size(), 2);
        // The sets ended in the order they were asked for, so the later choice is the one that
        // stays recorded.
        QCOMPARE(w->f->displays.file().placements.value(u"A"_s).colourway, u"sea"_s);
    }

    void aDownloadShowsItsFractionNotTheSpinner()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sand"_s);
        w->f->workspace.setDelay = 1000ms;
        w->f->download(u"coast/sea"_s);
        w->model->chooseColourway(u"sea"_s);
        // With the file already there, the row spins while the desktop is slow, and -1 stands for
        // no download under way.
        QCOMPARE(row(w->model->colourways(), 1, "spinning").toBool(), true);
        QCOMPARE(row(w->model->colourways(), 1, "progress").toDouble(), -1.0);
        // Progress is reported by the ID of the file, so the test looks up the one the automatic
        // edition of sea uses.
        const QString id = w->f->shop->owned().value(u"coast"_s).files.value(u"sea"_s).value(Edition::automatic).id;
        w->f->shop->setProgress({{id, 0.4}});
        QCOMPARE(row(w->model->colourways(), 1, "progress").toDouble(), 0.4);
        QCOMPARE(row(w->model->colourways(), 1, "spinning").toBool(), false);
        // Sand stays the current one until the desktop has really taken the new picture.
        QCOMPARE(row(w->model->colourways(), 0, "isCurrent").toBool(), true);
        w->f->shop->setProgress({});
        QVERIFY(QTest::qWaitFor([&] { return clock.sleeperCount() == 1; }));
        clock.advance(1000ms);
        QVERIFY(QTest::qWaitFor([&] { return w->model->settingColourway().isEmpty(); }));
    }

    void aFailedSetNamesTheColourway()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sand"_s);
        w->f->download(u"coast/sea"_s);
        // Makes the fake workspace refuse to set a picture on A.
        w->f->workspace.failing.insert(u"A"_s);
        w->model->chooseColourway(u"sea"_s);
        QVERIFY(QTest::qWaitFor([&] { return !w->model->failure().isEmpty(); }));
        // Only the start is compared, since the reason that follows comes from the layer below.
        QVERIFY2(w->model->failure().startsWith(u"Couldn't set SEA. "_s), qPrintable(w->model->failure()));
        QCOMPARE(w->played, QList<CorvelKit::FeedbackEvent>{CorvelKit::FeedbackEvent::Error});
        // A failed set has to end its spinner as well, or the row would go on looking busy.
        QVERIFY(QTest::qWaitFor([&] { return w->model->settingColourway().isEmpty(); }));
    }

    void nothingToShuffleShowsTheSentenceAlone()
    {
        auto w = world();
        w->f->shuffle->setSource(Shuffle::Source::favourites);
        w->model->shuffleNow();
        QVERIFY(QTest::qWaitFor([&] { return !w->model->failure().isEmpty(); }));
        // No colourway is involved, so the reason stands without the "Couldn't set" opening of a
        // failed choice.
        QCOMPARE(w->model->failure(), u"Add favourites to shuffle from them."_s);
        QCOMPARE(w->played, QList<CorvelKit::FeedbackEvent>{CorvelKit::FeedbackEvent::Error});
    }

    void eachFailureGetsItsOwnSixSeconds()
    {
        auto w = world();
        QSignalSpy changed(w->model.get(), &MenuBarModel::failureChanged);
        // First would clear at 6 s, but Second replaces it at 4 s and is due at 10 s. It must
        // outlive First's end at 6 s, still be there at 9 s and be gone at 10 s.
        w->model->setFailure(u"First"_s);
        clock.advance(4s);
        w->model->setFailure(u"Second"_s);
        clock.advance(5s);
        QCOMPARE(w->model->failure(), u"Second"_s);
        clock.advance(1s);
        QCOMPARE(w->model->failure(), QString());
        // First, Second and the clearing. A clearing by the replaced timer would add another.
        QCOMPARE(changed.count(), 3);

        // The same failure again restarts the clearing too.
        w->model->setFailure(u"Again"_s);
        clock.advance(4s);
        // The text doesn't change, so a restart tied to a change of value would miss this call and
        // clear the message at 6 s instead of 10 s.
        w->model->setFailure(u"Again"_s);
        clock.advance(5s);
        QCOMPARE(w->model->failure(), u"Again"_s);
        clock.advance(1s);
        QCOMPARE(w->model->failure(), QString());
    }

    // MARK: Candidates and preloading

    void newCandidateKeysRefreshTheUpNextPicks()
    {
        auto w = world();
        QCOMPARE(w->shuffle->refreshes, 0); // not on first appearance
        // Favourites change nothing while shuffling from all packs.
        w->f->favourites.toggle(u"coast"_s, u"sea"_s);
        QCOMPARE(w->shuffle->refreshes, 0);
        // The source's own refresh, then the panel's for the new keys.
        w->f->shuffle->setSource(Shuffle::Source::favourites);
        // Counts both calls through the override, so it would drop to 1 if either side stopped
        // refreshing.
        QCOMPARE(w->shuffle->refreshes, 2);
        w->f->favourites.toggle(u"meadow"_s, u"poppy"_s);
        // The source is the same as before, so this time only the panel asks: the keys grew from
        // sea alone to sea and poppy.
        QCOMPARE(w->shuffle->refreshes, 3);
        // A renamed colourway is a new candidate value under the same key.
        Pack meadow = *w->f->shop->pack(u"meadow"_s);
        meadow.colourways[0].name = u"Red poppy"_s;
        QSignalSpy choices(w->f->shuffle.get(), &Shuffle::choicesChanged);
        w->f->shop->setPacks({*w->f->shop->pack(u"coast"_s), meadow});
        // The change of value is announced once, but the set of keys is the same, so the picks are
        // not drawn again and the count stays at 3.
        QCOMPARE(choices.count(), 1);
        QCOMPARE(w->shuffle->refreshes, 3);
    }

    void preloadsWhatNextWillShow()
    {
        auto w = world();
        w->f->place(u"A"_s, u"coast/sea"_s);
        w->model->setDark(true);
        // Drops the requests made while the world was built and the look was changed, so that only
        // those of the next step are counted.
        w->preloaded.clear();
        w->f->shuffle->setDifferentOnEachDisplay(true);
        // The preloads don't have to start within the call, so the event loop runs until there is
        // one for each display.
        QVERIFY(QTest::qWaitFor([&] { return w->preloaded.size() == 2; }));
        for (int i = 0; i < 2; ++i) {
            const QString id = i == 0 ? u"A"_s : u"B"_s;
            const Shuffle::Choice pick = w->f->shuffle->upNext().value(id);
            // Entry i belongs to display i, so the order of the requests has to follow the order
            // of the displays. The address is taken from the same function that the tiles are
            // checked against.
            QCOMPARE(std::get<0>(w->preloaded[i]), *w->model->artURL(pick, w->f->displays.all()[i]));
            QCOMPARE(std::get<1>(w->preloaded[i]), MenuBarModel::tilePixels);
            QCOMPARE(std::get<2>(w->preloaded[i]), true);
        }
    }

    // MARK: Shuffle's derived values reach the panel

    void derivedValuesAnnounceTheirChanges()
    {
        auto w = world();
        Shuffle &shuffle = *w->f->shuffle;
        QSignalSpy empty(&shuffle, &Shuffle::emptyReasonChanged);
        QSignalSpy paused(&shuffle, &Shuffle::isPausedBySystemSettingsChanged);
        QSignalSpy next(&shuffle, &Shuffle::nextChangeChanged);
        // The block passes on several of Shuffle's signals through one of its own, which is why
        // its count is only checked from below at the end.
        QSignalSpy block(w->block.get(), &ShuffleBlockModel::changed);

        QCOMPARE(w->block->status(), u"Changes your wallpaper on a schedule"_s);
        // There are no favourites yet, so the empty reason appears; adding one below takes it away
        // again, which makes the second signal.
        shuffle.setSource(Shuffle::Source::favourites);
        QCOMPARE(empty.count(), 1);
        QCOMPARE(w->block->status(), u"Add favourites to shuffle from them."_s);
        w->f->favourites.toggle(u"coast"_s, u"sea"_s);
        QCOMPARE(empty.count(), 2);
        QCOMPARE(w->block->status(), u"Changes your wallpaper on a schedule"_s);

        // This date is a Monday. With the time, zone and first day of the week fixed, the texts
        // below don't depend on the machine or the day the test runs.
        const QDateTime monday(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());
        shuffle.setCalendar(Shuffle::Calendar{QTimeZone::utc(), Qt::Monday});
        shuffle.setNow([monday] { return monday; });
        shuffle.setAnchor(monday);
        // The calendar, time and anchor were all changed while shuffle is off, so the next change
        // had no value before or after.
        QCOMPARE(next.count(), 0); // no next change while off
        shuffle.setIsOn(true);
        QCOMPARE(next.count(), 1);
        // The locale's short time, without the seconds C's short style carries.
        QCOMPARE(w->block->status(), u"Next change tomorrow at 00:00"_s);
        // The next weekly change falls on the Monday after this one, so the text names the weekday
        // instead of tomorrow.
        shuffle.setInterval(Shuffle::Interval::week);
        QCOMPARE(next.count(), 2);
        QVERIFY(w->block->status().startsWith(u"Next change Monday at "_s));

        // The user's own picture on every display pauses it.
        w->f->place(u"A"_s, u"coast/sea"_s, false);
        // One display with a foreign picture is not enough; the pause begins when B has one too.
        QCOMPARE(paused.count(), 0);
        w->f->place(u"B"_s, u"coast/sand"_s, false);
        QCOMPARE(paused.count(), 1);
        QVERIFY(w->block->paused());
        QCOMPARE(w->block->title(), u"Shuffle paused"_s);
        QCOMPARE(w->block->symbol(), u"pause.fill"_s);
        QCOMPARE(w->block->status(), u"You chose a wallpaper in your desktop's settings."_s);
        // Turning shuffle off elsewhere ends the paused look.
        shuffle.setIsOn(false);
        QCOMPARE(paused.count(), 2);
        QVERIFY(!w->block->paused());
        QVERIFY(block.count() >= 5);

        // Nothing that changes no value says so.
        empty.clear();
        paused.clear();
        next.clear();
        // It is already off, so setting it again, like refreshing unchanged displays, must stay
        // silent.
        shuffle.setIsOn(false);
        w->f->displays.refresh();
        QCOMPARE(empty.count() + paused.count() + next.count(), 0);
    }

    void shuffleSettingsGoThroughTheBlock()
    {
        auto w = world();
        w->block->setIsOn(true);
        // The block takes positions in its lists: 2 is the third interval title, every day, and 1
        // as the source is favourites.
        w->block->setInterval(2);
        w->block->setSource(1);
        QVERIFY(w->f->shuffle->isOn());
        QCOMPARE(w->f->shuffle->interval(), Shuffle::Interval::day);
        QCOMPARE(w->f->shuffle->source(), Shuffle::Source::favourites);
        // The settings reach the stored defaults at once, the interval as a word and not as its
        // position.
        QCOMPARE(w->f->defaults.stringValue(Shuffle::intervalKey), std::optional<QString>(u"day"_s));
        QCOMPARE(w->f->defaults.boolValue(Shuffle::isOnKey), std::optional<bool>(true));
        QCOMPARE(w->block->interval(), 2);
        QCOMPARE(w->block->source(), 1);
        QCOMPARE(ShuffleBlockModel::intervalTitles(),
                 (QStringList{u"Every hour"_s, u"Every 6 hours"_s, u"Every day"_s, u"Every week"_s}));
    }

    // Each row drops the strongest reason of the row before, so every step of the order is
    // checked: paused, empty reason, focus, next change, then the plain text.
    void shuffleBlockPrecedence_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("emptyReason");
        QTest::addColumn<bool>("focus");
        QTest::addColumn<bool>("next");
        QTest::addColumn<QString>("expected");

        const QString settings = u"You chose a wallpaper in your desktop's settings."_s;
        const QString nothing = u"There's nothing of yours to shuffle yet."_s;
        const QString focus = u"Waiting while your Focus wallpaper is on."_s;
        const QString nextText = u"Next change today at 18:00"_s;
        QTest::newRow("paused wins over everything") << true << nothing << true << true << settings;
        QTest::newRow("empty reason over focus and next") << false << nothing << true << true << nothing;
        QTest::newRow("focus over next") << false << QString() << true << true << focus;
        QTest::newRow("next change") << false << QString() << false << true << nextText;
        QTest::newRow("off") << false << QString() << false << false << u"Changes your wallpaper on a schedule"_s;
    }
    void shuffleBlockPrecedence()
    {
        QFETCH(bool, paused);
        QFETCH(QString, emptyReason);
        QFETCH(bool, focus);
        QFETCH(bool, next);
        QFETCH(QString, expected);
        const Shuffle::Calendar calendar{QTimeZone::utc(), Qt::Monday};
        const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());
        ShuffleBlockModel::Inputs inputs;
        inputs.paused = paused;
        // Left unset for an empty column, because no reason and an empty reason are different
        // values of the optional.
        if (!emptyReason.isEmpty())
            inputs.emptyReason = emptyReason;
        inputs.focus = focus;
        // Eight hours after the fixed time and on the same date, which is why the text says today.
        if (next)
            inputs.nextChange = QDateTime(QDate(2026, 3, 2), QTime(18, 0), QTimeZone::utc());
        // Works on plain inputs with the calendar and time passed in, so no world has to be built.
        QCOMPARE(ShuffleBlockModel::statusLine(inputs, calendar, now), expected);
    }

    void glassButtonHelpTag()
    {
        QCOMPARE(MenuBarModel::helpTag(u"Next"_s, u"Poppy, Meadow"_s), u"Next: Poppy, Meadow"_s);
        // Without a detail the title stands alone, with no colon left hanging.
        QCOMPARE(MenuBarModel::helpTag(u"Next"_s, QString()), u"Next"_s);
    }
};

// As the class has Q_OBJECT in a .cpp file, its moc output is included at the very end, after the
// definition.
PELMORA_TEST_MAIN_GUI(MenuBarViewTest)
#include "tst_MenuBarView.moc"
