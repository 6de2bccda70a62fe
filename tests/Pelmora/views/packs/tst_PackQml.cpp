// The main window's views' QML as people use them: the unavailable view's symbol and
// action; the display arrangement keeps its tiles while the target moves, so the ring
// fades over to the new one, and its tiles answer Tab, Space and the accessible press;
// the colourway grid makes its cells as they come into view and each chooses with its
// press; a poster crossfades between colourways, in 0.35 s or, under Reduce Motion,
// 0.15 s; on a pack's page a change of edition brings the phase strip in and takes it
// away with the standard spring, a fade alone under Reduce Motion, and at once when the
// strip goes for any other reason. The animation clock is stepped.
#include "Pelmora/AppDelegate.h"
#include "support/QuickItems.h"
#include "support/SteppedAnimationDriver.h"
#include "support/TestEnvironment.h"
#include "support/PrivateDisplay.h"

#include "Pelmora/shop/ShopTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {

// Makes one entry of the list the arrangement view takes as its tiles. The id doubles as the name,
// so the accessible name of tile "A" is "A" too. Tiles are 200 wide, so one at x 0 and one at x
// 240 stand 40 apart.
QVariantMap tile(const QString &id, double x, bool target)
{
    return {{QStringLiteral("id"), id},           {QStringLiteral("name"), id},
            {QStringLiteral("caption"), QString()}, {QStringLiteral("hasCaption"), false},
            {QStringLiteral("x"), x},             {QStringLiteral("y"), 0.0},
            {QStringLiteral("width"), 200.0},     {QStringLiteral("height"), 160.0},
            {QStringLiteral("isTarget"), target}, {QStringLiteral("isPreviewing"), false},
            {QStringLiteral("image"), QUrl()}};
}

// Sends the press and the release straight to the window. sendEvent delivers before it returns, so
// callers can check focus and signals on the next line without waiting.
void press(QWindow *window, Qt::Key key)
{
    // Space alone carries text; Tab, Return and Escape, the other keys pressed in these tests, go
    // with an empty string.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QGuiApplication::sendEvent(window, &down);
    QGuiApplication::sendEvent(window, &up);
}

// Clicks the middle of the item. The point is turned into scene coordinates because mouseClick
// counts from the window's corner, and the window then decides which item gets it. The item must
// therefore be laid out, inside the window and not covered at that point.
void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The application's models as a page reaches them: a shop selling "coast", whose
// "sand" has a morning picture, on one display.
struct PageWorld {
    // Declared before the delegate so that it is destroyed after it: the displays the delegate is
    // given are built on a reference to this workspace.
    Platform::FakeWorkspace workspace;
    std::unique_ptr<AppDelegate> delegate;

    // The order counts: the screen goes into the workspace, the delegate is built and its displays
    // refreshed, and the shop is filled last, so a page loaded afterwards finds one display and a
    // catalogue ready to show.
    PageWorld()
    {
        Platform::Screen screen;
        screen.displayUUID = QStringLiteral("A");
        screen.name = QStringLiteral("A");
        screen.frame = QRect(0, 0, 1920, 1080);
        screen.isPrimary = true;
        workspace.screenList = {screen};
        AppDelegate::Builders b;
        // Captures this, so the world must stay at the same address for as long as the delegate
        // may call the builder.
        b.displays = [this] { return std::make_unique<Displays>(workspace, QStringLiteral("com.example.test")); };
        b.helper = [] {
            return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                                  std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
        };
        b.favourites = [] { return std::make_unique<Favourites>(Platform::UserDefaults::standard()); };
        b.account = [] {
            // The client is pointed at the local machine, so a request started by a page would not
            // go out to the network.
            return std::make_unique<Account>(
                [] { return APIClient(QUrl(QStringLiteral("https://127.0.0.1:1/api/app/v1")), APIClient::makeSession()); });
        };
        // The shop and the shuffle are put together from parts the delegate hands out, which is
        // why their builders take the delegate while the others take nothing.
        b.shop = [](AppDelegate &d) { return std::make_unique<Shop>(d.account(), d.displays(), d.helper()); };
        b.shuffle = [](AppDelegate &d) {
            return std::make_unique<Shuffle>(d.shop(), d.displays(), d.favourites(), Platform::UserDefaults::standard());
        };
        // The builders are moved into the delegate, so b must not be used after this line.
        delegate = std::make_unique<AppDelegate>(std::move(b), std::make_unique<AppDelegate::Steps>());
        delegate->displays().refresh();

        Pack coast;
        coast.slug = QStringLiteral("coast");
        coast.name = QStringLiteral("Coast");
        coast.onSale = true;
        Colourway sand;
        sand.slug = QStringLiteral("sand");
        sand.name = QStringLiteral("Sand");
        sand.phases.insert(QStringLiteral("morning"), QStringLiteral("test:sand-morning"));
        // Sea has no phases, so the pack mixes a colourway with time-of-day art and one without.
        Colourway sea;
        sea.slug = QStringLiteral("sea");
        sea.name = QStringLiteral("Sea");
        coast.colourways = {sand, sea};
        Shop &shop = delegate->shop();
        // The packs and phases go in before the state turns ready, so nothing that reacts to the
        // ready state finds the shop half filled. The "morning" key must match the one in the
        // phases of sand, as the key is what joins a picture to its phase.
        shop.setPacks({coast});
        shop.setPhases({{QStringLiteral("morning"), QStringLiteral("Morning")}});
        shop.setState(Shop::State::ready());
    }
};

// Searches the page's visual children depth first. The segments share one object name, so the text
// they show tells them apart. Gives null when no segment has that title.
QQuickItem *editionSegment(QQuickItem *page, const QString &title)
{
    // A std::function rather than a plain lambda, because the search calls itself by name. It
    // captures by reference and must not leave this call.
    std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
        if (item->objectName() == QLatin1String("editionSegment") && item->property("text").toString() == title)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find(child))
                return found;
        return nullptr;
    };
    return find(page);
}

} // namespace

// Loads one view per test into a window of its own and drives it with keys, clicks and accessible
// presses. The arrangement, poster and edition tests take over the animation driver once their
// window is up, then step it by set times and hand it back at the end. The grid and
// unavailable-view tests leave the driver alone and run on the normal clock.
class PackQmlTest : public QObject
{
    Q_OBJECT

    SteppedAnimationDriver driver;
    // Shared by all the tests and kept as a member so that it outlives the items load() makes,
    // which belong to the test functions.
    QQmlEngine engine;

    // Builds an item from QML text and puts it in the window. Setting the parent item only places
    // it there; the caller owns it. Callers declare the window before the item, so the item is
    // destroyed first. The result is null when the QML fails, so callers check it before use.
    std::unique_ptr<QQuickItem> load(const QByteArray &qml, QQuickWindow &window)
    {
        QQmlComponent component(&engine);
        // The QML comes from the bytes. The address names the source in error messages and is the
        // base for relative addresses.
        component.setData(qml, QUrl(QStringLiteral("qrc:/pack-qml-test.qml")));
        // The error is only logged here. create() then gives null, and the caller's QVERIFY fails
        // with the reason already in the log.
        if (component.isError())
            qWarning().noquote() << component.errorString();
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
        if (item) {
            item->setParentItem(window.contentItem());
            // The window takes the item's size, so the whole item can be clicked and drawn. The
            // QML must set a width and a height for this.
            window.resize(int(item->width()), int(item->height()));
        }
        return item;
    }

private slots:
    void initTestCase()
    {
        // Both variables must be set before the first Quick window is made, as the scene graph
        // reads them when it starts. The software backend needs no graphics card, and the basic
        // loop draws on the GUI thread.
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QSG_RENDER_LOOP", "basic");
        // The style has to be chosen before any QML that imports the controls is loaded; a later
        // call has no effect.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    }

    void theArrangementKeepsItsTilesAndAnswersTheKeyboard()
    {
        QQuickWindow window;
        std::unique_ptr<QQuickItem> view = load("import QtQuick\nimport Pelmora\n"
                                                "DisplayArrangementView { width: 460; height: 220 }",
                                                window);
        QVERIFY(view);
        view->setProperty("tiles", QVariantList{tile(QStringLiteral("A"), 0, true), tile(QStringLiteral("B"), 240, false)});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // From here the animations move by the steps below and not by real time, so the part-way
        // opacities don't depend on how fast the machine is.
        driver.takeOver();
        driver.step(32);

        // QPointer turns null when its item is deleted, so checking both again after the target
        // has moved shows whether the view kept its tiles or made new ones.
        QPointer<QQuickItem> first = findItem(view.get(), QStringLiteral("displayTile-0"));
        QPointer<QQuickItem> second = findItem(view.get(), QStringLiteral("displayTile-1"));
        QVERIFY(first && second);
        // The rings are plain pointers. They stay good only as long as their tiles do, which is
        // checked again before they are next read.
        QQuickItem *firstRing = findItem(first, QStringLiteral("targetRing"));
        QQuickItem *secondRing = findItem(second, QStringLiteral("targetRing"));
        QCOMPARE(firstRing->opacity(), 1.0);
        QCOMPARE(secondRing->opacity(), 0.0);

        // The target moves: the same tiles, the ring fading across with the 0.12 s ease.
        view->setProperty("tiles", QVariantList{tile(QStringLiteral("A"), 0, false), tile(QStringLiteral("B"), 240, true)});
        // 48 ms into a 120 ms fade leaves both rings part-way, so neither opacity can be 0 or 1
        // yet.
        driver.step(48);
        QVERIFY(first && second);
        // The tile found by name must also be the very same item: a new one could carry the name
        // while the old one still waited to be deleted.
        QCOMPARE(findItem(view.get(), QStringLiteral("displayTile-0")), first.data());
        QVERIFY(firstRing->opacity() > 0 && firstRing->opacity() < 1);
        QVERIFY(secondRing->opacity() > 0 && secondRing->opacity() < 1);
        // 48 and 120 make 168 ms, past the end of the 120 ms fade, so the opacities can be
        // compared exactly.
        driver.step(120);
        QCOMPARE(firstRing->opacity(), 0.0);
        QCOMPARE(secondRing->opacity(), 1.0);
        QVERIFY(QAccessible::queryAccessibleInterface(second)->state().selected);
        QVERIFY(!QAccessible::queryAccessibleInterface(first)->state().selected);

        // Tab reaches the tiles; Space and Return select; so does the accessible press.
        QSignalSpy selected(view.get(), SIGNAL(select(QString)));
        // Active focus needs an active window, which is why the test waited for activation before
        // it started.
        press(&window, Qt::Key_Tab);
        QVERIFY(first->hasActiveFocus());
        press(&window, Qt::Key_Space);
        press(&window, Qt::Key_Tab);
        QVERIFY(second->hasActiveFocus());
        press(&window, Qt::Key_Return);
        // Focus is on the second tile by now. Pressing the first through its accessible interface
        // shows that this press goes by the item and not by the focus.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(first);
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("A"));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // Space on A, Return on B and the accessible press on A make three. A Tab that also
        // selected a tile would raise the count.
        QCOMPARE(selected.count(), 3);
        QCOMPARE(selected.at(0).at(0).toString(), QStringLiteral("A"));
        QCOMPARE(selected.at(1).at(0).toString(), QStringLiteral("B"));
        QCOMPARE(selected.at(2).at(0).toString(), QStringLiteral("A"));
        driver.handBack();
    }

    // Sixty colourways: only the cells in view are made; rows 12 apart; the download
    // badge 22 across; a cell chooses with its accessible press and with Space.
    void theColourwayGridIsLazyAndEveryCellCanBeChosen()
    {
        QQuickWindow window;
        // Cell 0 is the selected one and cell 1 the one not downloaded; the other cells are alike.
        // The checks on the badge and the accessible description therefore use c1.
        std::unique_ptr<QQuickItem> grid = load(R"(
            import QtQuick
            import Pelmora
            ColourwayGrid {
                width: 600; height: 260
                cells: ListModel {
                    id: list
                    Component.onCompleted: {
                        for (let i = 0; i < 60; ++i)
                            list.append({ slug: "c" + i, name: "Colourway " + i, thumbnail: "",
                                          notDownloaded: i === 1, hasProgress: false, progress: 0,
                                          isOwned: true, isFavourite: false, showsHeart: false,
                                          isSelected: i === 0, favouriteText: "Favourite",
                                          accessibleValue: i === 1 ? "Not downloaded" : "" })
                    }
                }
            }
        )", window);
        QVERIFY(grid);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QQuickItem *view = findItem(grid.get(), QStringLiteral("colourwayGridView"));
        QVERIFY(view);
        // Waited for, because the cells appear after the view has been laid out and not when the
        // grid is created.
        QTRY_VERIFY(findItem(view, QStringLiteral("colourway-c0")));
        // Asks for all sixty names and counts those that exist. None would mean an empty grid and
        // sixty a grid that makes everything at once. The last cell is the furthest from view, so
        // it must be missing.
        int made = 0;
        for (int i = 0; i < 60; ++i)
            made += findItem(view, QStringLiteral("colourway-c%1").arg(i)) ? 1 : 0;
        QVERIFY2(made > 0 && made < 60, qPrintable(QString::number(made)));
        QVERIFY(!findItem(view, QStringLiteral("colourway-c59")));

        const int columns = grid->property("columns").toInt();
        QCOMPARE(columns, 5);
        // The gap is measured between the parents of the named items, since these hold the place
        // in the grid. With 5 columns c5 lies right under c0, and the top of its parent less the
        // bottom of the other must be 12.
        QQuickItem *first = findItem(view, QStringLiteral("colourway-c0"))->parentItem();
        QQuickItem *below = findItem(view, QStringLiteral("colourway-c%1").arg(columns))->parentItem();
        QCOMPARE(below->y() - (first->y() + first->height()), 12.0);
        QQuickItem *badge = findItem(findItem(view, QStringLiteral("colourway-c1")), QStringLiteral("downloadBadge"));
        QVERIFY(badge && badge->isVisible());
        QCOMPARE(badge->width(), 22.0);

        QSignalSpy chosen(grid.get(), SIGNAL(choose(QString)));
        QQuickItem *second = findItem(view, QStringLiteral("colourway-c1"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(second);
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Colourway 1"));
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Not downloaded"));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toString(), QStringLiteral("c1"));
        // Which cell Tab reaches is left open. The test takes whatever has focus, checks that it
        // is a cell and expects Space to choose that one.
        press(&window, Qt::Key_Tab);
        QQuickItem *focused = window.activeFocusItem();
        QVERIFY(focused && focused->objectName().startsWith(QStringLiteral("colourway-")));
        press(&window, Qt::Key_Space);
        QCOMPARE(chosen.count(), 2);
        // "colourway-" is ten characters long, so mid(10) turns "colourway-c0" into "c0", the slug
        // that choose() sends.
        QCOMPARE(chosen.at(1).at(0).toString(), focused->objectName().mid(10));
    }

    // The window's unavailable view (the shop can't be reached) shows its symbol over the
    // label, and its one action presses by keyboard and by screen reader.
    void theUnavailableViewShowsItsSymbolAndAction()
    {
        QQuickWindow window;
        std::unique_ptr<QQuickItem> view = load("import QtQuick\nimport Pelmora\n"
                                                "ContentUnavailable { width: 400; height: 240; label: \"Can't reach the shop\";"
                                                " systemImage: \"wifi.exclamationmark\"; description: \"Check your connection.\";"
                                                " actionText: \"Try Again\" }",
                                                window);
        QVERIFY(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QQuickItem *symbol = findItem(view.get(), QStringLiteral("unavailableSymbol"));
        QVERIFY(symbol && symbol->isVisible());
        QCOMPARE(symbol->property("name").toString(), QStringLiteral("wifi.exclamationmark"));
        // The two y values can be compared directly as long as the symbol and the second child
        // share a parent.
        QVERIFY(symbol->y() < view->childItems().value(1)->y());
        const QImage picture = window.grabWindow();
        // The symbol's area is needed in scene coordinates because the grabbed picture covers the
        // whole window. Using them as pixel positions relies on a scale of 1.
        const QRectF area = symbol->mapRectToScene(QRectF(0, 0, symbol->width(), symbol->height()));
        bool drawn = false;
        // Looks for one pixel in the symbol's area that isn't transparent and differs from the
        // window's top left pixel, which serves as the background. Both loops stop at the first
        // hit.
        for (int x = int(area.left()); x < int(area.right()) && !drawn; ++x)
            for (int y = int(area.top()); y < int(area.bottom()) && !drawn; ++y)
                drawn = picture.pixelColor(x, y).alpha() > 0 && picture.pixelColor(x, y) != picture.pixelColor(0, 0);
        QVERIFY2(drawn, "the symbol draws nothing");

        QSignalSpy activated(view.get(), SIGNAL(activated()));
        QQuickItem *button = findItem(view.get(), QStringLiteral("unavailableAction"));
        QVERIFY(button);
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible && accessible->actionInterface());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(activated.count(), 1);
    }

    void thePosterCrossfadesAndReduceMotionShortensIt_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<int>("crossfadeMs");
        QTest::newRow("full motion") << false << 350;
        QTest::newRow("Reduce Motion") << true << 150;
    }
    // Changes the poster's index once and looks at both pictures at the start, shortly before the
    // end and after the end of the crossfade. The lengths come from the data rows, so the same
    // steps serve both settings.
    void thePosterCrossfadesAndReduceMotionShortensIt()
    {
        QFETCH(bool, reduceMotion);
        QFETCH(int, crossfadeMs);
        QQuickWindow window;
        std::unique_ptr<QQuickItem> poster = load("import QtQuick\nimport Pelmora\n"
                                                  "PackPoster { width: 260; height: 240; packName: \"Coast\" }",
                                                  window);
        QVERIFY(poster);
        // Addresses the art cache turns down at once: the crossfade, not the decoding, is tested.
        const QUrl a(QStringLiteral("test:colourway-a"));
        const QUrl b(QStringLiteral("test:colourway-b"));
        poster->setProperty("reduceMotion", reduceMotion);
        // Light and dark get the same two addresses, so the test runs alike whichever appearance
        // the system has.
        poster->setProperty("lightArt", QVariantList{a, b});
        poster->setProperty("darkArt", QVariantList{a, b});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        driver.takeOver();
        driver.step(32);
        QQuickItem *current = findItem(poster.get(), QStringLiteral("posterCurrent"));
        QQuickItem *previous = findItem(poster.get(), QStringLiteral("posterPrevious"));
        QVERIFY(current && previous);
        QCOMPARE(current->opacity(), 1.0);
        // A short name and its badge fit the title row whole.
        poster->setProperty("badge", QStringLiteral("2 new"));
        driver.step(16);
        QQuickItem *name = findItem(poster.get(), QStringLiteral("posterName"));
        QVERIFY(name);
        // Besides not being cut short, the name must have exactly the width its text asks for, so
        // the badge has taken no room from it.
        QVERIFY(!name->property("truncated").toBool());
        QCOMPARE(name->width(), name->implicitWidth());

        poster->setProperty("index", 1);
        driver.step(16);
        // The new picture comes in as the old one goes: both part-way, neither a cut.
        QVERIFY2(current->opacity() < 0.5, qPrintable(QString::number(current->opacity())));
        QVERIFY(previous->opacity() > 0.5);
        // Brings the time to 32 ms before the end: 16 + 302 = 318 of 350, or 16 + 102 = 118 of 150
        // under Reduce Motion. A crossfade that ended much too early would fail here.
        driver.step(crossfadeMs - 48);
        QVERIFY(current->opacity() < 1);
        QVERIFY(previous->opacity() > 0);
        // Now 366 of 350 ms, or 166 of 150, so the crossfade must be over and both values exact.
        driver.step(48);
        QCOMPARE(current->opacity(), 1.0);
        QCOMPARE(previous->opacity(), 0.0);
        driver.handBack();
    }

    void theEditionMovesThePhaseStripWithThePage_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("full motion") << false;
        QTest::newRow("Reduce Motion") << true;
    }
    // Takes the strip through four changes: in with the time-of-day edition, out with the light
    // one, in again, and out with Esc. The strip's opacity and the slot's reach are read apart,
    // because under Reduce Motion the first fades while the second jumps.
    void theEditionMovesThePhaseStripWithThePage()
    {
        QFETCH(bool, reduceMotion);
        // Made before the page, which reads its models from it, and destroyed after the page and
        // the window.
        PageWorld world;
        QQuickWindow window;
        std::unique_ptr<QQuickItem> page = load("import QtQuick\nimport Pelmora\n"
                                                "PackPage { width: 900; height: 720; slug: \"coast\" }",
                                                window);
        QVERIFY(page);
        page->setProperty("reduceMotion", reduceMotion);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        driver.takeOver();
        driver.step(32);
        QQuickItem *slot = findItem(page.get(), QStringLiteral("phaseStripSlot"));
        QQuickItem *strip = findItem(page.get(), QStringLiteral("phaseStrip"));
        QVERIFY(slot && strip);
        // How much of its room the strip takes: the layout follows it on the next frame.
        auto reach = [&] { return slot->property("reach").toDouble(); };
        QVERIFY(!strip->isVisible());
        QCOMPARE(reach(), 0.0);
        QCOMPARE(slot->height(), 0.0);

        // A colourway with a morning picture, previewed, then its time-of-day edition.
        QQuickItem *sand = nullptr;
        // The assignment inside the check is meant: it is tried again until the grid has made the
        // cell, and sand then holds it for the click.
        QTRY_VERIFY((sand = findItem(page.get(), QStringLiteral("colourway-sand"))));
        click(&window, sand);
        driver.step(32);
        // Previewing a colourway with a morning picture isn't enough to bring the strip in; the
        // edition has to change as well.
        QVERIFY(!strip->isVisible());
        QQuickItem *timeOfDay = editionSegment(page.get(), QStringLiteral("Time of day"));
        QQuickItem *light = editionSegment(page.get(), QStringLiteral("Light"));
        QVERIFY(timeOfDay && light);
        click(&window, timeOfDay);
        // 48 ms is well inside the 150 ms fade, so the strip must be visible and part-way.
        driver.step(48);
        QVERIFY(strip->isVisible());
        QVERIFY2(strip->opacity() > 0 && strip->opacity() < 1, qPrintable(QString::number(strip->opacity())));
        if (reduceMotion) {
            // Nothing moves: the room is there at once and only the strip fades, in 0.15 s.
            QCOMPARE(reach(), 1.0);
            // 48 and 128 make 176 ms, past the 150 ms fade.
            driver.step(128);
            QCOMPARE(strip->opacity(), 1.0);
        } else {
            QVERIFY2(reach() > 0 && reach() < 1, qPrintable(QString::number(reach())));
            // A full second gives the spring time to settle, so the values after it can be
            // compared exactly.
            driver.step(1000);
        }
        QCOMPARE(strip->opacity(), 1.0);
        QCOMPARE(reach(), 1.0);
        QTRY_COMPARE(slot->height(), strip->implicitHeight() + 14);

        // Another edition takes it away the same way.
        click(&window, light);
        driver.step(48);
        QVERIFY(strip->isVisible());
        QVERIFY(strip->opacity() > 0 && strip->opacity() < 1);
        // Under Reduce Motion the room stays until the strip has faded.
        if (reduceMotion)
            QCOMPARE(reach(), 1.0);
        else
            QVERIFY2(reach() > 0 && reach() < 1, qPrintable(QString::number(reach())));
        driver.step(1000);
        QVERIFY(!strip->isVisible());
        QCOMPARE(reach(), 0.0);
        // Gone from the layout, or on its way out of it with no room left.
        QTRY_VERIFY(!slot->isVisible() || slot->height() == 0);

        // Leaving the preview with Esc keeps the edition: the strip goes at once.
        click(&window, timeOfDay);
        driver.step(1000);
        QCOMPARE(strip->opacity(), 1.0);
        press(&window, Qt::Key_Escape);
        // Steps by no time at all. Had an animation started, the strip would still be visible with
        // some of its reach left, so hidden and 0 here mean a plain cut.
        driver.step(0);
        QVERIFY(!strip->isVisible());
        QCOMPARE(reach(), 0.0);
        // The edition is still chosen, so the strip went because the preview ended and not because
        // the edition changed.
        QVERIFY(timeOfDay->property("checked").toBool());
        driver.handBack();
    }
};

// The moc file is included after the class because Q_OBJECT is used in a source file, whose
// generated code has to be compiled along with it.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, PackQmlTest)
#include "tst_PackQml.moc"
