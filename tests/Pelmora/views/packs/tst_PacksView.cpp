/*
 * Checks what the packs page's model shows for a given catalogue, set of purchases, search text
 * and account state. Most tests build a Page, fill its shop through load() and read the three
 * sections back as slugs, titles or model roles, while filtering, badges, subtitles, thumbnails
 * and the slide show are called directly as plain functions. Signal spies are made after the shop
 * is filled, so they count only the changes under test. The keychain stores are swapped for the
 * whole run, and the stored settings and session token are cleared before each test, since they
 * would otherwise carry over from one to the next.
 */
#include "Pelmora/shop/Keychain.h"
#include "Pelmora/views/packs/PacksView.h"
#include "Platform/UserDefaults.h"
#include "Platform/session/SecretService.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopTestSupport.h"
#include "support/ClientTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace Qt::StringLiterals;
using Tester = QAbstractItemModelTester;

namespace {

// Names the screen, its desktop picture and the recorded placement alike; the three are matched by
// this one value.
const QString screenA = u"AAAAAAAA-0000-0000-0000-000000000001"_s;

// Noon UTC on a day of January 2025, so a larger number is a later date: day(1) comes before
// day(3). Numbers outside 1 to 31 give an invalid date.
QDateTime day(int d) { return QDateTime(QDate(2025, 1, d), QTime(12, 0), Qt::UTC); }

// Gives the slugs in row order, so comparing the result checks the order as well as the content.
QStringList slugs(const PackListModel &model)
{
    QStringList out;
    for (const PackListModel::Row &row : model.rows())
        out.append(row.pack.slug);
    return out;
}

QStringList slugs(const QList<Pack> &packs)
{
    QStringList out;
    for (const Pack &p : packs)
        out.append(p.slug);
    return out;
}

// sections() hands out plain QObjects, so they are cast back. The entries must all be PackSection,
// as the cast is used unchecked.
QStringList titles(const PacksViewModel &view)
{
    QStringList out;
    for (QObject *section : view.sections())
        out.append(qobject_cast<PackSection *>(section)->title());
    return out;
}

// A pack for the search tests, whose name, slug and colourway names can differ from one another.
// The price is always $12, which lets a test check that searching for a price finds nothing.
Pack named(const QString &slug, const QString &name, const QStringList &colourwayNames, bool onSale = true,
           bool isFree = false)
{
    Pack p = pack(slug, onSale, isFree, {});
    p.name = name;
    p.price = u"$12"_s;
    for (const QString &n : colourwayNames) {
        // The colourway's slug is made from its name, so "Low Tide" becomes "low-tide".
        Colourway c = colourway(n.toLower().replace(u' ', u'-'), false);
        c.name = n;
        p.colourways.append(c);
    }
    return p;
}

// Catalogue: a (sale), b (free), c (unreleased), d (sale), e (free).
QList<Pack> catalogue()
{
    return {pack(u"a"_s, true, false), pack(u"b"_s, false, true), pack(u"c"_s, false, false),
            pack(u"d"_s, true, false), pack(u"e"_s, false, true)};
}

// bought: "slug" or "slug@day"; every free pack of the catalogue is owned for free.
void load(Shop &shop, const QList<Pack> &packs, const QStringList &bought = {})
{
    // Replaces all the shop knows about packs and ownership, so a second call on the same shop
    // starts from its own arguments and not from the first call's purchases.
    shop.setPacks(packs);
    Shop::PackMap boughtPacks, free;
    for (const Pack &p : packs) {
        if (p.isFree)
            free.insert(p.slug, owned(p.slug));
    }
    for (const QString &entry : bought) {
        // "d@3" splits into "d" and "3" and is owned since day(3). A bare "c" has one part and
        // gets no date. A slug must therefore not contain an @ itself.
        const QStringList parts = entry.split(u'@');
        boughtPacks.insert(parts[0], owned(parts[0], parts.size() > 1 ? std::optional(day(parts[1].toInt()))
                                                                      : std::nullopt));
    }
    // The bought packs go in over the free ones, so a pack in both keeps its purchase: with "b@1"
    // the entry for b is the dated one.
    Shop::PackMap all = free;
    all.insert(boughtPacks);
    shop.setBought(boughtPacks);
    shop.setFree(free);
    shop.setOwned(all);
}

// A page over a store, its three lists watched by model testers.
struct Page : ShopFixture {
    // As a member of the derived struct the view is destroyed before the fixture, whose shop and
    // account it points to.
    PacksViewModel view;
    // The testers come after the view because they watch its models. In QtTest mode a broken model
    // rule, such as a row inserted without notice, is reported as a failure of the running test.
    Tester yours{view.yours()->packs(), Tester::FailureReportingMode::QtTest};
    Tester free{view.free()->packs(), Tester::FailureReportingMode::QtTest};
    Tester inShop{view.inShop()->packs(), Tester::FailureReportingMode::QtTest};

    Page()
    {
        // The view gets a plain pointer; the shop still belongs to the fixture.
        view.setShop(shop.get());
        view.setAccount(&account);
    }
};

} // namespace

// Slots ending in _data fill the rows for the slot of the same name, which runs once per row. The
// rest are single tests that follow one page through several changes.
class PacksViewTest : public QObject
{
    Q_OBJECT

    Platform::UserDefaults &defaults = Platform::UserDefaults::standard();
    // The keychain holds pointers to these two stores, so they are taken out again in
    // cleanupTestCase, before the test object goes.
    Platform::FakeSecretStore first;
    Platform::FakeSecretStore second;

private slots:
    void initTestCase() { Keychain::setStores(&first, &second); }
    void cleanupTestCase() { Keychain::setStores(nullptr, nullptr); }
    // Seen colourways decide the "new" badge and a stored token decides whether an account starts
    // signed in, so values left by an earlier test would change the results of the next.
    void init()
    {
        defaults.remove(Shop::seenColourwaysKey);
        defaults.remove(Shop::showsUnreleasedKey);
        Keychain::remove(Keychain::Item::sessionToken);
    }
    // Runs after the test function has returned, when its page is already destroyed.
    void cleanup() { drainEvents(); }

    // The expected slugs are in catalogue order. Names and slugs differ on purpose: "hidden-slug"
    // is called Coast, so a hit on its slug would show up as an extra result.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");
        const QStringList all{u"noir"_s, u"angstrom"_s, u"strasse"_s, u"hidden-slug"_s, u"istanbul"_s};
        QTest::newRow("empty") << QString() << all;
        QTest::newRow("spaces only filter nothing") << u"  \t "_s << all;
        QTest::newRow("letter case") << u"CAFÉ"_s << QStringList{u"noir"_s};
        QTest::newRow("accents dropped from the query") << u"cafe"_s << QStringList{u"noir"_s};
        QTest::newRow("accents dropped from the name") << u"angstrom"_s << QStringList{u"angstrom"_s};
        // The accent is a separate character after the e here, yet it must find the same pack as
        // the single letter é.
        QTest::newRow("decomposed accent in the query") << u"Cafe\u0301"_s << QStringList{u"noir"_s};
        QTest::newRow("spaces and tabs around") << u" \tcafe  "_s << QStringList{u"noir"_s};
        // Trimming covers the no-break and the em space too, while the next row shows that a line
        // break stays in the query and so matches nothing.
        QTest::newRow("no-break space around") << u"\u00a0cafe\u2003"_s << QStringList{u"noir"_s};
        QTest::newRow("line break is not trimmed") << u"cafe\n"_s << QStringList();
        QTest::newRow("inner space kept") << u"café noir"_s << QStringList{u"noir"_s};
        QTest::newRow("colourway name") << u"fjord"_s << QStringList{u"angstrom"_s};
        // "ORD" is found inside "Fjord", whatever the letter case and not just at the start of a
        // word.
        QTest::newRow("part of a word") << u"ORD"_s << QStringList{u"angstrom"_s};
        QTest::newRow("sharp s") << u"STRAẞE"_s << QStringList{u"strasse"_s};
        // Café Noir, ÅNGSTRÖM and Istanbul contain an n. Coast is left out although its slug
        // "hidden-slug" has one.
        QTest::newRow("several packs in catalogue order") << u"n"_s
                                                          << QStringList{u"noir"_s, u"angstrom"_s, u"istanbul"_s};
        QTest::newRow("slug not searched") << u"hidden"_s << QStringList();
        QTest::newRow("price not searched") << u"$12"_s << QStringList();
        QTest::newRow("nothing") << u"zzz"_s << QStringList();
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        // Istanbul has no colourways, so a pack must be found by its name alone.
        const QList<Pack> packs{named(u"noir"_s, u"Café Noir"_s, {u"Dawn"_s}),
                                named(u"angstrom"_s, u"ÅNGSTRÖM"_s, {u"Fjord"_s, u"Ice"_s}),
                                named(u"strasse"_s, u"Straße"_s, {u"Lamp"_s}),
                                named(u"hidden-slug"_s, u"Coast"_s, {u"Tide"_s}),
                                named(u"istanbul"_s, u"Istanbul"_s, {}),
                                };
        // The locale is given, so the result doesn't depend on the machine's language.
        QCOMPARE(slugs(PacksViewModel::filter(packs, query, QLocale(QLocale::English))), found);
    }

    // The page folds letters as its locale does: Turkish keeps dotless ı apart from i.
    void searchFollowsTheLocale()
    {
        const QList<Pack> packs{named(u"istanbul"_s, u"ISTANBUL"_s, {})};
        QCOMPARE(PacksViewModel::filter(packs, u"istanbul"_s, QLocale(QLocale::English)).size(), 1);
        QCOMPARE(PacksViewModel::filter(packs, u"istanbul"_s, QLocale(QLocale::Turkish)).size(), 0);
        QCOMPARE(PacksViewModel::filter(packs, u"ıstanbul"_s, QLocale(QLocale::Turkish)).size(), 1);
    }

    // The rows give the catalogue, the purchases and the query, then what each list must hold. A
    // section without packs must be missing from the shown titles.
    void sections_data()
    {
        QTest::addColumn<QList<Pack>>("packs");
        QTest::addColumn<QStringList>("bought");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shownSections");
        QTest::addColumn<QStringList>("yours");
        QTest::addColumn<QStringList>("free");
        QTest::addColumn<QStringList>("inShop");
        QTest::addColumn<QString>("noResultsTitle"); // empty: not shown

        QTest::newRow("nothing bought") << catalogue() << QStringList() << QString()
                                        << QStringList{u"Free"_s, u"In the shop"_s} << QStringList()
                                        << QStringList{u"b"_s, u"e"_s} << QStringList{u"a"_s, u"d"_s} << QString();
        // a@1 comes before d@3 although d was listed first, and c follows because it has no date.
        // c is neither on sale nor free, yet it shows because it is owned. With a and d bought,
        // nothing is left for the shop section.
        QTest::newRow("yours by date, undated last")
            << catalogue() << QStringList{u"d@3"_s, u"c"_s, u"a@1"_s} << QString()
            << QStringList{u"Yours"_s, u"Free"_s} << QStringList{u"a"_s, u"d"_s, u"c"_s}
            << QStringList{u"b"_s, u"e"_s} << QStringList() << QString();
        // Buying b takes it out of Free, so a pack is never shown in both sections.
        QTest::newRow("bought free pack is yours only")
            << catalogue() << QStringList{u"b@1"_s} << QString() << QStringList{u"Yours"_s, u"Free"_s, u"In the shop"_s}
            << QStringList{u"b"_s} << QStringList{u"e"_s} << QStringList{u"a"_s, u"d"_s} << QString();
        // "gone" is owned, but the catalogue has no pack to show for it, so the Yours section
        // stays away.
        QTest::newRow("library pack missing from the catalogue")
            << catalogue() << QStringList{u"gone@1"_s} << QString() << QStringList{u"Free"_s, u"In the shop"_s}
            << QStringList() << QStringList{u"b"_s, u"e"_s} << QStringList{u"a"_s, u"d"_s} << QString();
        QTest::newRow("no free packs: no Free section")
            << QList<Pack>{pack(u"a"_s, true, false)} << QStringList() << QString() << QStringList{u"In the shop"_s}
            << QStringList() << QStringList() << QStringList{u"a"_s} << QString();
        // The query is trimmed to "d" before matching. Yours goes as well, since its only pack, c,
        // doesn't match.
        QTest::newRow("query keeps some sections")
            << catalogue() << QStringList{u"c@1"_s} << u"  d "_s << QStringList{u"In the shop"_s} << QStringList()
            << QStringList() << QStringList{u"d"_s} << QString();
        // Matching uses the trimmed text but the title quotes the query with its spaces.
        QTest::newRow("nothing found: the query as typed")
            << catalogue() << QStringList() << u" zz "_s << QStringList() << QStringList() << QStringList()
            << QStringList() << u"No Results for “ zz ”"_s;
        QTest::newRow("spaces over a catalogue: everything")
            << catalogue() << QStringList() << u"   "_s << QStringList{u"Free"_s, u"In the shop"_s} << QStringList()
            << QStringList{u"b"_s, u"e"_s} << QStringList{u"a"_s, u"d"_s} << QString();
        // Spaces filter nothing, but they still count as a query for the message. With no packs
        // the page reports no results, while the next row, without any query, stays silent.
        QTest::newRow("spaces over an empty catalogue: no results")
            << QList<Pack>() << QStringList() << u"   "_s << QStringList() << QStringList() << QStringList()
            << QStringList() << u"No Results for “   ”"_s;
        QTest::newRow("empty catalogue without a query")
            << QList<Pack>() << QStringList() << QString() << QStringList() << QStringList() << QStringList()
            << QStringList() << QString();
    }
    // Fills the shop first and sets the query afterwards, so the lists have to follow both. The
    // three sections can be read even when they aren't shown; they are then empty.
    void sections()
    {
        QFETCH(QList<Pack>, packs);
        QFETCH(QStringList, bought);
        QFETCH(QString, query);
        QFETCH(QStringList, shownSections);
        QFETCH(QStringList, yours);
        QFETCH(QStringList, free);
        QFETCH(QStringList, inShop);
        QFETCH(QString, noResultsTitle);
        Page page;
        load(*page.shop, packs, bought);
        page.view.setQuery(query);
        QCOMPARE(titles(page.view), shownSections);
        QCOMPARE(slugs(page.view.yours()->packList()), yours);
        QCOMPARE(slugs(page.view.free()->packList()), free);
        QCOMPARE(slugs(page.view.inShop()->packList()), inShop);
        QCOMPARE(page.view.yours()->count(), yours.size());
        QCOMPARE(page.view.free()->isShown(), !free.isEmpty());
        QCOMPARE(page.view.showsNoResults(), !noResultsTitle.isEmpty());
        QCOMPARE(page.view.noResultsTitle(), noResultsTitle);
    }

    // A colourway's name finds its whole pack, and the header counts packs.
    void colourwayMatchCountsPacks()
    {
        // "Tide" and "Low Tide" both match, yet coast is counted once. Its row still reports all 3
        // colourways, not just the 2 that matched.
        Page page;
        load(*page.shop, {named(u"coast"_s, u"Coast"_s, {u"Tide"_s, u"Low Tide"_s, u"Dune"_s}),
                          named(u"forest"_s, u"Forest"_s, {u"Moss"_s})});
        page.view.setQuery(u"tide"_s);
        QCOMPARE(slugs(page.view.inShop()->packList()), QStringList{u"coast"_s});
        QCOMPARE(page.view.inShop()->count(), 1);
        QCOMPARE(page.view.inShop()->countText(), u"1"_s);
        QCOMPARE(page.view.inShop()->packs()->data(page.view.inShop()->packs()->index(0), PackListModel::ColourwayCountRole),
                 QVariant(3));
    }

    void countTextFollowsTheLocale()
    {
        // 1200 packs are enough for a thousands separator: "1.200" in German and "1,200" in
        // American English. The text changes twice while the number stays the same, so
        // countChanged must not fire.
        Page page;
        QList<Pack> packs;
        for (int i = 0; i < 1200; ++i)
            packs.append(pack(u"p%1"_s.arg(i), true, false));
        load(*page.shop, packs);
        QSignalSpy text(page.view.inShop(), &PackSection::countTextChanged);
        QSignalSpy count(page.view.inShop(), &PackSection::countChanged);
        page.view.setLocale(QLocale(QLocale::German));
        QCOMPARE(page.view.inShop()->countText(), u"1.200"_s);
        page.view.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(page.view.inShop()->countText(), u"1,200"_s);
        QCOMPARE(text.count(), 2);
        QCOMPARE(count.count(), 0);
    }

    // The banner shows in all the states here except signed in, also while a sign-in is under way
    // and after it has failed.
    void banner_data()
    {
        QTest::addColumn<bool>("storedToken");
        QTest::addColumn<QString>("step");
        QTest::addColumn<Account::StateKind>("state");
        QTest::addColumn<bool>("shows");
        QTest::newRow("signed out") << false << QString() << Account::StateKind::signedOut << true;
        QTest::newRow("requesting") << false << u"sign in"_s << Account::StateKind::requesting << true;
        QTest::newRow("failed") << false << u"fail"_s << Account::StateKind::failed << true;
        QTest::newRow("signed in") << true << QString() << Account::StateKind::signedIn << false;
        QTest::newRow("signed out again") << true << u"sign out"_s << Account::StateKind::signedOut << true;
    }
    void banner()
    {
        QFETCH(bool, storedToken);
        QFETCH(QString, step);
        QFETCH(Account::StateKind, state);
        QFETCH(bool, shows);
        // The token is saved before the page is made because the account reads it as it starts:
        // the "signed in" row takes no further step.
        if (storedToken)
            QVERIFY(Keychain::save(u"stored"_s, Keychain::Item::sessionToken));
        Page page;
        // An empty catalogue leaves the banner alone on the page.
        QVERIFY(page.view.sections().isEmpty());
        QVERIFY(!page.view.showsNoResults());
        QSignalSpy changes(&page.view, &PacksViewModel::showsSignInBannerChanged);
        // Read before the step, as the expected number of signals depends on it: signing out turns
        // the banner on and gives one, while a request that starts or fails leaves it on and gives
        // none.
        const bool before = page.view.showsSignInBanner();
        if (step == u"sign in" || step == u"fail")
            page.account.signIn();
        // The failure comes from a request that ends later, so it is waited for, up to 15 seconds.
        if (step == u"fail")
            QVERIFY(QTest::qWaitFor([&] { return page.account.stateKind() == Account::StateKind::failed; }, 15000));
        if (step == u"sign out")
            page.account.signOut();
        QCOMPARE(page.account.stateKind(), state);
        QCOMPARE(page.view.showsSignInBanner(), shows);
        QCOMPARE(changes.count(), before == shows ? 0 : 1);
        // The "requesting" row still has a sign-in under way, which is ended before the page goes.
        page.account.cancelSignIn();
    }

    void noAccountNoBanner()
    {
        // Without a shop or an account the view must still answer: no banner and no sections.
        PacksViewModel view;
        QVERIFY(!view.showsSignInBanner());
        QVERIFY(view.sections().isEmpty());
    }

    // Only real changes are announced: the same query, a change the lists don't read,
    // or the same catalogue again give no signal.
    void announcesOnlyRealChanges()
    {
        Page page;
        load(*page.shop, catalogue());
        QSignalSpy query(&page.view, &PacksViewModel::queryChanged);
        QSignalSpy sections(&page.view, &PacksViewModel::sectionsChanged);
        QSignalSpy noResults(&page.view, &PacksViewModel::showsNoResultsChanged);
        QSignalSpy title(&page.view, &PacksViewModel::noResultsTitleChanged);
        QSignalSpy rows(page.view.inShop()->packs(), &QAbstractItemModel::dataChanged);
        QSignalSpy resets(page.view.inShop()->packs(), &QAbstractItemModel::modelReset);

        // Five changes that alter no list: the same query, an equal catalogue, download progress,
        // the time of the last check, and a single space. Only the space is a new query text, so
        // queryChanged comes once.
        page.view.setQuery(QString());
        page.shop->setPacks(catalogue());
        page.shop->setProgress({{u"f_1"_s, 0.5}});
        page.shop->setLastChecked(day(1));
        page.view.setQuery(u" "_s); // filters nothing
        QCOMPARE(query.count(), 1);
        QCOMPARE(sections.count(), 0);
        QCOMPARE(rows.count(), 0);

        // "zz" empties the page, which changes the sections, the no-results flag and the title
        // once each. "zzz" changes only the quoted title.
        page.view.setQuery(u"zz"_s);
        page.view.setQuery(u"zzz"_s); // still nothing found, another title
        QCOMPARE(sections.count(), 1);
        QCOMPARE(noResults.count(), 1);
        QCOMPARE(title.count(), 2);
        // Clearing the query brings the sections back, takes the message away and empties the
        // title, one more signal for each. No model is reset on the way, so rows came and went one
        // range at a time.
        page.view.setQuery(QString());
        QCOMPARE(sections.count(), 2);
        QCOMPARE(noResults.count(), 2);
        QCOMPARE(title.count(), 3);
        QCOMPARE(resets.count(), 0);
    }

    // Rows follow the catalogue by slug: moved, inserted, removed or changed in place.
    void rowsFollowTheCatalogue()
    {
        Page page;
        // The model is taken before the shop is filled and must stay the same object throughout,
        // since the views and the spies hold on to it.
        auto &model = *page.view.inShop()->packs();
        load(*page.shop, {pack(u"a"_s, true, false), pack(u"b"_s, true, false), pack(u"c"_s, true, false)});
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy count(page.view.inShop(), &PackSection::countChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        // The order a, b, c becomes c, a, b and a gets a new price. That must come out as moves
        // and one dataChanged for the price, with no row inserted or removed.
        Pack priced = pack(u"a"_s, true, false);
        priced.price = u"$9"_s;
        page.shop->setPacks({pack(u"c"_s, true, false), priced, pack(u"b"_s, true, false)});
        QCOMPARE(slugs(model), (QStringList{u"c"_s, u"a"_s, u"b"_s}));
        QCOMPARE(model.data(model.index(1), PackListModel::PriceRole), QVariant(u"$9"_s));
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(count.count(), 0);

        // From c, a, b to d, b: d is inserted, c and a are removed. The count goes from 3 to 2 and
        // is announced once, not at every step.
        page.shop->setPacks({pack(u"d"_s, true, false), pack(u"b"_s, true, false)});
        QCOMPARE(slugs(model), (QStringList{u"d"_s, u"b"_s}));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(count.count(), 1);
        // At least one, because c and a may leave as one range or as two.
        QVERIFY(removed.count() >= 1);
        QCOMPARE(resets.count(), 0);
        QVERIFY(moved.count() >= 1);
    }

    // Opening goes through both the action and the signal. The action gets the whole pack, the
    // signal its slug.
    void open()
    {
        Page page;
        load(*page.shop, catalogue());
        QList<Pack> opened;
        page.view.setOpenAction([&](const Pack &p) { opened.append(p); });
        QSignalSpy signal(&page.view, &PacksViewModel::packOpened);
        page.view.open(u"b"_s);
        QCOMPARE(slugs(opened), QStringList{u"b"_s});
        // Compares the whole pack, so the action must get the catalogue's own values and not just
        // a matching slug.
        QCOMPARE(opened.at(0), pack(u"b"_s, false, true));
        QCOMPARE(signal.count(), 1);
        QCOMPARE(signal.at(0).at(0).toString(), u"b"_s);

        // A pack no section shows, or one the search hides, opens nothing.
        page.view.open(u"c"_s);
        page.view.setQuery(u"d"_s);
        page.view.open(u"a"_s);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(signal.count(), 1);
    }

    // A pack on a display wins over new colourways, and only that badge is prominent. The count is
    // written plainly as "1200", unlike the section counts, which are grouped by locale.
    void badge_data()
    {
        QTest::addColumn<bool>("isShowing");
        QTest::addColumn<qint64>("newColourways");
        QTest::addColumn<QString>("text"); // empty: no badge
        QTest::addColumn<bool>("prominent");
        QTest::newRow("neither") << false << qint64(0) << QString() << false;
        QTest::newRow("on a display") << true << qint64(0) << u"On your desk"_s << true;
        QTest::newRow("on a display beats new ones") << true << qint64(2) << u"On your desk"_s << true;
        QTest::newRow("one new") << false << qint64(1) << u"1 new"_s << false;
        QTest::newRow("many new, no grouping") << false << qint64(1200) << u"1200 new"_s << false;
    }
    void badge()
    {
        QFETCH(bool, isShowing);
        QFETCH(qint64, newColourways);
        QFETCH(QString, text);
        QFETCH(bool, prominent);
        // No badge is an empty optional and not a badge with an empty text, so the text is
        // compared only when there is one.
        const std::optional<PackPoster::Badge> badge = PackPoster::badgeFor(isShowing, newColourways);
        QCOMPARE(badge.has_value(), !text.isEmpty());
        if (badge) {
            QCOMPARE(badge->text, text);
            QCOMPARE(badge->prominent, prominent);
        }
    }

    void subtitle_data()
    {
        QTest::addColumn<Pack>("pack");
        QTest::addColumn<QString>("subtitle");
        // Phases are taken off the first two colourways, which leaves z as the only one with
        // time-of-day art. One is enough for the subtitle to mention it; the copy below loses that
        // one too.
        Pack phased = pack(u"a"_s, true, false, {u"x"_s, u"y"_s, u"z"_s});
        phased.colourways[0].phases.clear();
        phased.colourways[1].phases.clear();
        Pack plain = phased;
        plain.colourways[2].phases.clear();
        QTest::newRow("no colourways") << pack(u"a"_s, true, false, {}) << u"0 colourways"_s;
        QTest::newRow("phase art on one colourway") << phased << u"3 colourways · Time of day"_s;
        QTest::newRow("no phase art") << plain << u"3 colourways"_s;
    }
    void subtitle()
    {
        // The fetched value is named pack and hides the helper function of that name inside this
        // slot.
        QFETCH(Pack, pack);
        QFETCH(QString, subtitle);
        QCOMPARE(PackPoster::subtitleFor(pack), subtitle);
    }

    // The asked appearance comes first and the other one stands in for it. Addresses that aren't
    // https count as missing, so a file address for light gives the dark one, and plain http with
    // no dark one gives nothing.
    void thumbnail_data()
    {
        QTest::addColumn<QStringList>("thumbnails"); // light, dark; empty text: none
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("shown");
        const QString light = u"https://127.0.0.1/l.png"_s, dark = u"https://127.0.0.1/d.png"_s;
        QTest::newRow("light of both") << QStringList{light, dark} << false << light;
        QTest::newRow("dark of both") << QStringList{light, dark} << true << dark;
        QTest::newRow("dark falls back to light") << QStringList{light, QString()} << true << light;
        QTest::newRow("light falls back to dark") << QStringList{QString(), dark} << false << dark;
        QTest::newRow("none") << QStringList{QString(), QString()} << true << QString();
        QTest::newRow("a file address is none") << QStringList{u"file:///etc/x.png"_s, dark} << false << dark;
        QTest::newRow("plain http is none") << QStringList{u"http://127.0.0.1/l.png"_s, QString()} << false << QString();
    }
    void thumbnail()
    {
        QFETCH(QStringList, thumbnails);
        QFETCH(bool, dark);
        QFETCH(QString, shown);
        Colourway c = colourway(u"c"_s);
        // An empty text means the colourway has no entry for that appearance at all, rather than
        // an entry with an empty address.
        if (!thumbnails[0].isEmpty())
            c.thumbnails.insert(Appearance::light, thumbnails[0]);
        if (!thumbnails[1].isEmpty())
            c.thumbnails.insert(Appearance::dark, thumbnails[1]);
        const std::optional<QUrl> url = PackPoster::thumbnail(c, dark ? Appearance::dark : Appearance::light);
        // No thumbnail becomes an empty QUrl, which equals the QUrl made from the empty expected
        // text.
        QCOMPARE(url.value_or(QUrl()), QUrl(shown));
    }

    // With three colourways the steps go 0, 1, 2, 0, 1. One or none stays at 0, so a count of zero
    // must not be used as a divisor.
    void slideshow_data()
    {
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("indexes"); // from 0, one step each
        QTest::newRow("three colourways cycle") << true << 3 << QList<int>{1, 2, 0, 1};
        QTest::newRow("two colourways") << true << 2 << QList<int>{1, 0};
        QTest::newRow("one colourway never cycles") << true << 1 << QList<int>{0, 0};
        QTest::newRow("no colourways") << true << 0 << QList<int>{0};
    }
    // Feeds each result back in as the next position, as a running slide show would. The last
    // check starts at 7 with 3 colourways: one step on is 8, which wraps to 2.
    void slideshow()
    {
        QFETCH(bool, hovering);
        QFETCH(int, count);
        QFETCH(QList<int>, indexes);
        int index = 0;
        for (const int expected : indexes) {
            index = PackPoster::nextIndex(hovering, index, count);
            QCOMPARE(index, expected);
        }
        // Leaving settles on the first colourway from anywhere.
        QCOMPARE(PackPoster::nextIndex(false, 2, 3), 0);
        // A position past the end, left from a pack that had more colourways, wraps.
        QCOMPARE(PackPoster::nextIndex(true, 7, 3), 2);
    }

    // Ownership, new colourways and what the displays show reach the posters in place.
    void posterFollowsTheStore()
    {
        // Follows one pack from being for sale, to owned, to having a new colourway, to being on a
        // display. The rows are read through the roles a poster uses.
        Page page;
        Pack coast = pack(u"coast"_s, true, false, {u"tide"_s});
        coast.price = u"$12"_s;
        load(*page.shop, {coast});
        auto &inShop = *page.view.inShop()->packs();
        QCOMPARE(inShop.data(inShop.index(0), PackListModel::PriceRole), QVariant(u"$12"_s));
        QCOMPARE(inShop.data(inShop.index(0), PackListModel::ShowsPriceRole), QVariant(true));
        QCOMPARE(inShop.data(inShop.index(0), PackListModel::BadgeTextRole), QVariant(QString()));
        QCOMPARE(inShop.data(inShop.index(0), PackListModel::AccessibilityHintRole), QVariant(u"Previews the pack"_s));
        QCOMPARE(inShop.data(inShop.index(0), PackListModel::AccessibleNameRole),
                 QVariant(u"coast, $12, 1 colourways · Time of day"_s));

        // The same catalogue with a purchase moves coast from the shop section to Yours. The price
        // goes from the row and from the accessible name, and the hint turns from previewing to
        // opening.
        load(*page.shop, {coast}, {u"coast@1"_s});
        auto &yours = *page.view.yours()->packs();
        QCOMPARE(slugs(yours), QStringList{u"coast"_s});
        QCOMPARE(yours.data(yours.index(0), PackListModel::ShowsPriceRole), QVariant(false));
        QCOMPARE(yours.data(yours.index(0), PackListModel::PriceRole), QVariant(QString()));
        QCOMPARE(yours.data(yours.index(0), PackListModel::AccessibilityHintRole), QVariant(u"Opens the pack"_s));
        QCOMPARE(yours.data(yours.index(0), PackListModel::AccessibleNameRole), QVariant(u"coast, 1 colourways · Time of day"_s));

        // A colourway added after the pack was seen is new until the detail marks it seen.
        page.shop->markSeen(u"coast"_s);
        // Made after markSeen, so only what follows counts: one change for the new colourway and
        // one more for the display.
        QSignalSpy changed(&yours, &QAbstractItemModel::dataChanged);
        // Dune is the only difference, as the price is copied over. Tide was already marked seen,
        // so the badge says "1 new" and not 2.
        Pack grown = pack(u"coast"_s, true, false, {u"tide"_s, u"dune"_s});
        grown.price = coast.price;
        page.shop->setPacks({grown});
        QCOMPARE(yours.data(yours.index(0), PackListModel::BadgeTextRole), QVariant(u"1 new"_s));
        QCOMPARE(yours.data(yours.index(0), PackListModel::BadgeProminentRole), QVariant(false));
        QCOMPARE(changed.count(), 1);

        // Shown on a display: the prominent badge takes the place of the count.
        page.workspace.screenList = {Platform::Screen{screenA, u"A"_s, QRect(0, 0, 1920, 1080), true, {}}};
        // The picture the workspace reports and the file in the placement below must be the same
        // path, as coast counts as shown only when the two agree.
        page.workspace.pictures.insert(screenA, QUrl::fromLocalFile(u"/pictures/coast-tide.heic"_s));
        page.displays.refresh();
        Placement placement{u"coast"_s, u"tide"_s, u"appearance"_s, u"/pictures/coast-tide.heic"_s, 0};
        page.displays.recordPlacement(placement, screenA);
        QVERIFY(page.displays.isShowing(grown));
        QCOMPARE(yours.data(yours.index(0), PackListModel::BadgeTextRole), QVariant(u"On your desk"_s));
        QCOMPARE(yours.data(yours.index(0), PackListModel::BadgeProminentRole), QVariant(true));
        // The refresh and the recorded placement together cost one dataChanged, so the row is
        // announced when its badge changes and not at every display event.
        QCOMPARE(changed.count(), 2);
    }

    // The lists keep one entry per colourway, so positions match. In the dark list tide falls back
    // to its light picture, and dune holds its place with an empty address.
    void thumbnailsPerColourway()
    {
        Page page;
        Pack coast = pack(u"coast"_s, true, false, {u"tide"_s, u"dune"_s});
        coast.colourways[0].thumbnails.insert(Appearance::light, u"https://127.0.0.1/tide-light.png"_s);
        load(*page.shop, {coast});
        auto &model = *page.view.inShop()->packs();
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, PackListModel::DarkThumbnailsRole).value<QList<QUrl>>(),
                 (QList<QUrl>{QUrl(u"https://127.0.0.1/tide-light.png"_s), QUrl()}));
        QCOMPARE(model.data(row, PackListModel::LightThumbnailsRole).value<QList<QUrl>>().size(), 2);
    }

    void storeGoesAway()
    {
        // Held by pointer so the shop can be destroyed on its own while the view lives on. The
        // view must then forget the shop and announce its empty sections once.
        auto page = std::make_unique<Page>();
        load(*page->shop, catalogue());
        QSignalSpy sections(&page->view, &PacksViewModel::sectionsChanged);
        page->shop.reset();
        QVERIFY(page->view.sections().isEmpty());
        QCOMPARE(page->view.shop(), nullptr);
        QCOMPARE(sections.count(), 1);
        // Refreshing the displays now shows that a display change no longer needs the destroyed
        // shop.
        page->displays.refresh();
    }
};

// The tests work on models and plain values; no QML is loaded and no window opened.
PELMORA_TEST_MAIN_CORE(PacksViewTest)
#include "tst_PacksView.moc"
