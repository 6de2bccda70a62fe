// What automation does with the application: the prologue's wait, the option enums,
// the wallpaper query and its swatches, each action's outcomes and the Focus filter.
#include "Pelmora/automation/Intents.h"
#include "Platform/Files.h"
#include "support/TestEnvironment.h"

#include "Pelmora/automation/IntentsTestSupport.h"

#include <QBuffer>
#include <QImageReader>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Case = Intents::Failure::Case;

namespace {

// Ids of the displays the tests connect. Where several are connected A comes first, and it is the
// one whose wallpaper Get, Favourite and Shuffle are expected to report as the main display's.
const QString A = u"00000000-0000-0000-0000-00000000000A"_s;
const QString B = u"00000000-0000-0000-0000-00000000000B"_s;
const QString C = u"00000000-0000-0000-0000-00000000000C"_s;

// Builds the pack without colourways and then adds them one by one, so that pack and colourways
// carry names apart from their slugs. Search and the shown titles are checked against those names.
// The two flags given to pack() are opposites, so a pack made here is either free or for sale.
Pack namedPack(const QString &slug, const QString &name, bool isFree, const QList<std::pair<QString, QString>> &colourways)
{
    Pack p = pack(slug, !isFree, isFree, {});
    p.name = name;
    for (const auto &[cslug, cname] : colourways) {
        Colourway c = colourway(cslug, false);
        c.name = cname;
        p.colourways.append(c);
    }
    return p;
}

// Keeps the given order and any repeats, so that comparing the result checks order and duplicates
// as well as which entities are there.
QStringList ids(const QList<WallpaperEntity> &entities)
{
    QStringList list;
    for (const WallpaperEntity &entity : entities)
        list.append(entity.id);
    return list;
}

// Pack "p" (x, y, z; x and y with files) bought, pack "q" in the shop only.
struct OwnedP : IntentsFixture {
    // p/z is left out of the list of files, which makes it a colourway that can be found but not
    // set. q/x has a file and isn't bought, so a refusal of it comes from ownership and not from a
    // missing file.
    OwnedP()
    {
        own({pack(u"p"_s, true, false, {u"x"_s, u"y"_s, u"z"_s}), pack(u"q"_s, true, false, {u"x"_s})},
            {u"p/x"_s, u"p/y"_s, u"q/x"_s}, {u"p"_s});
    }
};

// Art that the test controls: each URL's picture, after a wait on the shared clock.
struct FakeArt {
    QMap<QString, QImage> images;
    QMap<QString, std::chrono::milliseconds> waits;
    QStringList asked;

    // The function set here holds this object's address, so the object has to live as long as
    // queries may ask for art. Nothing in FakeArt takes the function back; cleanup() does that
    // after each test.
    void install()
    {
        WallpaperQuery::setArt([this](QUrl url, int maxPixels, bool dark) { return art(url, maxPixels, dark); });
    }
    // The URL is taken by value because the coroutine may sleep before it looks the picture up; a
    // reference could be dead by then.
    QCoro::Task<QImage> art(QUrl url, int maxPixels, bool dark)
    {
        asked.append(url.toString() + (dark ? u"|dark"_s : u"|light"_s) + u'|' + QString::number(maxPixels));
        const auto wait = waits.value(url.toString(), 0ms);
        // Without a wait the shared clock isn't touched, so a test that sets no manual clock gets
        // its pictures straight away.
        if (wait > 0ms)
            co_await Platform::sleep(wait);
        // A URL without a picture gives a null image, which plays the part of art that couldn't be
        // loaded.
        co_return images.value(url.toString());
    }
};

// A new QImage has undefined pixels until it is filled.
QImage solid(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// Asks the reader for the size alone, which for a PNG comes from its header. The buffer needn't be
// opened first, as QImageReader opens a closed device itself.
QSize pngSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer, "png");
    return reader.size();
}

} // namespace

// Each test builds its own fixture as a local, so displays, shop and files aren't shared. start()
// hands back an outcome that may still be running, which lets a test move the clock or start a
// second task in between; awaitTask() waits for the end, with a limit, which is why its callers
// check finished before they trust the rest.
class IntentsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and every data row. The clock, the art source and the filter's reader
    // are set for the whole process, and the first two point at locals of the test that has just
    // ended, so they must not stay in place for the next one.
    void cleanup()
    {
        Platform::Clock::setShared(nullptr);
        WallpaperQuery::setArt({});
        WallpaperFocusFilter::setReader({});
        // Comes last, so that work still queued finds the settings already put back and not a
        // clock or art source that is gone.
        drainEvents();
    }

    // MARK: Option enums

    void optionsMapCaseForCase_data()
    {
        // One table serves three pairs of enums, so the model's case is kept as an int; a column
        // can hold just one type. The index is the option's place in allOptions(), the raw text is
        // the option's own and not the one the model stores.
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("model");

        QTest::newRow("automatic") << "edition" << 0 << "automatic" << "Automatic" << int(Edition::automatic);
        QTest::newRow("timeOfDay") << "edition" << 1 << "timeOfDay" << "Time of day" << int(Edition::timeOfDay);
        QTest::newRow("light") << "edition" << 2 << "light" << "Light" << int(Edition::light);
        QTest::newRow("dark") << "edition" << 3 << "dark" << "Dark" << int(Edition::dark);
        QTest::newRow("hour") << "interval" << 0 << "hour" << "Every hour" << int(Shuffle::Interval::hour);
        QTest::newRow("sixHours") << "interval" << 1 << "sixHours" << "Every 6 hours" << int(Shuffle::Interval::sixHours);
        QTest::newRow("day") << "interval" << 2 << "day" << "Every day" << int(Shuffle::Interval::day);
        QTest::newRow("week") << "interval" << 3 << "week" << "Every week" << int(Shuffle::Interval::week);
        QTest::newRow("all") << "source" << 0 << "all" << "All your packs" << int(Shuffle::Source::all);
        QTest::newRow("favourites") << "source" << 1 << "favourites" << "Favourites" << int(Shuffle::Source::favourites);
    }
    void optionsMapCaseForCase()
    {
        QFETCH(QString, type);
        QFETCH(int, index);
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QFETCH(int, model);
        // The argument only selects the enum; its value isn't used. For the row "sixHours", index
        // 1 gives ShuffleIntervalOption::sixHours, and from it the raw text, the title "Every 6
        // hours" and the model's case have to follow. A failed comparison leaves just the lambda,
        // which is enough since nothing comes after the call.
        const auto check = [&]<typename Option>(Option) {
            // value() gives a default option for an index past the end, so a list that became too
            // short fails in the comparisons below instead of stopping the program.
            const Option option = allOptions<Option>().value(index);
            QCOMPARE(optionFromRawValue<Option>(raw), std::optional(option));
            QCOMPARE(optionRawValue(option), raw);
            QCOMPARE(optionTitle(option), title);
            QCOMPARE(int(modelCase(option)), model);
        };
        if (type == u"edition")
            check(EditionOption{});
        else if (type == u"interval")
            check(ShuffleIntervalOption{});
        else
            check(ShuffleSourceOption{});
    }

    void optionsListTheirCasesInOrder()
    {
        // The order counts, because the rows of optionsMapCaseForCase() find their option by
        // index. The extra parentheses keep the commas of the braced list from splitting the
        // macro's arguments.
        QCOMPARE(allOptions<EditionOption>(), (QList<EditionOption>{EditionOption::automatic, EditionOption::timeOfDay,
                                                                    EditionOption::light, EditionOption::dark}));
        QCOMPARE(allOptions<ShuffleIntervalOption>().size(), 4);
        QCOMPARE(allOptions<ShuffleSourceOption>(),
                 (QList<ShuffleSourceOption>{ShuffleSourceOption::all, ShuffleSourceOption::favourites}));
        QCOMPARE(OptionTraits<EditionOption>::typeDisplayName, u"Edition");
        QCOMPARE(OptionTraits<ShuffleIntervalOption>::typeDisplayName, u"How Often");
        QCOMPARE(OptionTraits<ShuffleSourceOption>::typeDisplayName, u"Shuffle From");
        // The source's raw values are the model's; the others' differ where noted.
        for (ShuffleSourceOption option : allOptions<ShuffleSourceOption>())
            QCOMPARE(optionRawValue(option), Shuffle::rawValue(modelCase(option)));
        // Here the two spellings part: the option "automatic" is "appearance" in the model, and
        // "sixHours" is "six-hours". Going from one to the other therefore has to pass through
        // modelCase() and can't reuse the text.
        QCOMPARE(rawValue(modelCase(EditionOption::automatic)), u"appearance"_s);
        QCOMPARE(Shuffle::rawValue(modelCase(ShuffleIntervalOption::sixHours)), u"six-hours"_s);
    }

    // Matching is exact. The rows hold the model's own spellings, a title, another letter case, a
    // leading space and the empty text, and all three enums have to refuse each of them without
    // trimming or folding.
    void modelRawValuesAreNoOptions_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"appearance", "time-of-day", "six-hours", "Automatic", "DARK", " light", ""})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void modelRawValuesAreNoOptions()
    {
        QFETCH(QString, text);
        QCOMPARE(optionFromRawValue<EditionOption>(text), std::nullopt);
        QCOMPARE(optionFromRawValue<ShuffleIntervalOption>(text), std::nullopt);
        QCOMPARE(optionFromRawValue<ShuffleSourceOption>(text), std::nullopt);
    }

    // MARK: Readiness

    void withoutADelegateNothingWaits()
    {
        // No fixture is made here, so a delegate still registered would have to come from an
        // earlier test, and the checks below would then follow another path.
        QVERIFY(!AppDelegate::shared());
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        auto outcome = start(Intents::ready());
        drainEvents();
        QVERIFY(outcome->finished);
        QCOMPARE(failureOf(*outcome), std::optional(Case::notReady));
        QCOMPARE(outcome->errorText(), u"Still starting. Try again in a moment."_s);
        // No sleeper means that ready() failed before its first wait. There is nothing to look at
        // without a delegate, so the caller isn't kept for the 15 seconds a loading shop may take.
        QCOMPARE(clock.sleeperCount(), 0);
        // The Focus filter's end fails the same way, without a delegate to reach.
        auto ending = start(WallpaperFocusFilter{}.perform());
        drainEvents();
        QCOMPARE(failureOf(*ending), std::optional(Case::notReady));
    }

    void aLoadingShopIsAwaitedLookByLook()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        OwnedP f;
        f.shop().setState(Shop::State::loading());
        auto outcome = start(Intents::ready());
        // One sleeper at the start of each turn shows that ready() waits in steps of 100 ms and
        // looks again after each. Five turns bring the clock to 500 ms with the shop still
        // loading.
        for (int look = 0; look < 5; ++look) {
            QCOMPARE(clock.sleeperCount(), 1);
            clock.advance(100ms);
        }
        QVERIFY(!outcome->finished);
        f.shop().setState(Shop::State::ready());
        // Counted after the state has changed and before the next look, so a higher number at the
        // end can't come from the waiting before.
        const int queries = f.workspace.screenQueries;
        // The change is seen at the next look, within one wait.
        clock.advance(100ms);
        drainEvents();
        QVERIFY2(outcome->finished && !outcome->error, qPrintable(outcome->errorText()));
        QCOMPARE(*outcome->value, f.delegate.get());
        QVERIFY(f.workspace.screenQueries > queries); // the displays were read again
    }

    void aShopStuckLoadingGivesUpAfterExactly150Waits()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        OwnedP f;
        f.shop().setState(Shop::State::loading());
        auto outcome = start(Intents::ready());
        // Starts at 1 to stop one wait short of the limit: with 150 looks the loop advances 149
        // times, to 14.9 s, and the task must still be waiting after each. The advance after the
        // loop is the one that ends it.
        for (int look = 1; look < Intents::readyLooks; ++look) {
            clock.advance(100ms);
            QVERIFY2(!outcome->finished, qPrintable(QString::number(look)));
        }
        clock.advance(100ms);
        drainEvents();
        QVERIFY(outcome->finished);
        QCOMPARE(failureOf(*outcome), std::optional(Case::notReady));
        QCOMPARE(clock.sleeperCount(), 0);
        // 150 waits of 100 ms make 15 s. The loop follows readyLooks, so this is the line that
        // notices when the constant or the length of a wait changes.
        QCOMPARE(clock.now(), Platform::Clock::Duration(15s));
    }

    void aFailedShopIsNotReadyAtOnce()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        OwnedP f;
        f.shop().setState(Shop::State::failed(u"The shop couldn't be reached."_s));
        auto outcome = start(Intents::ready());
        drainEvents();
        QVERIFY(outcome->finished);
        QCOMPARE(failureOf(*outcome), std::optional(Case::notReady));
        // Unlike a loading shop, a failed one takes no wait at all; the caller hears of it at
        // once.
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void aCancelledWaitStopsSleepingAndTheLastLookDecides()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        OwnedP f;
        f.shop().setState(Shop::State::loading());
        Platform::Cancellation cancellation;
        auto outcome = start(Intents::ready(cancellation));
        // Lets one whole wait pass, so that the cancellation falls into the second sleep and not
        // before the first.
        clock.advance(100ms);
        cancellation.cancel();
        // The manual clock stands still from here on, so the sleep can't run out; only the
        // cancellation can end it. The shop is still loading at the look that follows, hence
        // notReady, and the clock still reads 100 ms.
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(failureOf(*outcome), std::optional(Case::notReady));
        QCOMPARE(clock.now(), Platform::Clock::Duration(100ms));
    }

    // MARK: Identifiers

    void identifiersSplitOnceAtTheFirstSeparator_data()
    {
        // The rows fit one rule: separators at the front are dropped, then the first one left
        // parts pack from colourway and the rest stays whole. "//p/x" gives p and x, while "p/x/y"
        // asks pack p for a colourway "x/y", which it doesn't have. Nothing is folded or resolved
        // as a path.
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("resolved"); // empty: not found
        QTest::newRow("plain") << "p/x" << "p/x";
        QTest::newRow("leading separator") << "/p/x" << "p/x";
        QTest::newRow("two leading separators") << "//p/x" << "p/x";
        QTest::newRow("third piece") << "p/x/y" << "";
        QTest::newRow("doubled separator") << "p//x" << "";
        QTest::newRow("trailing separator") << "p/x/" << "";
        QTest::newRow("one piece") << "p" << "";
        QTest::newRow("pack and separator") << "p/" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("separator only") << "/" << "";
        QTest::newRow("pack not owned") << "q/x" << "";
        QTest::newRow("no such pack") << "r/x" << "";
        QTest::newRow("no such colourway") << "p/w" << "";
        // Found although it has no file: the lookup asks only whether the colourway is in an owned
        // pack. That it can't be set is a later failure with its own sentence.
        QTest::newRow("colourway without files") << "p/z" << "p/z";
        QTest::newRow("path text") << "../p/x" << "";
        QTest::newRow("letter case") << "P/x" << "";
    }
    void identifiersSplitOnceAtTheFirstSeparator()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, resolved);
        OwnedP f;
        // Both ways out are checked against the row. A choice returned where none was expected
        // fails on its key, and a failure thrown where a choice was expected fails on the
        // non-empty text.
        try {
            const Shuffle::Choice choice = Intents::choice(identifier);
            QCOMPARE(choice.key(), resolved);
        } catch (const Intents::Failure &failure) {
            QVERIFY2(resolved.isEmpty(), qPrintable(failure.description()));
            QCOMPARE(failure.which(), Case::notFound);
            QCOMPARE(failure.description(), u"That wallpaper isn't in your packs."_s);
        }
    }

    // MARK: Wallpaper query

    void theListIsYourPacksByPurchaseThenFreePacks()
    {
        IntentsFixture f;
        const Pack free = namedPack(u"free"_s, u"Free"_s, true, {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}});
        const Pack late = namedPack(u"late"_s, u"Late"_s, false, {{u"x"_s, u"X"_s}});
        const Pack early = namedPack(u"early"_s, u"Early"_s, false, {{u"x"_s, u"X"_s}, {u"bare"_s, u"Bare"_s}, {u"y"_s, u"Y"_s}});
        const Pack undated = namedPack(u"undated"_s, u"Undated"_s, false, {{u"x"_s, u"X"_s}});
        const Pack shopOnly = namedPack(u"shop"_s, u"Shop"_s, false, {{u"x"_s, u"X"_s}});
        // The catalogue's order differs from the expected one on purpose, with the free pack first
        // and early last, so a list that merely followed the catalogue would fail. early/bare has
        // no file and the shop pack isn't bought, and neither may appear.
        f.own({free, late, undated, shopOnly, early},
              {u"free/a"_s, u"free/b"_s, u"late/x"_s, u"early/x"_s, u"early/y"_s, u"undated/x"_s, u"shop/x"_s},
              {u"early"_s, u"late"_s, u"undated"_s});
        // A bought pack without a purchase date comes last among yours.
        Shop::PackMap bought = f.shop().bought();
        bought[u"undated"_s].since.reset();
        f.shop().setBought(bought);

        const auto all = awaitTask(WallpaperQuery().suggestedEntities());
        QVERIFY(all.finished);
        QCOMPARE(ids(*all.value), (QStringList{u"early/x"_s, u"early/y"_s, u"late/x"_s, u"undated/x"_s, u"free/a"_s,
                                               u"free/b"_s}));
        QCOMPARE(all.value->first().name, u"X"_s);
        QCOMPARE(all.value->first().packName, u"Early"_s);

        // Asked for by id: list order, each once, unknown ids left out.
        const auto some = awaitTask(
            WallpaperQuery().entities({u"free/b"_s, u"nothing/here"_s, u"early/y"_s, u"free/b"_s, u"early/bare"_s}));
        // free/b was asked for first and twice, yet comes second and once. early/bare is a real
        // colourway of an owned pack and is left out all the same, because without a file it isn't
        // in the list.
        QCOMPARE(ids(*some.value), (QStringList{u"early/y"_s, u"free/b"_s}));
    }

    void searchIgnoresCaseAndAccents_data()
    {
        // Both the search and the names lose case and accents before they are compared: "rûl" is
        // found in "Crème Brûlée", and "ebene" in the pack name "Ébène", which brings in both its
        // colourways. An empty search finds nothing rather than everything.
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("colourway, other case and no accents") << "creme BRULEE" << QStringList{u"p/creme"_s};
        QTest::newRow("part of a colourway") << "rûl" << QStringList{u"p/creme"_s};
        QTest::newRow("pack name") << "ebene" << QStringList{u"p/creme"_s, u"p/sel"_s};
        QTest::newRow("nothing") << "zzz" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void searchIgnoresCaseAndAccents()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        IntentsFixture f;
        f.own({namedPack(u"p"_s, u"Ébène"_s, true, {{u"creme"_s, u"Crème Brûlée"_s}, {u"sel"_s, u"Fleur de sel"_s}})},
              {u"p/creme"_s, u"p/sel"_s});
        const auto matching = awaitTask(WallpaperQuery().entitiesMatching(search));
        QCOMPARE(ids(*matching.value), found);
    }

    void aShopThatIsNotReadyListsNothing()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        OwnedP f;
        f.shop().setState(Shop::State::failed(u"No catalogue."_s));
        // The query turns the failure of ready() into an empty list without an error, so a chooser
        // shows no wallpapers instead of a message.
        auto failed = start(WallpaperQuery().suggestedEntities());
        drainEvents();
        QVERIFY(failed->finished && !failed->error);
        QVERIFY(failed->value->isEmpty());

        f.shop().setState(Shop::State::loading());
        // Asking by id goes the same way, but a loading shop is waited for first, so the empty
        // list comes only after all the looks have been used up.
        auto loading = start(WallpaperQuery().entities({u"p/x"_s}));
        for (int look = 0; look < Intents::readyLooks; ++look)
            clock.advance(100ms);
        drainEvents();
        QVERIFY(loading->finished && !loading->error);
        QVERIFY(loading->value->isEmpty());
    }

    void swatchesAreSmallPNGsOfTheLightThumbnailElseTheDarkOne()
    {
        IntentsFixture f;
        Pack p = namedPack(u"p"_s, u"P"_s, true, {{u"both"_s, u"Both"_s}, {u"dark"_s, u"Dark"_s}, {u"none"_s, u"None"_s},
                                                  {u"broken"_s, u"Broken"_s}});
        // Four cases in the order of the colourways: both thumbnails, of which the light one wins;
        // a dark one only; none at all; and one whose URL has no picture in the fake art.
        p.colourways[0].thumbnails = {{Appearance::light, u"https://art/both-light.png"_s},
                                      {Appearance::dark, u"https://art/both-dark.png"_s}};
        p.colourways[1].thumbnails = {{Appearance::dark, u"https://art/dark.png"_s}};
        p.colourways[3].thumbnails = {{Appearance::light, u"https://art/broken.png"_s}};
        // Desktop art is never a swatch's source.
        p.colourways[2].desktop = {{Appearance::light, u"https://art/desktop.png"_s}};
        f.own({p}, {u"p/both"_s, u"p/dark"_s, u"p/none"_s, u"p/broken"_s});
        FakeArt art;
        // The fake gives this picture at full size whatever limit it is asked for, so the
        // shrinking measured below is done by the code under test.
        art.images.insert(u"https://art/both-light.png"_s, solid(300, 150));
        art.images.insert(u"https://art/dark.png"_s, solid(40, 60));
        art.install();

        const auto listed = awaitTask(WallpaperQuery().suggestedEntities());
        QCOMPARE(ids(*listed.value), (QStringList{u"p/both"_s, u"p/dark"_s, u"p/none"_s, u"p/broken"_s}));
        const QList<WallpaperEntity> &entities = *listed.value;
        // These bytes open every PNG file. The optional is tested first because looking into an
        // empty one is undefined.
        QVERIFY(entities[0].swatch && entities[0].swatch->startsWith("\x89PNG"));
        // The longer side is brought to 96 and the shape kept: 300 by 150 becomes 96 by 48. The
        // next picture, 40 by 60, is already small enough and isn't enlarged.
        QCOMPARE(pngSize(*entities[0].swatch), QSize(96, 48));
        QCOMPARE(pngSize(*entities[1].swatch), QSize(40, 60));
        QCOMPARE(entities[2].swatch, std::nullopt);
        QCOMPARE(entities[3].swatch, std::nullopt);
        // Three requests for four colourways: the one without a thumbnail asks for nothing. The
        // dark thumbnail is asked for in the light look too, since it only stands in for a missing
        // light one.
        QCOMPARE(art.asked, (QStringList{u"https://art/both-light.png|light|96"_s, u"https://art/dark.png|light|96"_s,
                                         u"https://art/broken.png|light|96"_s}));
        QCOMPARE(entities[1].displayRepresentation(),
                 (DisplayRepresentation{u"Dark"_s, u"P"_s, entities[1].swatch}));
    }

    void entitiesKeepTheirOrderHoweverTheSwatchesFinish()
    {
        Platform::ManualClock clock;
        Platform::Clock::setShared(&clock);
        IntentsFixture f;
        Pack p = namedPack(u"p"_s, u"P"_s, true, {{u"a"_s, u"A"_s}, {u"b"_s, u"B"_s}, {u"c"_s, u"C"_s}});
        FakeArt art;
        for (int i = 0; i < 3; ++i) {
            const QString url = u"https://art/%1.png"_s.arg(i);
            p.colourways[i].thumbnails = {{Appearance::light, url}};
            art.images.insert(url, solid(10 + i, 10));
            art.waits.insert(url, std::chrono::milliseconds(300 - 100 * i)); // the last finishes first
        }
        f.own({p}, {u"p/a"_s, u"p/b"_s, u"p/c"_s});
        art.install();

        QList<Shuffle::Choice> choices;
        for (const Colourway &c : p.colourways)
            choices.append({p, c});
        std::reverse(choices.begin(), choices.end());
        auto made = start(WallpaperEntity::make(choices));
        // Three sleepers before the clock has moved show that the pictures are fetched side by
        // side; one after the other there would be a single sleeper.
        QCOMPARE(clock.sleeperCount(), 3); // all at once
        clock.advance(300ms);
        QTRY_VERIFY(made->finished);
        QCOMPARE(ids(*made->value), (QStringList{u"p/c"_s, u"p/b"_s, u"p/a"_s}));
        // The width tells which picture an entity got: a is 10 wide, b 11 and c 12. The choices
        // were reversed, so the widths have to read 12, 11, 10, and a swatch given to the wrong
        // entity would show.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(pngSize(*made->value->at(i).swatch).width(), 12 - i);

        // With no choices there is no picture whose arrival could end the work, so the task has to
        // finish without one.
        auto none = start(WallpaperEntity::make({}));
        QTRY_VERIFY(none->finished);
        QVERIFY(none->value->isEmpty());
    }

    // MARK: Set Wallpaper

    void setWallpaperSetsTheEditionTheShopHasOnEveryDisplay()
    {
        OwnedP f;
        f.connect({A, B, C});
        f.download(u"p/x"_s);
        f.download(u"p/y"_s);
        // Only A shows something beforehand, so that there is a wallpaper for the history to keep.
        f.place(A, u"p/y"_s);
        // The edition is a wish: p/x has no dark file, so the set falls back to the automatic one
        // and stores the model's name for it, "appearance".
        SetWallpaperIntent intent{u"p/x"_s, EditionOption::dark}; // only automatic exists
        const auto set = awaitTask(intent.perform());
        QVERIFY2(set.finished && !set.error, qPrintable(set.errorText()));
        for (const QString &id : {A, B, C}) {
            QCOMPARE(f.shownKey(id), u"p/x"_s);
            QCOMPARE(f.displays().file().placements.value(id).edition, u"appearance"_s);
        }
        // What A showed before can be gone back to.
        QCOMPARE(f.shop().history().size(), 1);
        // One set on three displays leaves one entry, which holds the earlier wallpapers by
        // display id; going back is therefore a single step.
        QCOMPARE(f.shop().history().last().value(A).colourway, u"y"_s);
    }

    void setWallpaperFailsBeforeTakingAnyTicket_data()
    {
        // The first two rows fail at the lookup. p/z passes it and fails afterwards, because no
        // edition of it has a file, which is why its sentence differs.
        QTest::addColumn<QString>("wallpaper");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("not owned") << "q/x" << "That wallpaper isn't in your packs.";
        QTest::newRow("no such colourway") << "p/w" << "That wallpaper isn't in your packs.";
        QTest::newRow("no file in any edition") << "p/z" << "It isn't available to set yet.";
    }
    void setWallpaperFailsBeforeTakingAnyTicket()
    {
        QFETCH(QString, wallpaper);
        QFETCH(QString, sentence);
        OwnedP f;
        f.connect({A, B});
        const auto set = awaitTask(SetWallpaperIntent{wallpaper, EditionOption::automatic}.perform());
        QVERIFY(set.finished);
        QCOMPARE(set.errorText(), sentence);
        // The generation is still 0 and no picture reached the workspace. A request that can't
        // succeed must not count as a newer set, or it would overtake one that is still running.
        QCOMPARE(f.shop().generation(A), 0);
        QVERIFY(f.workspace.sets.isEmpty());
    }

    void aSetThatWinsDuringTheDownloadOvertakesTheFirst()
    {
        OwnedP f;
        f.connect({A, B});
        // p/x still has to be copied from a local file while p/y is already there, which keeps the
        // first set busy long enough for the second to start.
        f.fromLocalFile(u"p/x"_s);
        f.download(u"p/y"_s);
        auto first = start(SetWallpaperIntent{u"p/x"_s, EditionOption::automatic}.perform());
        QVERIFY(!first->finished); // copying its file
        auto second = start(SetWallpaperIntent{u"p/y"_s, EditionOption::automatic}.perform());
        QTRY_VERIFY(first->finished && second->finished);
        QVERIFY2(!second->error, qPrintable(second->errorText()));
        // The second set took both displays, so none is left for the first when its file arrives.
        // That is reported as a failure and not passed over in silence.
        QCOMPARE(failureOf(*first), std::optional(Case::overtaken));
        QCOMPARE(first->errorText(), u"Another wallpaper was set while this one downloaded."_s);
        QCOMPARE(f.shownKey(A), u"p/y"_s);
        QCOMPARE(f.shownKey(B), u"p/y"_s);
        // The download it waited for stays.
        QVERIFY(Shop::isOnDisk(Shop::fileURL(f.fileOf(u"p/x"_s)), 4096));
    }

    void aSetOvertakenOnOneDisplayStillSucceeds()
    {
        OwnedP f;
        f.connect({A, B, C});
        f.fromLocalFile(u"p/x"_s);
        f.download(u"p/y"_s);
        auto first = start(SetWallpaperIntent{u"p/x"_s, EditionOption::automatic}.perform());
        const Shuffle::Choice y = Intents::choice(u"p/y"_s);
        // The lambda isn't a coroutine itself; it passes on the task that set() returns. It holds
        // the fixture by reference, so the fixture has to outlive the change, which the wait below
        // makes sure of.
        std::function<QCoro::Task<Shop::Placements>(Shop::Change)> body = [&f, y](Shop::Change change) {
            return f.shop().set(y.colourway, y.pack, Edition::automatic, change, false);
        };
        auto later = start(f.shop().withChange<Shop::Placements>({C}, false, body));
        QTRY_VERIFY(first->finished && later->finished);
        // Losing C to the later change isn't an error, as A and B still took p/x. The set fails as
        // overtaken only when no display is left to it.
        QVERIFY2(!first->error, qPrintable(first->errorText()));
        QCOMPARE(f.shownKey(A), u"p/x"_s);
        QCOMPARE(f.shownKey(B), u"p/x"_s);
        QCOMPARE(f.shownKey(C), u"p/y"_s);
    }

    void withoutDisplaysASetIsOvertakenAndDownloadsNothing()
    {
        OwnedP f;
        f.connect({});
        f.fromLocalFile(u"p/x"_s);
        const auto set = awaitTask(SetWallpaperIntent{u"p/x"_s, EditionOption::automatic}.perform());
        // Having no display at all ends like having lost every one. The shop shows no progress and
        // the file isn't on disk, so this was settled before any copying began.
        QCOMPARE(failureOf(set), std::optional(Case::overtaken));
        QVERIFY(f.shop().progress().isEmpty());
        QVERIFY(!Shop::isOnDisk(Shop::fileURL(f.fileOf(u"p/x"_s)), 4096));
    }

    // MARK: Shuffle actions

    void shuffleWallpaperGivesWhatTheMainDisplayShows()
    {
        OwnedP f;
        f.connect({A, B});
        f.download(u"p/x"_s);
        f.download(u"p/y"_s);
        const auto shuffled = awaitTask(ShuffleWallpaperIntent().perform());
        QVERIFY2(shuffled.finished && !shuffled.error, qPrintable(shuffled.errorText()));
        QVERIFY(*shuffled.value);
        // Either colourway may be picked, so the result is compared with what A shows and not with
        // a fixed key. The check after it rules out that both are merely empty.
        QCOMPARE((*shuffled.value)->id, f.shownKey(A));
        QVERIFY(!f.shownKey(A).isEmpty());
    }

    void shuffleWallpaperWithNothingToShuffleSaysWhy()
    {
        OwnedP f;
        f.connect({A});
        // The fixture has no favourites, so this source has nothing to choose from although the
        // pack does.
        f.shuffle().setSource(Shuffle::Source::favourites);
        const auto shuffled = awaitTask(ShuffleWallpaperIntent().perform());
        QVERIFY(shuffled.finished);
        // The error is the shuffle's own type and not an Intents::Failure: the action passes it
        // on, and with it the sentence that says what to do.
        QVERIFY(shuffled.errorAs<Shuffle::NothingToShuffle>());
        QCOMPARE(shuffled.errorAs<Shuffle::NothingToShuffle>()->description(), u"Add favourites to shuffle from them."_s);
    }

    void setShuffleAppliesWhatItIsGiven_data()
    {
        // An empty interval or source means that none was given, and the stored one, week or all,
        // has to stay. A signal is expected only where wasOn and isOn differ. Given values are
        // stored in the model's spelling, so "sixHours" ends up as "six-hours", and they are
        // stored even when shuffling is turned off.
        QTest::addColumn<bool>("wasOn");
        QTest::addColumn<bool>("isOn");
        QTest::addColumn<QString>("interval"); // option raw value, "" for none
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("storedInterval");
        QTest::addColumn<QString>("storedSource");
        QTest::addColumn<int>("isOnSignals");

        QTest::newRow("off only") << true << false << "" << "" << "week" << "all" << 1;
        QTest::newRow("on again, nothing else") << true << true << "" << "" << "week" << "all" << 0;
        QTest::newRow("on with six hours") << false << true << "sixHours" << "" << "six-hours" << "all" << 1;
        QTest::newRow("favourites") << false << true << "" << "favourites" << "week" << "favourites" << 1;
        QTest::newRow("off, hidden values still apply") << true << false << "hour" << "favourites" << "hour"
                                                        << "favourites" << 1;
    }
    void setShuffleAppliesWhatItIsGiven()
    {
        QFETCH(bool, wasOn);
        QFETCH(bool, isOn);
        QFETCH(QString, interval);
        QFETCH(QString, source);
        QFETCH(QString, storedInterval);
        QFETCH(QString, storedSource);
        QFETCH(int, isOnSignals);
        OwnedP f;
        Shuffle &shuffle = f.shuffle();
        shuffle.setInterval(Shuffle::Interval::week);
        shuffle.setSource(Shuffle::Source::all);
        shuffle.setIsOn(wasOn);
        const QDateTime anchor = shuffle.anchor();
        // Removes what the setup above has written, so that the value found at the end can only
        // come from the intent. Without this the row that turns on what is already on would prove
        // nothing.
        f.defaults.remove(Shuffle::isOnKey);
        // Made after the setup, so that setIsOn(wasOn) isn't counted.
        QSignalSpy changes(&shuffle, &Shuffle::isOnChanged);

        SetShuffleIntent intent;
        intent.isOn = isOn;
        if (!interval.isEmpty())
            intent.interval = optionFromRawValue<ShuffleIntervalOption>(interval);
        if (!source.isEmpty())
            intent.source = optionFromRawValue<ShuffleSourceOption>(source);
        const auto set = awaitTask(intent.perform());
        QVERIFY2(set.finished && !set.error, qPrintable(set.errorText()));
        QCOMPARE(shuffle.isOn(), isOn);
        QCOMPARE(changes.count(), isOnSignals);
        QCOMPARE(f.defaults.boolValue(Shuffle::isOnKey), std::optional(isOn)); // written every time
        QCOMPARE(f.defaults.stringValue(Shuffle::intervalKey), std::optional(storedInterval));
        QCOMPARE(f.defaults.stringValue(Shuffle::sourceKey), std::optional(storedSource));
        // Turning on what is already on must leave the anchor where it was.
        if (wasOn && isOn)
            QCOMPARE(shuffle.anchor(), anchor);
    }

    // MARK: Get and Favourite

    void getAndFavouriteLookAtTheMainDisplayOnly()
    {
        OwnedP f;
        f.connect({A, B});
        f.place(A, u"p/x"_s);
        // B shows another of your wallpapers, so an action that looked at the wrong display would
        // give p/y.
        f.place(B, u"p/y"_s);
        const auto got = awaitTask(GetWallpaperIntent().perform());
        QVERIFY2(got.finished && !got.error, qPrintable(got.errorText()));
        QCOMPARE((*got.value)->id, u"p/x"_s);
        QCOMPARE((*got.value)->name, u"x"_s);

        QSignalSpy changes(&f.favourites(), &Favourites::keysChanged);
        // The second run finds the wallpaper already among the favourites. It must succeed as
        // well, without adding the key again, taking it away or announcing a change.
        for (int run = 0; run < 2; ++run) {
            const auto favoured = awaitTask(FavouriteWallpaperIntent().perform());
            QVERIFY2(favoured.finished && !favoured.error, qPrintable(favoured.errorText()));
        }
        QCOMPARE(f.favourites().keys(), QStringList{u"p/x"_s});
        QCOMPARE(changes.count(), 1);
    }

    void aPictureChosenElsewhereIsNoneOfYours()
    {
        OwnedP f;
        f.connect({A});
        // The last argument makes the display show something other than the wallpaper placed on
        // it, as when the picture was changed outside the application. The record alone must not
        // be believed.
        f.place(A, u"p/x"_s, false);
        const auto got = awaitTask(GetWallpaperIntent().perform());
        QVERIFY(got.finished && !got.error);
        // Get answers with nothing and succeeds, while Favourite, which has nothing to work on,
        // fails with its own sentence. Having no display counts the same for Favourite.
        QCOMPARE(*got.value, std::nullopt);
        const auto favoured = awaitTask(FavouriteWallpaperIntent().perform());
        QCOMPARE(failureOf(favoured), std::optional(Case::noWallpaper));
        QCOMPARE(favoured.errorText(), u"The main display isn't showing one of your wallpapers."_s);

        f.connect({});
        QCOMPARE(failureOf(awaitTask(FavouriteWallpaperIntent().perform())), std::optional(Case::noWallpaper));
    }

    void aPackThatLeftTheCatalogueIsStillFavouritedButNotGiven()
    {
        OwnedP f;
        f.connect({A});
        // No pack of the fixture has this slug. Get needs the pack to build an entity and so gives
        // none, whereas Favourite needs just the key, which the placement still has.
        f.place(A, u"gone/x"_s);
        const auto got = awaitTask(GetWallpaperIntent().perform());
        QCOMPARE(*got.value, std::nullopt);
        const auto favoured = awaitTask(FavouriteWallpaperIntent().perform());
        QVERIFY(favoured.finished && !favoured.error);
        QCOMPARE(f.favourites().keys(), QStringList{u"gone/x"_s});
    }

    // MARK: Focus filter

    void theFocusFilterSetsAndEndsItsWallpaper()
    {
        OwnedP f;
        f.connect({A, B});
        f.download(u"p/x"_s);
        f.download(u"p/y"_s);
        // The wallpaper to come back to when the Focus ends.
        f.place(A, u"p/y"_s);
        WallpaperFocusFilter filter;
        filter.wallpaper = u"p/x"_s;
        filter.edition = EditionOption::light; // only automatic exists
        const auto began = awaitTask(filter.perform());
        QVERIFY2(began.finished && !began.error, qPrintable(began.errorText()));
        QVERIFY(f.shuffle().focus());
        QCOMPARE(f.shownKey(A), u"p/x"_s);
        QCOMPARE(f.displays().file().placements.value(A).edition, u"appearance"_s);

        // The Focus ends while the shop reloads: it doesn't wait.
        f.shop().setState(Shop::State::loading());
        // A filter without a wallpaper is the end of a Focus. The short limit tells the two
        // behaviours apart: waiting out a loading shop would take 15 s.
        const auto ended = awaitTask(WallpaperFocusFilter{}.perform(), 1000);
        QVERIFY2(ended.finished && !ended.error, qPrintable(ended.errorText()));
        QVERIFY(!f.shuffle().focus());
        f.shop().setState(Shop::State::ready());
        // The Focus was dropped at once, but the earlier wallpaper is looked for only after the
        // shop is ready again, and it may take some turns of the event loop to return.
        QTRY_COMPARE(f.shownKey(A), u"p/y"_s);

        // Nothing to end: still fine.
        QVERIFY(!awaitTask(WallpaperFocusFilter{}.perform()).error);
    }

    void aFocusWallpaperNotInYourPacksChangesNothing()
    {
        OwnedP f;
        f.connect({A});
        f.place(A, u"p/y"_s);
        WallpaperFocusFilter filter;
        filter.wallpaper = u"q/x"_s;
        const auto began = awaitTask(filter.perform());
        QCOMPARE(failureOf(began), std::optional(Case::notFound));
        // The failure has to come before the Focus is noted; otherwise its end would later try to
        // undo a change that was never made.
        QVERIFY(!f.shuffle().focus());
        QCOMPARE(f.shownKey(A), u"p/y"_s);
    }

    void theFocusSettingsShowTheWallpaperOrNone()
    {
        OwnedP f;
        const auto none = awaitTask(WallpaperFocusFilter{}.displayRepresentation());
        QCOMPARE(*none.value, (DisplayRepresentation{u"No wallpaper"_s, std::nullopt, std::nullopt}));

        // Works on a copy of the catalogue and hands it back with setPacks(). The new names differ
        // from the slugs, so a title of "Ex" can't have come from the key p/x.
        QList<Pack> catalogue = f.shop().packs();
        catalogue[0].colourways[0].name = u"Ex"_s;
        catalogue[0].colourways[0].thumbnails = {{Appearance::light, u"https://art/x.png"_s}};
        catalogue[0].name = u"Pe"_s;
        f.shop().setPacks(catalogue);
        FakeArt art;
        art.images.insert(u"https://art/x.png"_s, solid(20, 20));
        art.install();
        WallpaperFocusFilter filter;
        filter.wallpaper = u"p/x"_s;
        // The edition has no part in the result: title, subtitle and picture come from the pack
        // and the colourway alone.
        filter.edition = EditionOption::dark; // not shown
        const auto shown = awaitTask(filter.displayRepresentation());
        QCOMPARE(shown.value->title, u"Ex"_s);
        QCOMPARE(shown.value->subtitle, std::optional(u"Pe"_s));
        QVERIFY(shown.value->image && shown.value->image->startsWith("\x89PNG"));
    }

    void theFocusRecordKeepsWhatTheFilterWasLastGiven()
    {
        TestEnvironment here;
        const QString path = here.path(u"support/focus-filter.json"_s);
        // Never given anything: no Focus names a wallpaper.
        QCOMPARE(WallpaperFocusFilter::Record::read(path), WallpaperFocusFilter{});

        WallpaperFocusFilter given;
        given.wallpaper = u"p/x"_s;
        given.edition = EditionOption::timeOfDay;
        QVERIFY(WallpaperFocusFilter::Record::write(given, path));
        // Only the file's owner may read or write the record.
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(WallpaperFocusFilter::Record::read(path), given);

        // The captured path lives in the lambda and not in the coroutine it starts, so the reader
        // has to stay set while a read is running; cleanup() removes it afterwards. The path is
        // captured by value, as the lambda may outlast this function's locals.
        WallpaperFocusFilter::setReader([path]() -> QCoro::Task<WallpaperFocusFilter> {
            co_return WallpaperFocusFilter::Record::read(path);
        });
        QCOMPARE(*awaitTask(WallpaperFocusFilter::current()).value, given);

        // A record that can't be read is no answer, and is set aside before a new one.
        QFile broken(path);
        // Opening for writing alone empties the file, so nothing of the good record is left behind
        // the new text.
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // "appearance" is the model's word for the automatic edition and not an option's, so the
        // record is sound JSON and still can't be decoded.
        broken.write("{\"edition\": \"appearance\"}");
        broken.close();
        // An unreadable record is an error and not an empty filter, since an empty filter would
        // mean that no Focus names a wallpaper.
        QVERIFY(awaitTask(WallpaperFocusFilter::current()).errorAs<WallpaperFocusFilter::Unreadable>());
        QVERIFY(WallpaperFocusFilter::Record::write(WallpaperFocusFilter{}, path));
        QVERIFY(QFile::exists(path + u".unreadable"_s));
        QCOMPARE(WallpaperFocusFilter::Record::read(path), WallpaperFocusFilter{});
    }

    void recordsDecodeOnlyWhatTheyHold_data()
    {
        // A wallpaper that is missing or null counts as none, and so {} is a whole record. A value
        // of the wrong type, an edition spelt the model's way or anything but an object spoils the
        // record as a whole; no part of it is kept.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("wallpaper"); // "" for none
        QTest::newRow("both") << QByteArray(R"({"wallpaper":"p/x","edition":"dark"})") << true << "p/x";
        QTest::newRow("no wallpaper") << QByteArray(R"({"edition":"automatic"})") << true << "";
        QTest::newRow("null wallpaper") << QByteArray(R"({"wallpaper":null})") << true << "";
        QTest::newRow("empty object") << QByteArray("{}") << true << "";
        QTest::newRow("model raw value") << QByteArray(R"({"edition":"time-of-day"})") << false << "";
        QTest::newRow("number") << QByteArray(R"({"wallpaper":3})") << false << "";
        QTest::newRow("array") << QByteArray("[]") << false << "";
        QTest::newRow("text") << QByteArray("wallpaper") << false << "";
    }
    void recordsDecodeOnlyWhatTheyHold()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, wallpaper);
        const auto filter = WallpaperFocusFilter::Record::decode(json);
        QCOMPARE(filter.has_value(), decodes);
        // Rows that don't decode have nothing more to compare. A missing wallpaper becomes a null
        // QString, which Qt holds equal to the empty text in the table.
        if (filter)
            QCOMPARE(filter->wallpaper.value_or(QString()), wallpaper);
    }

    // MARK: Shortcut phrases

    void theShortcutsEndWithTheApplicationsName()
    {
        // The application's name is handed in and built into each phrase, so the phrases follow
        // whatever name the caller gives.
        const QList<PelmoraShortcuts::Shortcut> shortcuts = PelmoraShortcuts::appShortcuts(u"Pelmora"_s);
        // A failed comparison leaves the test here, so the indexes below can't run past the end of
        // a shorter list.
        QCOMPARE(shortcuts.size(), 3);
        QCOMPARE(shortcuts[0].action, u"Shuffle Wallpaper"_s);
        QCOMPARE(shortcuts[0].phrases,
                 (QStringList{u"Shuffle my wallpaper with Pelmora"_s, u"New wallpaper from Pelmora"_s}));
        QCOMPARE(shortcuts[0].symbol, u"shuffle"_s);
        QCOMPARE(shortcuts[1].action, u"Set Wallpaper"_s);
        QCOMPARE(shortcuts[1].phrases, QStringList{u"Set my wallpaper with Pelmora"_s});
        QCOMPARE(shortcuts[1].symbol, u"photo.on.rectangle"_s);
        QCOMPARE(shortcuts[2].action, u"Favourite Current Wallpaper"_s);
        // The short title isn't always the action's name: this one leaves out "Current".
        QCOMPARE(shortcuts[2].shortTitle, u"Favourite Wallpaper"_s);
        QCOMPARE(shortcuts[2].phrases, QStringList{u"Favourite this wallpaper in Pelmora"_s});
        QCOMPARE(shortcuts[2].symbol, u"heart"_s);
        // A Set Wallpaper made from its phrase has no wallpaper yet and the automatic edition.
        QCOMPARE(SetWallpaperIntent{}.wallpaper, QString());
        QCOMPARE(SetWallpaperIntent{}.edition, EditionOption::automatic);
    }
};

PELMORA_TEST_MAIN_GUI(IntentsTest)
#include "tst_Intents.moc"
