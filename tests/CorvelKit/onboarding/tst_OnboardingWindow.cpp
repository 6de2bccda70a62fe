// The onboarding window: one screen at a time, the close handling run once whichever
// way the window closes, its size following the content's, and what it draws reaching
// the X server.
#include "CorvelKit/ActivationFakes.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

#include <dlfcn.h>
#include <memory>
#include <xcb/xcb.h>

using namespace CorvelKit;

namespace {
// The basic render loop draws only when asked (the threaded one also on every resize): a
// frame missing after a resize shows there. Set before the application object exists.
const bool basicLoop = [] {
    // A value set from outside wins, so the same tests can be run with another render loop.
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    return true;
}();

// QQuickItem keeps setImplicitSize() protected. Making it public lets a test change the content's
// ideal size while the window is open.
class SizedItem : public QQuickItem
{
public:
    using QQuickItem::setImplicitSize;
};

// A plain content item of the given ideal size.
OnboardingWindow::ContentBuilder sized(double width, double height, QPointer<QQuickItem> *made = nullptr,
                                       OnboardingWindow::CloseAction *closer = nullptr)
{
    // The two pointers are copied into the builder and written when it runs, so what they point to
    // must still exist then. The QPointer turns null once the item is deleted, which is how tests
    // see that the content was torn down.
    return [=](QQmlEngine &, const OnboardingWindow::CloseAction &close) {
        auto *item = new SizedItem;
        item->setImplicitSize(width, height);
        if (made)
            *made = item;
        // A copy, so that a test can still call the action after the window is gone.
        if (closer)
            *closer = close;
        return item;
    };
}

// A content that paints all of itself in one colour.
OnboardingWindow::ContentBuilder painted(QSizeF size, QColor colour, QPointer<QQuickItem> *made = nullptr)
{
    // The size and colour are given as initial properties, so the item already has its ideal size
    // when the builder returns it. If creation fails, the result and `made` are both null.
    return [=](QQmlEngine &engine, const OnboardingWindow::CloseAction &) -> QQuickItem * {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nRectangle {}", QUrl());
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{"implicitWidth", size.width()}, {"implicitHeight", size.height()}, {"color", colour}}));
        if (made)
            *made = item;
        return item;
    };
}

// How many of the window's pixels, as the X server holds them, are not `colour`; -1 when
// they can't be read. Asked of the server itself: a grab by Qt would render anew.
int pixelsOtherThan(QWindow *window, QColor colour)
{
    // Without X11 or a platform window there is nothing to ask. The -1 never equals the 0 that
    // callers wait for, so an unreadable window fails and doesn't pass as fully painted.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->handle())
        return -1;
    xcb_connection_t *connection = x11->connection();
    const QSize size = window->size();
    // xcb allocates the reply with malloc and leaves it to the caller, hence std::free as the
    // deleter.
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(window->winId()), 0, 0,
                                          uint16_t(size.width()), uint16_t(size.height()), ~0u),
                            nullptr),
        &std::free);
    // The loop below reads four bytes for each pixel, so a different depth or a shorter reply is
    // refused before the data is touched.
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) < size.width() * size.height() * 4)
        return -1;
    const auto *pixels = reinterpret_cast<const quint32 *>(xcb_get_image_data(reply.get()));
    int other = 0;
    // At depth 24 the top byte carries no colour, while QColor::rgb() puts the alpha there, so
    // both sides are masked to their lower 24 bits.
    for (int i = 0; i < size.width() * size.height(); ++i)
        if ((pixels[i] & 0xffffff) != (colour.rgb() & 0xffffff))
            ++other;
    return other;
}
} // namespace

// The window is reached through OnboardingWindow::current(), so the slots share that state and
// rely on cleanup() to leave no window behind. Closing takes effect at once, but the objects go
// later: results of a close are compared directly, deletion is waited for.
class OnboardingWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // RTLD_NODELETE keeps a driver that loads here in memory until the process ends, even if its
    // other users close it. The results are ignored, so a machine with neither file still runs the
    // tests.
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    }

    // Runs after each slot and each data row. A failed check leaves its slot early, so a window
    // may still be open and would otherwise be taken for the next test's own.
    void cleanup()
    {
        if (QQuickWindow *window = OnboardingWindow::current())
            window->close();
        QTRY_VERIFY(!OnboardingWindow::current());
    }

    // Opening as an agent makes the policy Regular and activates once; after the window has gone
    // and the queued checks have run, it is Accessory again.
    void anAgentIsRegularWhileTheWindowIsOpen()
    {
        FakeHost host;
        AppActivationPolicy::setHost(&host);
        OnboardingWindow::show(true, {}, sized(300, 200));
        QCOMPARE(host.current, FakeHost::Policy::Regular);
        QCOMPARE(host.activations, 1);
        QPointer<QQuickWindow> window = OnboardingWindow::current();
        window->close();
        QTRY_VERIFY(!window);
        runQueuedChecks();
        QCOMPARE(host.current, FakeHost::Policy::Accessory);
        // The host lives on this slot's stack, so it is taken out before the slot returns.
        AppActivationPolicy::setHost(nullptr);
    }

    // A second show() closes the first window and runs its handling before it returns, which is
    // why the calls are compared without waiting.
    void showOverShow()
    {
        QStringList calls;
        OnboardingWindow::show(false, [&] { calls << "first closed"; }, sized(300, 200));
        QPointer<QQuickWindow> first = OnboardingWindow::current();
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first.data()));

        OnboardingWindow::show(false, [&] { calls << "second closed"; }, sized(300, 200));
        QPointer<QQuickWindow> second = OnboardingWindow::current();
        QVERIFY(second && second != first);
        QCOMPARE(calls, QStringList{"first closed"});
        // The first one's close never clears the second.
        QTRY_VERIFY(!first);
        // Compared again after the first window is deleted, because its late end must not touch
        // the window that took its place.
        QCOMPARE(OnboardingWindow::current(), second.data());

        second->close();
        QCOMPARE(calls, (QStringList{"first closed", "second closed"}));
        QVERIFY(!OnboardingWindow::current());
    }

    // Here the next screen opens while the first is still closing. A count of 1 shows that the
    // inner show() doesn't close the first window a second time.
    void showFromInsideOnClose()
    {
        int firstClosed = 0;
        int secondClosed = 0;
        QPointer<QQuickWindow> second;
        OnboardingWindow::show(
            false,
            [&] {
                ++firstClosed;
                OnboardingWindow::show(false, [&] { ++secondClosed; }, sized(200, 100));
                second = OnboardingWindow::current();
            },
            sized(300, 200));
        QPointer<QQuickWindow> first = OnboardingWindow::current();
        first->close();
        QCOMPARE(firstClosed, 1);
        QCOMPARE(secondClosed, 0);
        QVERIFY(second && second != first);
        // Once close() returns, the current window must be the one opened by the handling.
        // Clearing it after running the handling would lose the second window.
        QCOMPARE(OnboardingWindow::current(), second.data());
        QTRY_VERIFY(!first);
        QCOMPARE(OnboardingWindow::current(), second.data());
        second->close();
        QCOMPARE(secondClosed, 1);
    }

    // The number selects a branch in the test: 0 closes the window, 1 calls the action given to
    // the content, 2 shows another screen over it.
    void everyWayOfClosingRunsTheHandlingOnce_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("the window's close") << 0;
        QTest::newRow("the content's close action") << 1;
        QTest::newRow("another screen") << 2;
    }

    void everyWayOfClosingRunsTheHandlingOnce()
    {
        QFETCH(int, way);
        int closed = 0;
        QPointer<QQuickItem> content;
        OnboardingWindow::CloseAction close;
        OnboardingWindow::show(false, [&] { ++closed; }, sized(300, 200, &content, &close));
        QPointer<QQuickWindow> window = OnboardingWindow::current();
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        if (way == 0)
            window->close();
        else if (way == 1)
            close();
        else
            OnboardingWindow::show(false, {}, sized(10, 10));
        // The handling has run by the time the closing call returns, whichever way was taken.
        QCOMPARE(closed, 1);
        // Torn down, and nothing more happens on a second try.
        QTRY_VERIFY(!content);
        QTRY_VERIFY(!window);
        // The window and its content no longer exist here, so the action has to cope with that and
        // do nothing.
        close();
        QCOMPARE(closed, 1);
    }

    void sizesToTheContent()
    {
        OnboardingWindow::show(false, {}, sized(460, 300));
        QQuickWindow *window = OnboardingWindow::current();
        // Set before it was shown: no animation, and centred on the screen.
        QCOMPARE(window->size(), QSize(460, 300));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The available area leaves out panels and docks. One pixel of difference is allowed
        // because centres are rounded to whole pixels.
        const QRect area = window->screen()->availableGeometry();
        QVERIFY(std::abs(window->geometry().center().x() - area.center().x()) <= 1);
        // Equal limits keep the user from resizing the window; only its content decides the size.
        QCOMPARE(window->minimumSize(), window->maximumSize());
    }

    // A shown window moves to its new size over time: it counts as resizing as soon as the
    // content's ideal size changes, and the outcome is compared after that ends.
    void resizeKeepsTopAndCentre()
    {
        QPointer<QQuickItem> content;
        OnboardingWindow::show(false, {}, sized(400, 300, &content));
        auto *window = qobject_cast<OnboardingQuickWindow *>(OnboardingWindow::current());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The window manager may move it when it maps it; start from where it is.
        QTRY_VERIFY(window->geometry().isValid());
        const QRect before = window->geometry();
        static_cast<SizedItem *>(content.data())->setImplicitSize(300, 350);
        QVERIFY(window->isResizing());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isResizing(), 5000);
        QTRY_COMPARE(window->size(), QSize(300, 350));
        // Both widths are even, so the rounded centre is the same before and after: the left edge
        // moves by (400 - 300) / 2 = 50.
        QCOMPARE(window->geometry().center().x(), before.center().x());
        QCOMPARE(window->y(), before.y());

        // A size equal to the current one stops nothing and starts nothing.
        static_cast<SizedItem *>(content.data())->setImplicitSize(300, 351);
        // No events are handled between these two calls, so the wish for 351 is withdrawn before
        // the check.
        static_cast<SizedItem *>(content.data())->setImplicitSize(300, 350);
        QVERIFY(!window->isResizing());
    }

    // The screen on the X server is what it drew, wherever it opens: over another window
    // of ours (the update window over the settings), after a resize while shown (checking,
    // then the outcome), and as the next screen once one has closed.
    void whatItDrawsReachesTheScreen_data()
    {
        QTest::addColumn<bool>("overAnotherWindow");
        QTest::addColumn<bool>("resized");
        QTest::addColumn<bool>("afterAnotherScreen");
        QTest::newRow("alone") << false << false << false;
        QTest::newRow("over another window") << true << false << false;
        QTest::newRow("over another window, resized while shown") << true << true << false;
        QTest::newRow("after another screen closed") << true << false << true;
    }

    // The windows differ in colour, so a frame that never arrived, or pixels left from another
    // window, are counted as wrong.
    void whatItDrawsReachesTheScreen()
    {
        QFETCH(bool, overAnotherWindow);
        QFETCH(bool, resized);
        QFETCH(bool, afterAnotherScreen);
        const QColor colour(0x20, 0x90, 0x40);

        std::unique_ptr<QQuickWindow> below;
        if (overAnotherWindow) {
            below = std::make_unique<QQuickWindow>();
            below->setColor(QColor(0x30, 0x40, 0xc0));
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            // Moved by half its size, 350 and 270, to centre it. At 700 by 540 it is larger than
            // the tested window, even after that has grown to 330.
            below->setGeometry(QRect(QPoint(), QSize(700, 540)).translated(area.center() - QPoint(350, 270)));
            below->show();
            QVERIFY(QTest::qWaitForWindowExposed(below.get()));
        }
        if (afterAnotherScreen) {
            OnboardingWindow::show(true, {}, painted({300, 200}, Qt::white));
            QPointer<QQuickWindow> first = OnboardingWindow::current();
            QVERIFY(QTest::qWaitForWindowExposed(first.data()));
            // The first screen must really be on the server before it closes, or the row wouldn't
            // test what follows a drawn screen.
            QTRY_COMPARE(pixelsOtherThan(first, Qt::white), 0);
            first->close();
            QTRY_VERIFY(!first);
        }

        QPointer<QQuickItem> content;
        OnboardingWindow::show(true, {}, painted({460, 240}, colour, &content));
        auto *window = qobject_cast<OnboardingQuickWindow *>(OnboardingWindow::current());
        QVERIFY(window && content);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // An exposed window may not have its frame on the server yet, so the count is repeated for
        // up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(pixelsOtherThan(window, colour), 0, 10000);
        if (resized) {
            // Grows the window by 90 rows. If no frame followed the last resize step, pixels in
            // the new part could keep another colour.
            content->setImplicitHeight(330);
            QTRY_VERIFY_WITH_TIMEOUT(!window->isResizing(), 5000);
            QTRY_COMPARE(window->size(), QSize(460, 330));
            QTRY_COMPARE_WITH_TIMEOUT(pixelsOtherThan(window, colour), 0, 10000);
        }
    }

    // The cap limits the height only, and only when the content isn't fixed: 1200 becomes 900, or
    // stays 1200 if fixed, while the width remains 460. An infinite cap stands for having no
    // screen to measure.
    void fitting_data()
    {
        QTest::addColumn<QSizeF>("ideal");
        QTest::addColumn<double>("cap");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("below the cap") << QSizeF(460, 640) << 900.0 << false << QSizeF(460, 640);
        QTest::newRow("taller than the cap, flexible") << QSizeF(460, 1200) << 900.0 << false << QSizeF(460, 900);
        QTest::newRow("taller than the cap, fixed") << QSizeF(460, 1200) << 900.0 << true << QSizeF(460, 1200);
        QTest::newRow("no screen") << QSizeF(460, 5000) << std::numeric_limits<double>::infinity() << false
                                   << QSizeF(460, 5000);
    }

    void fitting()
    {
        QFETCH(QSizeF, ideal);
        QFETCH(double, cap);
        QFETCH(bool, fixed);
        QFETCH(QSizeF, expected);
        QCOMPARE(OnboardingWindow::fittedSize(ideal, cap, fixed), expected);
    }

    // The target keeps the top edge and the horizontal centre: 100 + 400 / 2 = 300, so a width of
    // 200 starts at 200.
    void frames()
    {
        const QRect start(100, 50, 400, 300);
        const QRect target = OnboardingWindow::targetFrame(start, QSize(200, 500));
        QCOMPARE(target, QRect(200, 50, 200, 500));
        QCOMPARE(OnboardingWindow::frameAt(start, target, 0), start);
        QCOMPARE(OnboardingWindow::frameAt(start, target, 1), target);
        // Position and size move together: halfway, x is 150, the width 300 and the height 400,
        // which keeps the centre at 300 on the way.
        QCOMPARE(OnboardingWindow::frameAt(start, target, 0.5), QRect(150, 50, 300, 400));
    }

    // Progress starts at 0, passes 1 by less than 0.2 and is 1 at the settling time, so the
    // movement has a definite end. That time is below 2 s, well within the 5 s the resize tests
    // wait.
    void resizeSpring()
    {
        const double settle = OnboardingWindow::resizeSettlingTime();
        QVERIFY(settle > 0.3 && settle < 2);
        QCOMPARE(OnboardingWindow::resizeProgress(0), 0.0);
        QCOMPARE(OnboardingWindow::resizeProgress(settle), 1.0);
        double highest = 0;
        // Sampled every 5 ms, as the peak lies somewhere inside the movement and not at either
        // end.
        for (double t = 0; t < settle; t += 0.005)
            highest = std::max(highest, OnboardingWindow::resizeProgress(t));
        QVERIFY2(highest > 1.0 && highest < 1.2, qPrintable(QString::number(highest))); // a slight overshoot
    }
};

// These tests open real windows and use qGuiApp, so they need a main that creates a GUI
// application.
PELMORA_TEST_MAIN_GUI(OnboardingWindowTest)
#include "tst_OnboardingWindow.moc"
