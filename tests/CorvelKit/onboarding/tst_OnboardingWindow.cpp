// The onboarding window: one screen at a time, the close handling run once whichever
// way the window closes, and its size following the content's.
#include "CorvelKit/ActivationFakes.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "support/TestEnvironment.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

#include <dlfcn.h>

using namespace CorvelKit;

namespace {
class SizedItem : public QQuickItem
{
public:
    using QQuickItem::setImplicitSize;
};

// A plain content item of the given ideal size.
OnboardingWindow::ContentBuilder sized(double width, double height, QPointer<QQuickItem> *made = nullptr,
                                       OnboardingWindow::CloseAction *closer = nullptr)
{
    return [=](QQmlEngine &, const OnboardingWindow::CloseAction &close) {
        auto *item = new SizedItem;
        item->setImplicitSize(width, height);
        if (made)
            *made = item;
        if (closer)
            *closer = close;
        return item;
    };
}
} // namespace

class OnboardingWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ::dlopen("swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    }

    void cleanup()
    {
        if (QQuickWindow *window = OnboardingWindow::current())
            window->close();
        QTRY_VERIFY(!OnboardingWindow::current());
    }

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
        AppActivationPolicy::setHost(nullptr);
    }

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
        QCOMPARE(OnboardingWindow::current(), second.data());

        second->close();
        QCOMPARE(calls, (QStringList{"first closed", "second closed"}));
        QVERIFY(!OnboardingWindow::current());
    }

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
        QCOMPARE(OnboardingWindow::current(), second.data());
        QTRY_VERIFY(!first);
        QCOMPARE(OnboardingWindow::current(), second.data());
        second->close();
        QCOMPARE(secondClosed, 1);
    }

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
        QCOMPARE(closed, 1);
        // Torn down, and nothing more happens on a second try.
        QTRY_VERIFY(!content);
        QTRY_VERIFY(!window);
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
        const QRect area = window->screen()->availableGeometry();
        QVERIFY(std::abs(window->geometry().center().x() - area.center().x()) <= 1);
        QCOMPARE(window->minimumSize(), window->maximumSize());
    }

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
        QCOMPARE(window->geometry().center().x(), before.center().x());
        QCOMPARE(window->y(), before.y());

        // A size equal to the current one stops nothing and starts nothing.
        static_cast<SizedItem *>(content.data())->setImplicitSize(300, 351);
        static_cast<SizedItem *>(content.data())->setImplicitSize(300, 350);
        QVERIFY(!window->isResizing());
    }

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

    void frames()
    {
        const QRect start(100, 50, 400, 300);
        const QRect target = OnboardingWindow::targetFrame(start, QSize(200, 500));
        QCOMPARE(target, QRect(200, 50, 200, 500));
        QCOMPARE(OnboardingWindow::frameAt(start, target, 0), start);
        QCOMPARE(OnboardingWindow::frameAt(start, target, 1), target);
        QCOMPARE(OnboardingWindow::frameAt(start, target, 0.5), QRect(150, 50, 300, 400));
    }

    void resizeSpring()
    {
        const double settle = OnboardingWindow::resizeSettlingTime();
        QVERIFY(settle > 0.3 && settle < 2);
        QCOMPARE(OnboardingWindow::resizeProgress(0), 0.0);
        QCOMPARE(OnboardingWindow::resizeProgress(settle), 1.0);
        double highest = 0;
        for (double t = 0; t < settle; t += 0.005)
            highest = std::max(highest, OnboardingWindow::resizeProgress(t));
        QVERIFY2(highest > 1.0 && highest < 1.2, qPrintable(QString::number(highest))); // a slight overshoot
    }
};

PELMORA_TEST_MAIN_GUI(OnboardingWindowTest)
#include "tst_OnboardingWindow.moc"
