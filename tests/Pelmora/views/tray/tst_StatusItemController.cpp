// The tray icon's controller: where the panel goes, when a click opens or closes it, how
// it follows the view's height, and the menu's entries.
#include "Pelmora/AppDelegate.h"
#include "Pelmora/views/tray/MenuBarView.h"
#include "Pelmora/views/tray/StatusItemController.h"
#include "Platform/Async.h"
#include "support/QuickItems.h"
#include "support/ClientTestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/TestEnvironment.h"

#include "Pelmora/shop/ShopTestSupport.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Kind = StatusItemController::MenuEntry::Kind;

// The placement tests put Frames into QTest data columns, which store values through Qt's
// meta-type system. The declaration has to stand at global scope, ahead of the addColumn and
// QFETCH calls that use the type.
Q_DECLARE_METATYPE(PanelPlacement::Frames)

namespace {

// Matches a warning that carries a QML source position, such as "Panel.qml:12". Warnings without a
// file and line number of that form do not fail a test.
const QRegularExpression qmlWarningLine(u"\\.qml:\\d+"_s);

// Stands in for the updater by answering from plain fields. Assigning a field notifies nobody, so
// a test that changes the waiting version also has to emit changed() before it looks at the menu.
class FakeUpdates final : public UpdateCommands
{
public:
    std::optional<QString> version;
    bool enabled = true;
    int checks = 0;
    std::optional<QString> waitingVersion() const override { return version; }
    bool isEnabled() const override { return enabled; }
    void checkForUpdates() override { ++checks; }
};

const QString appID = u"com.example.test"_s;

// The start-up's steps as they are, except that opening the main window is only counted:
// the test has no main window scene.
class CountingSteps final : public AppDelegate::Steps
{
public:
    // The count runs on through the whole test class and is not reset between tests, so a test
    // takes the value beforehand and compares with that plus one.
    int mainWindowOpenings = 0;
    void openMainWindow(AppDelegate &) override { ++mainWindowOpenings; }
};

// Builds the delegate's parts from test doubles. The displays callback keeps a reference to the
// workspace, so the workspace must outlive the delegate; in the test class it is a member declared
// before it. The shop and shuffle callbacks take their collaborators from the delegate they are
// given, so they work on the same objects that the tests reach through it.
AppDelegate::Builders builders(Platform::Workspace &workspace)
{
    AppDelegate::Builders b;
    b.displays = [&workspace] { return std::make_unique<Displays>(workspace, appID); };
    b.helper = [] {
        return std::make_unique<SpacesHelper>(std::make_unique<RecordingLoginItem>(),
                                              std::make_unique<NoHelperProcesses>(), Platform::UserDefaults::standard());
    };
    b.favourites = [] { return std::make_unique<Favourites>(Platform::UserDefaults::standard()); };
    b.account = [] {
        // The address is a loopback port on which nothing normally listens, so a request made by a
        // test stays on the machine and fails instead of reaching a server.
        return std::make_unique<Account>(
            [] { return APIClient(QUrl(u"https://127.0.0.1:1/api/app/v1"_s), APIClient::makeSession()); });
    };
    b.shop = [](AppDelegate &d) { return std::make_unique<Shop>(d.account(), d.displays(), d.helper()); };
    b.shuffle = [](AppDelegate &d) {
        return std::make_unique<Shuffle>(d.shop(), d.displays(), d.favourites(), Platform::UserDefaults::standard());
    };
    return b;
}

// Flattens the entries to their titles, with "-" for a separator, so one list comparison covers
// wording, order and grouping. Two entries with a separator between them become, for example,
// "Sign Out", "-", "Quit Pelmora".
QStringList titles(const QList<StatusItemController::MenuEntry> &entries)
{
    QStringList result;
    for (const auto &entry : entries)
        result.append(entry.kind == Kind::Separator ? u"-"_s : entry.title);
    return result;
}

} // namespace

// One delegate with one controller serves all the tests here; building them once in initTestCase
// means that state carries over from test to test. init() brings the shared controller back to
// hidden and unanimated before each test and each data row, while anything else a test alters,
// such as the screens, the sign-in or the waiting version, has to be put back by that test.
class StatusItemControllerTest : public QObject
{
    Q_OBJECT

    Platform::FakeWorkspace workspace;
    // Its time moves only when a test advances it, which lets the reopening delay be checked to
    // the nanosecond without waiting.
    Platform::ManualClock clock;
    std::unique_ptr<AppDelegate> delegate;
    // This pointer and the two after it own nothing. The objects belong to the delegate, directly
    // or through its controller, so the pointers must not be used once cleanupTestCase has reset
    // it.
    FakeUpdates *updates = nullptr;
    CountingSteps *steps = nullptr;
    StatusItemController *controller = nullptr;
    // The panel's own focus-loss handling; the tests call it themselves, so that the
    // focus a window-manager-less server moves around on its own closes nothing.
    std::function<void()> resignKey;

private slots:
    void initTestCase()
    {
        // Any warning from the panel's QML fails the test it came in, its making included.
        QTest::failOnWarning(qmlWarningLine);
        Platform::Screen screen;
        screen.displayUUID = u"A"_s;
        screen.name = u"A"_s;
        screen.frame = QRect(0, 0, 1920, 1080);
        screen.isPrimary = true;
        workspace.screenList = {screen};
        // Installed before the delegate is built, so code that asks for the shared clock from here
        // on gets the manual one.
        Platform::Clock::setShared(&clock);
        // Without a tray the panel opens at the pointer: in the top half, so below it.
        QCursor::setPos(900, 5);
        auto counting = std::make_unique<CountingSteps>();
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        // The same is done with the updater below.
        steps = counting.get();
        delegate = std::make_unique<AppDelegate>(builders(workspace), std::move(counting));
        auto fake = std::make_unique<FakeUpdates>();
        updates = fake.get();
        // The controller needs a reference to a finished delegate, so it is made second and then
        // handed over to the delegate to own.
        delegate->setStatusItem(std::make_unique<StatusItemController>(*delegate, std::move(fake)));
        controller = delegate->statusItem();
        QVERIFY(controller->panel());
        QVERIFY(controller->panel()->rootObject());
        // The real handler is saved before it is replaced by an empty one. A test can then run it
        // as resignKey() at a moment of its choosing, while focus changes reported by the window
        // system do nothing.
        resignKey = controller->panel()->onResignKey;
        controller->panel()->onResignKey = [] {};
    }
    void cleanupTestCase()
    {
        // The order matters: the delegate goes while the clock and workspace are still in place,
        // then the pending events run, and only then is the shared clock cleared, since the clock
        // object is a member of this test.
        delegate.reset();
        // Flows the model cancelled end on the next turns.
        drainEvents();
        Platform::Clock::setShared(nullptr);
    }
    void init()
    {
        // QTest forgets these patterns at the end of each test function, so the one set in
        // initTestCase does not cover the tests that follow.
        QTest::failOnWarning(qmlWarningLine);
        // Animation is switched off before hiding, so that the panel is gone at once. The other
        // way round, a panel left open by an animated test would still be closing when the next
        // test starts.
        controller->setAnimated(false);
        controller->hide();
        // Well past any earlier dismissal.
        clock.advance(1s);
    }

    // MARK: Placement

    void placement_data()
    {
        // The expected frames list the target, the start of the slide and whether the panel stands
        // above the icon. The panel is 360 wide and 400 high in every row.
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<PanelPlacement::Frames>("expected");

        const QRectF screen(0, 24, 1920, 1056); // a 24 px tray along the top
        const double h = 400;
        // The icon's centre is at 900 + 11 = 911, and half the panel's width less gives 731. The
        // slide begins 6 pixels nearer the icon, at 23 instead of 29.
        QTest::newRow("centred under the icon") << QRectF(900, 1, 22, 22) << screen << false
                                                << PanelPlacement::Frames{QRectF(731, 29, 360, h), QRectF(731, 23, 360, h), false};
        // Centring would give 1907 - 180 = 1727, which runs off the screen, so the left edge is
        // held at 1920 - 8 - 360 = 1552.
        QTest::newRow("right edge kept 8 inside") << QRectF(1896, 1, 22, 22) << screen << false
                                                  << PanelPlacement::Frames{QRectF(1552, 29, 360, h), QRectF(1552, 23, 360, h), false};
        QTest::newRow("left edge kept 8 inside") << QRectF(2, 1, 22, 22) << screen << false
                                                 << PanelPlacement::Frames{QRectF(8, 29, 360, h), QRectF(8, 23, 360, h), false};
        // Both limits cannot hold in 300 pixels: the left one asks for 8 and the right one for 300
        // - 8 - 360 = -68. The right limit must therefore be applied last; applying the left one
        // last would give 8.
        QTest::newRow("too narrow: the right limit wins") << QRectF(100, 1, 22, 22) << QRectF(0, 24, 300, 1056) << false
                                                         << PanelPlacement::Frames{QRectF(-68, 29, 360, h), QRectF(-68, 23, 360, h), false};
        // With reduced motion the start equals the target, so there is no distance to slide.
        QTest::newRow("reduce motion: in place") << QRectF(900, 1, 22, 22) << screen << true
                                                 << PanelPlacement::Frames{QRectF(731, 29, 360, h), QRectF(731, 29, 360, h), false};
        // The panel's bottom edge lands at 651 + 400 = 1051, just above the icon's top at 1057.
        // The slide now comes from below, so its start is 6 pixels lower, at 657.
        QTest::newRow("bottom tray: above the icon") << QRectF(1896, 1057, 22, 22) << QRectF(0, 0, 1920, 1056) << false
                                                     << PanelPlacement::Frames{QRectF(1552, 651, 360, h), QRectF(1552, 657, 360, h), true};
        // The limits follow the visible area's own origin and not zero: 2811 - 180 = 2631 lies
        // between 1928 and 3472 and is left alone.
        QTest::newRow("second monitor") << QRectF(2800, 1, 22, 22) << QRectF(1920, 24, 1920, 1056) << false
                                        << PanelPlacement::Frames{QRectF(2631, 29, 360, h), QRectF(2631, 23, 360, h), false};
    }
    void placement()
    {
        QFETCH(QRectF, icon);
        QFETCH(QRectF, visible);
        QFETCH(bool, reduceMotion);
        QFETCH(PanelPlacement::Frames, expected);
        // The height given here has to match h in the data function, from which the expected
        // frames are made.
        const PanelPlacement::Frames frames = PanelPlacement::place(icon, visible, 400, reduceMotion);
        QCOMPARE(frames.target, expected.target);
        QCOMPARE(frames.start, expected.start);
        QCOMPARE(frames.above, expected.above);
    }

    void resizedKeepsTheEdgeNextToTheIcon_data()
    {
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QRectF>("expected"); // null: no change
        const QRectF frame(100, 30, 360, 400);
        QTest::newRow("grows downwards") << 450.0 << false << QRectF(100, 30, 360, 450);
        QTest::newRow("shrinks upwards") << 300.0 << false << QRectF(100, 30, 360, 300);
        // When the panel stands above the icon its bottom edge is the fixed one: it stays at 30 +
        // 400 = 430, so a height of 450 moves the top to -20.
        QTest::newRow("above: grows upwards") << 450.0 << true << QRectF(100, -20, 360, 450);
        // The threshold itself counts as no change: a difference of exactly 0.5 gives no new
        // frame, while 0.51 in the next row does.
        QTest::newRow("within half a pixel") << 400.5 << false << QRectF();
        QTest::newRow("just over half a pixel") << 400.51 << false << QRectF(100, 30, 360, 400.51);
    }
    void resizedKeepsTheEdgeNextToTheIcon()
    {
        QFETCH(double, height);
        QFETCH(bool, above);
        QFETCH(QRectF, expected);
        const std::optional<QRectF> next = PanelPlacement::resized(QRectF(100, 30, 360, 400), height, above);
        // An empty optional is turned into a null rectangle to match the "no change" row. The two
        // cannot be confused, as a resized frame keeps its width of 360.
        QCOMPARE(next.value_or(QRectF()), expected);
    }

    void reopenGuard_data()
    {
        QTest::addColumn<qint64>("after"); // nanoseconds since the dismissal
        QTest::addColumn<bool>("reopens");
        QTest::newRow("at once") << qint64(0) << false;
        // The limit is inclusive: a click 250,000,000 ns after the dismissal is still refused, and
        // one nanosecond more lets it through.
        QTest::newRow("exactly 0.25 s") << qint64(250'000'000) << false;
        QTest::newRow("just after") << qint64(250'000'001) << true;
        QTest::newRow("a second") << qint64(1'000'000'000) << true;
    }
    void reopenGuard()
    {
        QFETCH(qint64, after);
        QFETCH(bool, reopens);
        const Platform::Clock::Duration dismissed(5'000'000'000);
        QCOMPARE(PanelPlacement::reopens(dismissed, dismissed + Platform::Clock::Duration(after)), reopens);
        // With no dismissal on record there is nothing to wait for, so the panel may open whatever
        // the time is.
        QVERIFY(PanelPlacement::reopens(std::nullopt, dismissed));
    }

    // MARK: Clicks

    // The icon and its menu come at once; the panel's view is made once, at the first
    // ask, the first click included.
    void thePanelIsMadeOnceAtTheFirstAsk()
    {
        // Counts the panels among all the windows of the application. The shared controller's
        // panel is already among them, which is why the checks below compare with a starting count
        // and not with zero.
        const auto panels = [] {
            const auto windows = QGuiApplication::allWindows();
            return std::count_if(windows.begin(), windows.end(),
                                 [](QWindow *window) { return qobject_cast<MenuBarPanel *>(window) != nullptr; });
        };
        const auto before = panels();
        // The first pass makes the panel by a click, which also shows it; the second makes it by
        // preparePanel(), which must leave it hidden.
        for (const bool byClick : {true, false}) {
            // Each pass has a controller of its own, without an updater. It is destroyed at the
            // end of the pass, and its panel must go with it for the final count to equal the
            // starting one.
            StatusItemController own(*delegate, nullptr);
            own.setAnimated(false);
            QVERIFY(own.menu());
            QCOMPARE(panels(), before);
            if (byClick) {
                own.clicked(StatusItemController::Click::Left);
                QVERIFY(own.isShown());
            } else {
                own.preparePanel();
            }
            QCOMPARE(panels(), before + 1);
            MenuBarPanel *made = own.panel();
            QVERIFY(made && made->rootObject());
            QCOMPARE(made->isVisible(), byClick);
            // Asking again must return the same window: both the pointer and the count stay as
            // they were.
            own.preparePanel();
            QCOMPARE(own.panel(), made);
            QCOMPARE(panels(), before + 1);
            own.hide();
        }
        QCOMPARE(panels(), before);
    }

    void aClickTogglesThePanel()
    {
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
        QVERIFY(controller->panel()->isVisible());
        QCOMPARE(controller->panel()->width(), 360);
        // A click on the icon closes it without recording a dismissal: a quick one reopens.
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(!controller->isShown());
        QVERIFY(!controller->panel()->isVisible());
        // The manual clock has not moved since the closing click. Had that click been recorded as
        // a dismissal, this one would come zero nanoseconds later and be refused.
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
    }

    void theClickThatTookTheFocusDoesNotReopen()
    {
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
        // Plays the part of the focus loss that a press on the tray icon causes just before its
        // click arrives.
        resignKey();
        QVERIFY(!controller->isShown());
        clock.advance(250ms);
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(!controller->isShown());
        // The refused click must not start a new waiting time. Only 1 ns is added here, so the
        // next click opens the panel only if the delay still counts from the focus loss.
        clock.advance(1ns);
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
    }

    void escapeHidesThePanel()
    {
        controller->clicked(StatusItemController::Click::Left);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // The key event is sent straight to the panel, so the test does not depend on the window
        // having the keyboard focus.
        QCoreApplication::sendEvent(controller->panel(), &escape);
        QVERIFY(!controller->isShown());
        // No dismissal by focus: it opens again at once.
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
    }

    void rightClickHidesAndLeavesTheMenuToTheTray()
    {
        controller->clicked(StatusItemController::Click::Left);
        controller->clicked(StatusItemController::Click::Right);
        QVERIFY(!controller->isShown());
        // Unlike a right click, a Control click has the controller open the menu itself. The menu
        // is closed again afterwards so that it does not stay up during later tests.
        controller->clicked(StatusItemController::Click::ControlLeft);
        QVERIFY(!controller->isShown());
        QVERIFY(QTest::qWaitFor([&] { return controller->menu()->isVisible(); }));
        controller->menu()->hide();
    }

    // MARK: Height

    void aHeightReportWhileOpeningWaitsForTheEnd()
    {
        // The view lays itself out once it draws; its own height reports are in by then.
        QSignalSpy presented(controller, &StatusItemController::panelPresented);
        // This first opening, without animation, lets the view deliver its own height reports.
        // Without it one of them could arrive during the animated opening below and be mistaken
        // for the height the test sets.
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(presented.wait());
        controller->clicked(StatusItemController::Click::Left);
        controller->setAnimated(true);
        QSignalSpy states(controller, &StatusItemController::stateChanged);
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isOpening());
        const QRect opened = controller->panel()->geometry();
        // Forty pixels is far beyond the half pixel that is ignored, so the later change of size
        // cannot be missed.
        const double height = controller->contentHeight() + 40;
        controller->resize(height);
        // The report is held back while the panel opens: the geometry must not change yet. It is
        // applied once isOpening() turns false, with the top edge in place and the added height
        // going downwards.
        QCOMPARE(controller->panel()->geometry(), opened);
        QVERIFY(QTest::qWaitFor([&] { return !controller->isOpening(); }));
        QCOMPARE(controller->panel()->geometry().top(), opened.top());
        QCOMPARE(controller->panel()->height(), qRound(height));

        // Within half a pixel only the remembered height changes.
        controller->resize(height + 0.4);
        QCOMPARE(controller->contentHeight(), height + 0.4);
        QCOMPARE(controller->panel()->height(), qRound(height));
        // A height of zero is dropped altogether; even the remembered height keeps its last value.
        controller->resize(0);
        QCOMPARE(controller->contentHeight(), height + 0.4);
    }

    void showingAgainWhileClosingKeepsThePanel()
    {
        controller->setAnimated(true);
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(QTest::qWaitFor([&] { return !controller->isOpening(); }));
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(!controller->isShown());
        // This click arrives while the close animation may still be running. isShown() is already
        // false by then, so the click counts as an opening, and the end of the earlier close must
        // not hide the panel.
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
        QVERIFY(QTest::qWaitFor([&] { return !controller->isOpening(); }));
        // Longer than the close animation: its end finds the panel shown again.
        QTest::qWait(int(StatusItemController::closeDuration.count()) * 2);
        QVERIFY(controller->panel()->isVisible());
    }

    void theViewReportsItsHeight()
    {
        auto *root = qobject_cast<QQuickItem *>(controller->panel()->rootObject());
        QVERIFY(root);
        QCOMPARE(root->implicitWidth(), 360.0);
        // A failure line makes it taller, and it shrinks back when the line goes.
        // Back to the view's own height after the made-up ones above.
        controller->resize(root->implicitHeight());
        QSignalSpy presented(controller, &StatusItemController::panelPresented);
        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(presented.wait());
        // Measured only after the panel has been presented, because the view's height is not
        // settled before it has been laid out.
        const double before = root->implicitHeight();
        // The text takes the whole path under test: the model changes, the view's implicit height
        // grows, and the controller's contentHeight takes up the new value without the test
        // calling resize().
        controller->model()->setFailure(u"Couldn't set this. Try again."_s);
        QVERIFY(QTest::qWaitFor([&] { return root->implicitHeight() > before; }, 60000));
        QCOMPARE(controller->contentHeight(), root->implicitHeight());
        controller->model()->setFailure(std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return root->implicitHeight() == before; }, 60000));
        QCOMPARE(controller->contentHeight(), before);
    }

    // MARK: Menu

    void menuEntries_data()
    {
        QTest::addColumn<std::optional<QString>>("version");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("expected");
        // The main window's commands follow, so they are reachable while it is closed.
        QTest::newRow("nothing waits") << std::optional<QString>() << true << false
                                       << QStringList{u"Open Pelmora"_s, u"About Pelmora"_s, u"Settings…"_s,
                                                      u"Check for Updates…"_s, u"-"_s, u"Sign In…"_s,
                                                      u"Check for New Files"_s, u"-"_s, u"Quit Pelmora"_s};
        // A waiting version adds its own entry and a separator at the top, and the ordinary update
        // check stays in its place. Being signed in swaps "Sign In…" for "Sign Out".
        QTest::newRow("a version waits, signed in")
            << std::optional<QString>(u"2.1"_s) << true << true
            << QStringList{u"Update to Pelmora 2.1…"_s, u"-"_s, u"Open Pelmora"_s, u"About Pelmora"_s, u"Settings…"_s,
                           u"Check for Updates…"_s, u"-"_s, u"Sign Out"_s, u"Check for New Files"_s, u"-"_s,
                           u"Quit Pelmora"_s};
        // Without a settings window only the "Settings…" entry drops out; the separators and the
        // order of the rest stay the same.
        QTest::newRow("no settings window") << std::optional<QString>() << false << false
                                            << QStringList{u"Open Pelmora"_s, u"About Pelmora"_s,
                                                           u"Check for Updates…"_s, u"-"_s, u"Sign In…"_s,
                                                           u"Check for New Files"_s, u"-"_s, u"Quit Pelmora"_s};
    }
    void menuEntries()
    {
        QFETCH(std::optional<QString>, version);
        QFETCH(bool, settings);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, expected);
        // The false passed after the version disables the two entries that start an update or a
        // check. The loop below verifies that it disables no others.
        const auto entries = StatusItemController::menuEntries(u"Pelmora"_s, version, false, settings, signedIn);
        QCOMPARE(titles(entries), expected);
        for (const auto &entry : entries) {
            if (entry.kind == Kind::Update || entry.kind == Kind::CheckForUpdates)
                QVERIFY(!entry.enabled);
            else
                QVERIFY(entry.enabled);
        }
        QCOMPARE(entries.last().shortcut, u"Ctrl+Q"_s);
    }

    // The main window's commands work from the tray's menu while that window is closed.
    void theMenuOffersTheWindowsCommands()
    {
        // Finds an action by its exact text, ellipsis included, and gives null when there is none.
        // It searches afresh on each call, so no pointer is kept across a change of the menu.
        const auto action = [&](const QString &title) -> QAction * {
            for (QAction *candidate : controller->menu()->actions())
                if (candidate->text() == title)
                    return candidate;
            return nullptr;
        };
        QVERIFY(action(u"Check for New Files"_s));
        QCOMPARE(action(u"Check for New Files"_s)->shortcut(), QKeySequence(u"Ctrl+R"_s));

        const int openings = steps->mainWindowOpenings;
        QVERIFY(action(u"Sign In…"_s));
        // Signing in has two effects to check: the account leaves the signed-out state, and the
        // main window is asked for once. The sign-in is then cancelled so that it does not run on
        // into later tests.
        action(u"Sign In…"_s)->trigger();
        QVERIFY(delegate->account().stateKind() != Account::StateKind::signedOut);
        QCOMPARE(steps->mainWindowOpenings, openings + 1);
        delegate->account().cancelSignIn();

        // The stored tab is first set to something else, so that finding "about" afterwards proves
        // that the action wrote it.
        Platform::UserDefaults::standard().setValue(u"settingsTab"_s, u"general"_s);
        QVERIFY(action(u"About "_s + AppDelegate::displayName()));
        action(u"About "_s + AppDelegate::displayName())->trigger();
        QCOMPARE(Platform::UserDefaults::standard().stringValue(u"settingsTab"_s), std::optional(u"about"_s));
        QTRY_VERIFY(delegate->settings().window() && delegate->settings().window()->isVisible());
        delegate->settings().window()->close();
        // After closing, the window may be either destroyed or merely hidden; both count as
        // closed.
        QTRY_VERIFY(!delegate->settings().window() || !delegate->settings().window()->isVisible());
    }

    void theMenuFollowsTheUpdater()
    {
        const auto actionTitles = [&] {
            QStringList result;
            for (QAction *action : controller->menu()->actions())
                result.append(action->isSeparator() ? u"-"_s : action->text());
            return result;
        };
        QVERIFY(!actionTitles().first().startsWith(u"Update to"_s));
        updates->version = u"9.0"_s;
        // The menu is brought up to date by this signal. The new entry must then come first, and
        // triggering it must reach checkForUpdates() exactly once.
        emit updates->changed();
        QCOMPARE(actionTitles().first(), u"Update to "_s + AppDelegate::displayName() + u" 9.0…"_s);
        controller->menu()->actions().first()->trigger();
        QCOMPARE(updates->checks, 1);
        updates->version.reset();
        emit updates->changed();
        QVERIFY(!actionTitles().first().startsWith(u"Update to"_s));
    }

    // MARK: The panel's footer

    // With two displays the caption stands over the target's tile and the other tile is
    // dimmed; a click on the other tile moves both, Previous and Next changing sides.
    void theCaptionStandsOverTheTargetTile()
    {
        // The second screen is a copy of the first, moved to x = 1920 so that it adjoins the first
        // one's right edge, and no longer primary.
        Platform::Screen a = workspace.screenList.first();
        Platform::Screen b = a;
        b.displayUUID = u"B"_s;
        b.name = u"B"_s;
        b.frame = QRect(1920, 0, 1920, 1080);
        b.isPrimary = false;
        workspace.screenList = {a, b};
        emit workspace.screensChanged();
        // The guard puts the single screen back even when a failed check leaves the test early. It
        // holds its own copy of the screen and emits the signal, so the displays follow as well.
        const auto restore = qScopeGuard([this, a] {
            workspace.screenList = {a};
            emit workspace.screensChanged();
        });
        QTRY_COMPARE(delegate->displays().all().size(), 2);

        controller->clicked(StatusItemController::Click::Left);
        QVERIFY(controller->isShown());
        MenuBarPanel *panel = controller->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QQuickItem *root = panel->rootObject();
        QQuickItem *tileA = nullptr, *tileB = nullptr;
        // The tiles appear some time after the panel does, so the search is repeated until both
        // are found and the second has a width, a sign that it has been laid out.
        QTRY_VERIFY((tileA = findItem(root, u"panelTile-A"_s)) && (tileB = findItem(root, u"panelTile-B"_s))
                    && tileB->width() > 0);
        QQuickItem *titles = findItem(root, u"captionTitles"_s);
        QQuickItem *buttons = findItem(root, u"navigationButtons"_s);
        QQuickItem *subtitle = findItem(root, u"subtitle"_s);
        QVERIFY(titles && buttons && subtitle);
        // Maps an item's rectangle to scene coordinates, so that items with different parents can
        // be compared with each other and used for mouse positions.
        const auto span = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        // The titles start at the tile's edge, on its side, and reach towards the buttons
        // without covering them; the title shows whole.
        QQuickItem *title = findItem(root, u"title"_s);
        QVERIFY(title);
        // The edge checked is the one the text is aligned to: the left edge of the titles for the
        // left tile, the right edge for the right one. It must fall within the tile's width, while
        // the other end may reach past it as long as it stays clear of the buttons.
        const auto captionOver = [&](QQuickItem *tile, Qt::Alignment side) {
            const QRectF t = span(titles), over = span(tile), n = span(buttons);
            const qreal edge = side == Qt::AlignLeft ? t.left() : t.right();
            return t.width() > 0 && edge >= over.left() && edge <= over.right() && !t.intersects(n)
                   && title->property("horizontalAlignment").toInt() == int(side)
                   && !title->property("truncated").toBool();
        };

        QTRY_COMPARE(tileA->opacity(), 1.0);
        QTRY_COMPARE(tileB->opacity(), MenuBarModel::dimmedOpacity);
        QTRY_VERIFY(captionOver(tileA, Qt::AlignLeft));
        QVERIFY(subtitle->property("text").toString().endsWith(u" · A"_s));

        // Aims at the upper half of the tile: for one 80 pixels high the point lies 20 above the
        // centre, a quarter of the way down.
        const QPoint onB = span(tileB).center().toPoint() - QPoint(0, int(span(tileB).height() / 4));
        QTest::mouseClick(panel, Qt::LeftButton, {}, onB);
        QTRY_COMPARE(tileB->opacity(), 1.0);
        QTRY_COMPARE(tileA->opacity(), MenuBarModel::dimmedOpacity);
        QTRY_VERIFY(captionOver(tileB, Qt::AlignRight));
        // The buttons have changed sides: with the titles at the right, they must end no further
        // right than the first tile does.
        QVERIFY(span(buttons).right() <= span(tileA).right());
        QTRY_VERIFY(subtitle->property("text").toString().endsWith(u" · B"_s));
        controller->hide();
    }

    void theFooterLinksOpenTheMainWindowAndTheSettings()
    {
        // Opens the panel, clicks the middle of the named link and waits for the panel to close by
        // itself. The clock then moves on a second, so the next call's opening click cannot fall
        // within the quarter second after a dismissal.
        const auto clickLink = [this](const QString &name) {
            controller->clicked(StatusItemController::Click::Left);
            QVERIFY(controller->isShown());
            QVERIFY(QTest::qWaitForWindowExposed(controller->panel()));
            auto *link = controller->panel()->rootObject()->findChild<QQuickItem *>(name);
            QVERIFY(link);
            QTRY_VERIFY(link->isVisible() && link->width() > 0);
            const QPoint centre = link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint();
            QTest::mouseClick(controller->panel(), Qt::LeftButton, {}, centre);
            QTRY_VERIFY(!controller->isShown());
            clock.advance(1s);
        };

        const int before = steps->mainWindowOpenings;
        clickLink(u"openLink"_s);
        QCOMPARE(steps->mainWindowOpenings, before + 1);

        clickLink(u"settingsLink"_s);
        QTRY_VERIFY(delegate->settings().window() && delegate->settings().window()->isVisible());
        // The settings open in a window of their own, so the count of main window openings stays
        // where the first link left it.
        QCOMPARE(steps->mainWindowOpenings, before + 1);
        delegate->settings().window()->close();
        QTRY_VERIFY(!delegate->settings().window() || !delegate->settings().window()->isVisible());
    }

    void theIconIsDrawnAtTraySizes()
    {
        // Both colour variants are checked by their alpha: the top left corner must be fully
        // transparent and a pixel in the lower middle must be painted, which rules out an empty
        // image as well as a filled square.
        for (bool dark : {false, true}) {
            const QIcon icon = StatusItemController::symbol(dark);
            QVERIFY(icon.availableSizes().contains(QSize(22, 22)));
            const QImage image = icon.pixmap(22, 22).toImage();
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QVERIFY(qAlpha(image.pixel(11, 15)) > 0);
        }
        QCOMPARE(controller->item().toolTip().startsWith(AppDelegate::displayName()), true);
    }
};

// It puts the pointer where the panel is to open: a display of the test's own, where no
// other test moves it and it rests over no other test's window.
PELMORA_TEST_MAIN_OWN_DISPLAY(QApplication, StatusItemControllerTest)
#include "tst_StatusItemController.moc"
