/*
 * Tests the settings window from four sides: the activation policy that makes an agent a regular
 * application while its windows are open, the controller that places, builds and drops the window,
 * the history behind the split view, and the QML components. The policy is static and talks to a
 * FakeHost, whose fields the tests set as input and read back as a record. Its checks are queued,
 * so a test changes the host, calls leave() or closes a window, and then calls runQueuedChecks()
 * before looking at the result.
 */
#include "CorvelKit/ActivationFakes.h"
#include "CorvelKit/settings/SettingsComponents.h"
#include "CorvelKit/settings/SettingsWindow.h"
#include "Platform/UserDefaults.h"
#include "support/TestEnvironment.h"
#include "support/PrivateDisplay.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

#include <memory>

using namespace CorvelKit;
using Policy = AppActivationPolicy::Policy;


// One FakeHost serves every test. agent, hidden and list are what the policy is told; current,
// policySets and activations are what it did.
class SettingsWindowTest : public QObject
{
    Q_OBJECT

    FakeHost host;

private slots:
    void initTestCase()
    {
        // No OpenGL driver is loaded and unloaded behind the test's back as windows come and go.
        qputenv("QT_QUICK_BACKEND", "software");
    }

    void init()
    {
        // Resets the counts and the window list, since the host is a member and keeps its values
        // between tests.
        host = FakeHost();
        // Give back every hold an earlier test kept.
        while (AppActivationPolicy::holdCount() > 0)
            AppActivationPolicy::endHold();
        // Releasing holds queues checks. They are run off before the fake is set, so they can't
        // add to the counts of the test about to start.
        runQueuedChecks();
        AppActivationPolicy::setHost(&host);
    }
    // The policy outlives this object, so it must not keep a pointer to its member.
    void cleanup() { AppActivationPolicy::setHost(nullptr); }

    // MARK: Activation policy

    void notAnAgentOnlyActivates()
    {
        // An ordinary application is Regular from the start, and the policy is not meant to touch
        // it.
        host.agent = false;
        host.current = Policy::Regular;
        AppActivationPolicy::enter(false);
        // The argument says whether to bring the application to the front, and nothing else
        // happens here.
        QCOMPARE(host.activations, 0);
        AppActivationPolicy::enter(true);
        QCOMPARE(host.activations, 1);
        AppActivationPolicy::leave();
        runQueuedChecks();
        // The window list is empty, which would turn an agent into an accessory. Here the check
        // must not set a policy at all, not even the one already in force.
        QCOMPARE(host.policySets, 0);
        QCOMPARE(host.current, Policy::Regular);
    }

    // The three flags of a Window are, in order: has a title bar, is visible, is minimised. A
    // titled window keeps the agent Regular when it is visible or minimised.
    void windowsKeepAnAgentRegular_data()
    {
        QTest::addColumn<QList<AppActivationPolicy::Host::Window>>("windows");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<Policy>("after");
        using W = AppActivationPolicy::Host::Window;
        QTest::newRow("no windows") << QList<W>{} << false << Policy::Accessory;
        QTest::newRow("closed titled window") << QList<W>{{true, false, false}} << false << Policy::Accessory;
        // One open window is enough, whatever the others do.
        QTest::newRow("one of two still open") << QList<W>{{true, false, false}, {true, true, false}} << false
                                               << Policy::Regular;
        // A minimised window is not visible, but the user can still bring it back, so it counts as
        // open.
        QTest::newRow("minimised") << QList<W>{{true, false, true}} << false << Policy::Regular;
        // Visible but without a title, so it does not hold the application in the Dock.
        QTest::newRow("untitled panel only") << QList<W>{{false, true, false}} << false << Policy::Accessory;
        // The list is empty, and still the policy stays: while the application is hidden, the
        // check does not read missing windows as closed ones.
        QTest::newRow("hidden application") << QList<W>{} << true << Policy::Regular;
    }

    void windowsKeepAnAgentRegular()
    {
        QFETCH(QList<AppActivationPolicy::Host::Window>, windows);
        QFETCH(bool, hidden);
        QFETCH(Policy, after);
        AppActivationPolicy::enter(true);
        QCOMPARE(host.current, Policy::Regular);
        QCOMPARE(host.activations, 1);
        // Set after enter(), because the check reads the host when it runs and not when it is
        // asked for.
        host.list = windows;
        host.hidden = hidden;
        AppActivationPolicy::leave();
        // The check never runs inside the call that asked for it.
        QCOMPARE(host.current, Policy::Regular);
        runQueuedChecks();
        QCOMPARE(host.current, after);
    }

    void holdsBalance()
    {
        AppActivationPolicy::beginHold();
        QCOMPARE(AppActivationPolicy::holdCount(), 1);
        // A hold alone makes the agent Regular and activates it; no window is needed.
        QCOMPARE(host.current, Policy::Regular);
        QCOMPARE(host.activations, 1);
        // Window closes while the hold is out change nothing.
        for (int i = 0; i < 3; ++i)
            AppActivationPolicy::leave();
        // The list is empty, so without the hold any of these three checks would have made the
        // agent an accessory.
        runQueuedChecks();
        QCOMPARE(host.current, Policy::Regular);

        AppActivationPolicy::endHold();
        // endHold() queues a check of its own, since no window close may follow to ask for one.
        runQueuedChecks();
        QCOMPARE(AppActivationPolicy::holdCount(), 0);
        QCOMPARE(host.current, Policy::Accessory);

        // A second release keeps the count at zero, so one later hold still counts.
        AppActivationPolicy::endHold();
        // Were the count to drop to -1, the next beginHold() would only bring it to 0 and the hold
        // would have no effect.
        QCOMPARE(AppActivationPolicy::holdCount(), 0);
        AppActivationPolicy::beginHold();
        QCOMPARE(AppActivationPolicy::holdCount(), 1);
        AppActivationPolicy::endHold();
        runQueuedChecks();
        QCOMPARE(host.current, Policy::Accessory);
    }

    void checkLeavesAnAccessoryApplicationAlone()
    {
        host.current = Policy::Accessory;
        // Called directly, so it runs at once and needs no runQueuedChecks().
        AppActivationPolicy::hideFromDockIfNoWindows();
        QCOMPARE(host.policySets, 0);
    }

    void observersAreInstalledOnceAndHearCloses()
    {
        for (int i = 0; i < 5; ++i)
            AppActivationPolicy::enter(false);
        // One observer must do for all calls; a second would queue a second check for each close.
        QCOMPARE(AppActivationPolicy::observerCount(), 1);

        // Any of our windows closing runs the check.
        QWindow window;
        // The real window is here only for its close event. What the policy believes to be open
        // comes from host.list.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        host.list = {{true, true, false}};
        AppActivationPolicy::enter(false);
        window.close();
        // Changed after close() but before the queued check runs, just as a real window is gone by
        // the time it is counted. leave() is not called in this test, so the check must come from
        // the observer.
        host.list = {{true, false, false}};
        runQueuedChecks();
        QCOMPARE(host.current, Policy::Accessory);
        QCOMPARE(AppActivationPolicy::observerCount(), 1);
    }

    // MARK: Window controller

    void placement_data()
    {
        QTest::addColumn<std::optional<QRect>>("remembered");
        QTest::addColumn<QRect>("expected");
        // Centred on the first screen: (1920 - 700) / 2 = 610 and (1080 - 540) / 2 = 270.
        QTest::newRow("first opening: centred") << std::optional<QRect>() << QRect(610, 270, 700, 540);
        QTest::newRow("remembered on the first monitor") << std::optional(QRect(40, 60, 700, 800))
                                                         << QRect(40, 60, 700, 800);
        QTest::newRow("remembered on the second monitor") << std::optional(QRect(2000, 100, 700, 600))
                                                          << QRect(2000, 100, 700, 600);
        // The position is kept, while the width goes from 900 to 700 and the height is raised from
        // 300 to 460.
        QTest::newRow("width is fixed, height at least the minimum") << std::optional(QRect(100, 100, 900, 300))
                                                                     << QRect(100, 100, 700, 460);
        // The remembered height of 640 survives, so the top is (1080 - 640) / 2 = 220, not the 270
        // of the default size.
        QTest::newRow("monitor gone: its size, centred on the current one")
            << std::optional(QRect(4000, 200, 700, 640)) << QRect(610, 220, 700, 640);
        // Only a corner of 20 by 20 pixels lies on the first screen and nothing on the second, too
        // little to grab the window by.
        QTest::newRow("barely showing counts as gone") << std::optional(QRect(1900, 1060, 700, 540))
                                                       << QRect(610, 270, 700, 540);
        // The height is cut from 3000 to the screen's 1080, which puts the top at 0.
        QTest::newRow("taller than the current monitor") << std::optional(QRect(-5000, 0, 700, 3000))
                                                         << QRect(610, 0, 700, 1080);
    }

    void placement()
    {
        QFETCH(std::optional<QRect>, remembered);
        QFETCH(QRect, expected);
        // The second screen stands to the right of the first and is lower, so x values from 1920
        // on belong to it.
        const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        // The default size comes first, then the minimum height; the last argument is the screen a
        // window is centred on when its remembered place is of no use.
        const QRect placed = SettingsWindowController::placement(remembered, QSize(700, 540), 460, screens, screens[0]);
        QCOMPARE(placed, expected);
    }

    void savedFrameNeedsFourNumbers_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("valid");
        // Only x varies and the other three numbers are valid, so a rejected row is rejected for
        // its x.
        const auto frame = [](QVariant x) {
            return QVariant(QVariantMap{{QStringLiteral("x"), x},
                                        {QStringLiteral("y"), qint64(5)},
                                        {QStringLiteral("width"), qint64(700)},
                                        {QStringLiteral("height"), qint64(500)}});
        };
        QTest::newRow("four integers") << frame(qint64(10)) << true;
        // "10" would convert to a number, but the value must be stored as one.
        QTest::newRow("a text") << frame(QStringLiteral("10")) << false;
        // A whole number, but so far outside any desktop that the frame is treated as damaged.
        QTest::newRow("far away") << frame(qint64(5'000'000)) << false;
        QTest::newRow("not a dictionary") << QVariant(QStringLiteral("10 5 700 500")) << false;
    }

    void savedFrameNeedsFourNumbers()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        // A new file in a new folder for each row, so no frame is carried over.
        Platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
        defaults.setValue(SettingsWindowController::frameKey, stored);
        const std::optional<QRect> frame = SettingsWindowController::savedFrame(defaults);
        QCOMPARE(frame.has_value(), valid);
        if (valid)
            QCOMPARE(*frame, QRect(10, 5, 700, 500));
    }

    void buildsOnShowAndDropsOnClose()
    {
        QTemporaryDir dir;
        Platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
        QQmlEngine engine;
        int builds = 0;
        // Becomes null when the item is destroyed, which lets the test see that closing really
        // drops the content.
        QPointer<QQuickItem> last;
        // After the title come the fixed width, the default height and the minimum height, then
        // the function that builds the content and the store for the frame.
        SettingsWindowController controller(
            QStringLiteral("Settings"), 700, 540, 460,
            [&](QQuickItem *parent) {
                ++builds;
                QQmlComponent component(&engine);
                component.setData("import QtQuick\nRectangle { color: \"#ff0000\" }", QUrl());
                auto *item = qobject_cast<QQuickItem *>(component.create());
                // Sets the visual parent only, so the item does not gain a QObject owner here.
                item->setParentItem(parent);
                last = item;
                return item;
            },
            defaults);
        // Creating the controller builds neither window nor content; both wait for show().
        QVERIFY(!controller.window());
        QCOMPARE(builds, 0);

        controller.show();
        QCOMPARE(builds, 1);
        QQuickWindow *window = controller.window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->title(), QStringLiteral("Settings"));
        QCOMPARE(window->width(), 700);
        // Equal minimum and maximum fix the width, while the height has only a lower limit.
        QCOMPARE(window->minimumWidth(), 700);
        QCOMPARE(window->maximumWidth(), 700);
        QCOMPARE(window->minimumHeight(), 460);
        // The content fills the window and is drawn.
        QCOMPARE(last->size(), QSizeF(window->size()));
        // The builder's rectangle is pure red, so a red pixel in the middle proves that the
        // content was sized and rendered, not just created.
        const QImage picture = window->grabWindow();
        QCOMPARE(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(0xff, 0, 0));

        // Shown again while open: nothing is rebuilt.
        controller.show();
        QCOMPARE(builds, 1);
        QCOMPARE(controller.window(), window);

        // Moved and resized, then closed: the content goes, the frame is kept.
        window->setGeometry(QRect(120, 90, 700, 600));
        // The window system applies a new geometry in its own time, so the test waits for the
        // height to arrive.
        QTRY_COMPARE(window->geometry().height(), 600);
        // Taken from the window and not from the request, because a window manager may place it
        // elsewhere.
        const QRect closedAt = window->geometry();
        QPointer<QQuickWindow> closed(window);
        QSignalSpy windowChanged(&controller, &SettingsWindowController::windowChanged);
        window->close();
        // The signal comes from within close(), and only once, so whoever listens sees the window
        // gone without waiting.
        QCOMPARE(windowChanged.count(), 1);
        QVERIFY(!controller.window());
        QVERIFY(!controller.hasContent());
        // The controller has let go already, but the window object itself is deleted later, once
        // events run.
        QTRY_VERIFY(!closed);
        QVERIFY(!last);
        // The frame is kept in the controller and also written to the defaults; the next two parts
        // of the test each rely on one of these.
        QCOMPARE(controller.rememberedFrame(), std::optional(closedAt));
        QCOMPARE(SettingsWindowController::savedFrame(defaults), std::optional(closedAt));

        // Shown again: fresh content where the window was.
        controller.show();
        QCOMPARE(builds, 2);
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        // The height is 600 from the remembered frame, not the default 540.
        QCOMPARE(controller.window()->height(), closedAt.height());

        // A new controller (a new run) opens at the saved frame.
        controller.window()->close();
        // Reads the saved frame on construction, so the first controller's window had to be closed
        // before. It is not shown, and so needs no builder.
        SettingsWindowController later(QStringLiteral("Settings"), 700, 540, 460, nullptr, defaults);
        QCOMPARE(later.rememberedFrame(), SettingsWindowController::savedFrame(defaults));
    }

    void showingAndClosingSwitchThePolicy()
    {
        QTemporaryDir dir;
        Platform::UserDefaults defaults(dir.filePath(QStringLiteral("d.json")));
        // The policy follows the window and not its content, so no builder is given here either.
        SettingsWindowController controller(QStringLiteral("Settings"), 700, 540, 460, nullptr, defaults);
        controller.show();
        QCOMPARE(host.current, Policy::Regular);
        // Tells the fake that nothing is open any more; the close below only asks for the check.
        host.list = {};
        controller.window()->close();
        runQueuedChecks();
        QCOMPARE(host.current, Policy::Accessory);
    }

    // MARK: Split view history

    void history()
    {
        SettingsHistory history;
        QSignalSpy written(&history, &SettingsHistory::selectionWritten);
        history.setSelection(QStringLiteral("A"));
        QCOMPARE(history.history(), QVariantList{QStringLiteral("A")});
        QVERIFY(!history.canGoBack());
        QVERIFY(!history.canGoForward());
        // Back at the start does nothing.
        history.goBack();
        // Neither goBack() at the start nor the setSelection() before it emitted anything. The
        // signal reports only moves the history makes itself, so a caller who writes the value
        // back does not start a loop.
        QCOMPARE(written.count(), 0);

        history.setSelection(QStringLiteral("B"));
        history.setSelection(QStringLiteral("C"));
        QCOMPARE(history.history(), (QVariantList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        // The index points at the entry on show, here the last of three.
        QCOMPARE(history.historyIndex(), 2);
        // The row already shown records nothing.
        history.setSelection(QStringLiteral("C"));
        QCOMPARE(history.history().size(), 3);

        history.goBack();
        QCOMPARE(written.takeLast().at(0), QVariant(QStringLiteral("B")));
        // Going back moves the history's own selection as well as reporting it.
        QCOMPARE(history.selection(), QVariant(QStringLiteral("B")));
        QCOMPARE(history.historyIndex(), 1);
        QVERIFY(history.canGoForward());
        history.goBack();
        QCOMPARE(history.historyIndex(), 0);
        QVERIFY(!history.canGoBack());

        // A new pane from the start drops what lay ahead.
        history.setSelection(QStringLiteral("D"));
        // The index was 0 in A, B, C. Choosing D cuts off B and C and appends D, which leaves A, D
        // with the index on 1.
        QCOMPARE(history.history(), (QVariantList{QStringLiteral("A"), QStringLiteral("D")}));
        QCOMPARE(history.historyIndex(), 1);
        QVERIFY(!history.canGoForward());
        // Forward at the end does nothing.
        written.clear();
        // Cleared before, so the count below belongs to this call alone.
        history.goForward();
        QCOMPARE(written.count(), 0);

        // Visiting A again appends it.
        history.setSelection(QStringLiteral("A"));
        // The list is now A, D, A. Only a repeat of the entry on show is ignored; an older one may
        // occur again.
        QCOMPARE(history.history().size(), 3);
    }

    void subpages()
    {
        SettingsHistory history;
        history.setSelection(QStringLiteral("A"));
        SettingsSubpage first;
        SettingsSubpage second;
        first.setTitle(QStringLiteral("First"));
        second.setTitle(QStringLiteral("Second"));
        first.setHost(&history);
        second.setHost(&history);
        // Registering with the history is not enough; a subpage counts once it is presented.
        QVERIFY(!history.hasSubpage());

        // The second is presented first on purpose, so the check below shows that the order of
        // presenting does not decide.
        second.setPresented(true);
        first.setPresented(true);
        // The first in view order wins, and Back is offered even at the first pane.
        QCOMPARE(history.subpageTitle(), QStringLiteral("First"));
        QVERIFY(history.canGoBack());
        history.goBack();
        QVERIFY(!first.isPresented());
        QVERIFY(second.isPresented());
        QCOMPARE(history.subpageTitle(), QStringLiteral("Second"));
        // Back closed a subpage and left the index alone. Each call takes one step: the first
        // subpage, then the second, and only after them the panes.
        QCOMPARE(history.historyIndex(), 0);
        history.goBack();
        QVERIFY(!history.hasSubpage());
        // With both subpages closed and the index at 0, nothing is left to go back to.
        QVERIFY(!history.canGoBack());
        QCOMPARE(history.selection(), QVariant(QStringLiteral("A")));
    }

    // Two subpages in one pane, registered in the reverse of their order in the view:
    // the one above is the subpage while both are presented.
    void subpagesTakePrecedenceInViewOrder()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // Each subpage sits in an Item of its own, so the two are not siblings and their order has
        // to be worked out through their parents.
        component.setData("import QtQuick\nimport CorvelKit\n"
                          "Column { Item { SettingsSubpage { objectName: \"above\"; title: \"Above\" } }"
                          " Item { SettingsSubpage { objectName: \"below\"; title: \"Below\" } } }",
                          QUrl(QStringLiteral("file:///subpages.qml")));
        std::unique_ptr<QObject> pane(component.create());
        QVERIFY2(pane, qPrintable(component.errorString()));
        auto *above = pane->findChild<SettingsSubpage *>(QStringLiteral("above"));
        auto *below = pane->findChild<SettingsSubpage *>(QStringLiteral("below"));
        QVERIFY(above && below);
        SettingsHistory history;
        history.setSelection(QStringLiteral("A"));
        // The lower one registers first, the opposite of the view order.
        below->setHost(&history);
        above->setHost(&history);
        below->setPresented(true);
        QCOMPARE(history.subpageTitle(), QStringLiteral("Below"));
        // The title changes as soon as the upper one is presented, although the lower one is still
        // open.
        above->setPresented(true);
        QCOMPARE(history.subpageTitle(), QStringLiteral("Above"));
        history.goBack();
        QVERIFY(!above->isPresented());
        QCOMPARE(history.subpageTitle(), QStringLiteral("Below"));
    }

    // MARK: Components

    void settingsComponentsLoad_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("icon") << QByteArray("SettingsIcon { systemImage: \"gearshape.fill\"; tint: \"red\"; size: 20 }");
        QTest::newRow("form") << QByteArray(
            "SettingsForm { width: 400; height: 300; SettingsSection { header: \"Shuffle\"; SettingsRow { first: true;"
            " title: \"A\"; description: \"B\"; Switch {} } } }");
        QTest::newRow("tile picker") << QByteArray(
            "SettingsTilePicker { options: [{ value: 1, title: \"One\" }, { value: 2, title: \"Two\" }];"
            " selection: 2; preview: Component { Rectangle { width: 10; height: 10 } } }");
        // No groups are given, so the selection 1 matches no pane. The view must still load.
        QTest::newRow("empty split view") << QByteArray("SettingsSplitView { width: 700; height: 500; selection: 1 }");
        QTest::newRow("about pane") << QByteArray(
            "AboutPane { width: 500; height: 400; links: [{ title: \"Site\", url: \"https://example.com\" }] }");
    }

    void settingsComponentsLoad()
    {
        QFETCH(QByteArray, source);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The imports are put in front of every row's source, so a row holds only the component
        // itself.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport CorvelKit\n" + source,
                          QUrl(QStringLiteral("file:///settings.qml")));
        // create() returns null when the source does not compile or the object can't be made, and
        // the error text names the cause. Loading is all that is checked here, together with the
        // property names used in the rows.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
    }

    void splitViewFollowsItsSelection()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The view does not change its own selection. It emits selectionWritten, and the handler
        // here, in the caller's place, stores the new value.
        component.setData("import QtQuick\nimport CorvelKit\n"
                          "SettingsSplitView { width: 700; height: 500; groups: [[0, 1, 2]]; selection: 0;"
                          " paneTitle: i => [\"A\", \"B\", \"C\"][i];"
                          " detail: i => pane; onSelectionWritten: i => selection = i;"
                          " Component { id: pane; Item {} } }",
                          QUrl(QStringLiteral("file:///split.qml")));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        auto *history = view->property("history").value<SettingsHistory *>();
        QVERIFY(history);
        QCOMPARE(view->property("title").toString(), QStringLiteral("A"));
        // Sets the property from outside, as the owner of the selection would.
        view->setProperty("selection", 2);
        QCOMPARE(view->property("title").toString(), QStringLiteral("C"));
        // The initial selection 0 was recorded as the first entry, so 2 is the second.
        QCOMPARE(history->historyIndex(), 1);
        // The full circle: the history reports 0, the view passes it on, the handler assigns it,
        // and the title is read again for pane 0.
        history->goBack();
        // Back writes the selection through the caller.
        QCOMPARE(view->property("selection").toInt(), 0);
        QCOMPARE(view->property("title").toString(), QStringLiteral("A"));
        QVERIFY(history->canGoForward());
        // detail() returns a Component; this checks that the view has made an object from it.
        QVERIFY(view->property("pane").value<QObject *>());
    }

    // Ctrl+[ and Ctrl+] walk the panes' history in the window; Escape closes a subpage and
    // otherwise leaves the pane alone.
    void keyboardWalksTheHistory()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport CorvelKit\n"
                          "SettingsSplitView { width: 700; height: 500; groups: [[0, 1, 2]]; selection: 0;"
                          " paneTitle: i => [\"A\", \"B\", \"C\"][i];"
                          " detail: i => pane; onSelectionWritten: i => selection = i;"
                          " Component { id: pane; Item {} } }",
                          QUrl(QStringLiteral("file:///split-keys.qml")));
        std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(component.create()));
        QVERIFY2(view, qPrintable(component.errorString()));
        QQuickWindow window;
        window.resize(700, 500);
        view->setParentItem(window.contentItem());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Keys reach the focused item only in an active window, so the test waits for activation
        // before it sends any.
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *history = view->property("history").value<SettingsHistory *>();
        QVERIFY(history);
        // Sends press and release straight to the window, so the result can be read on the next
        // line.
        const auto key = [&window](Qt::Key k, Qt::KeyboardModifiers modifiers) {
            QKeyEvent down(QEvent::KeyPress, k, modifiers);
            QKeyEvent up(QEvent::KeyRelease, k, modifiers);
            QGuiApplication::sendEvent(&window, &down);
            QGuiApplication::sendEvent(&window, &up);
        };

        // Together with the initial 0 this makes three entries with the index on 2, enough for two
        // steps back to A and one forward to B.
        view->setProperty("selection", 1);
        view->setProperty("selection", 2);
        key(Qt::Key_BracketLeft, Qt::ControlModifier);
        QCOMPARE(view->property("title").toString(), QStringLiteral("B"));
        key(Qt::Key_BracketLeft, Qt::ControlModifier);
        QCOMPARE(view->property("title").toString(), QStringLiteral("A"));
        key(Qt::Key_BracketRight, Qt::ControlModifier);
        QCOMPARE(view->property("title").toString(), QStringLiteral("B"));
        // Escape without a subpage: nothing.
        key(Qt::Key_Escape, Qt::NoModifier);
        QCOMPARE(view->property("title").toString(), QStringLiteral("B"));
        QCOMPARE(history->historyIndex(), 1);

        SettingsSubpage subpage;
        subpage.setTitle(QStringLiteral("Details"));
        // Registered with the history the view itself uses, so the view's key handling finds this
        // subpage although it is not part of its QML.
        subpage.setHost(history);
        subpage.setPresented(true);
        QVERIFY(history->hasSubpage());
        key(Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(!subpage.isPresented());
        QVERIFY(!history->hasSubpage());
        // Escape took away the subpage only. The pane under it is still B, as before.
        QCOMPARE(view->property("title").toString(), QStringLiteral("B"));
    }

    void iconMeasures()
    {
        // Both measures scale with the icon: the corner radius is 0.26 of its size and the symbol
        // 0.55, so 20 gives 5.2 and 11, and 22 gives 5.72 and 12.1.
        QCOMPARE(SettingsStyle::iconCornerRadius(20), 5.2);
        QCOMPARE(SettingsStyle::iconSymbolSize(20), 11.0);
        QVERIFY(qFuzzyCompare(SettingsStyle::iconCornerRadius(22), 5.72));
        QVERIFY(qFuzzyCompare(SettingsStyle::iconSymbolSize(22), 12.1));
    }

    void symbols_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("drawn");
        for (const char *name : {"gearshape.fill", "person.crop.circle.fill", "internaldrive.fill", "info.circle.fill",
                                 "chevron.left", "chevron.right", "arrow.up.right"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        // A well-formed name for which there is no drawing gives an empty URL, not one that leads
        // nowhere.
        QTest::newRow("unknown") << QStringLiteral("star.fill") << false;
        // Names are not joined into a path unchecked, so one with ".." can't reach another
        // resource.
        QTest::newRow("path") << QStringLiteral("../Sounds/success") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void symbols()
    {
        QFETCH(QString, name);
        QFETCH(bool, drawn);
        const QUrl url = SettingsStyle::symbolSource(name);
        QCOMPARE(!url.isEmpty(), drawn);
        // symbolSource() gives a resource URL. Its path with a colon in front is the form QFile
        // reads, so this proves the drawing is built into the binary.
        if (drawn)
            QVERIFY(QFile::exists(u':' + url.path()));
    }
};

// The moc include that follows holds the meta-object of SettingsWindowTest, through which QTest
// finds the private slots and their _data partners by name.
PELMORA_TEST_MAIN_OWN_DISPLAY(QGuiApplication, SettingsWindowTest)
#include "tst_SettingsWindow.moc"
