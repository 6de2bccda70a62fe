// The kit's one-off screens rest once their entrance has ended: what's new and the update
// prompt, in each phase that shows no spinner, swap no frame while nothing changes, and
// nothing of them runs once their window has closed.
#include "CorvelKit/Feedback.h"
#include "CorvelKit/onboarding/OnboardingWindow.h"
#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "CorvelKit/onboarding/WhatsNew.h"
#include "support/QuickItems.h"
#include "support/StillWindow.h"
#include "support/TestEnvironment.h"

#include <QPointer>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQuickItem>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

using namespace CorvelKit;
using Phase = UpdatePhase;
Q_DECLARE_METATYPE(CorvelKit::UpdatePhase)

namespace {
QStringList warnings;
QtMessageHandler previousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg)
        warnings << message;
    previousHandler(type, context, message);
}

QList<Changelog::Release> notes()
{
    return Changelog::fromMarkdown(u"## 1.2.0\n### New Features\n- A\n### Improvements\n- B\n### Fixes\n- C\n"
                                   u"## 1.1.0\n### Fixes\n- D\n")
        .releases;
}
} // namespace

class StillScreensTest : public QObject
{
    Q_OBJECT

    // A plain window beside the screens: any animation left running anywhere draws it.
    std::unique_ptr<QQuickWindow> bystander;

    void checkClosedLeavesNothing(QPointer<QQuickWindow> window)
    {
        window->close();
        QTRY_VERIFY(!window);
        // The content goes by deferred deletion, before what it shows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const StillWindow::Watch after = StillWindow::watch(bystander.get());
        QVERIFY2(after.still(), qPrintable(QStringLiteral("after closing: ") + after.describe()));
    }

private slots:
    void initTestCase()
    {
        qputenv("QT_QUICK_BACKEND", "software");
        Feedback::setPlaysSounds(false);
        // The pointer rests in a corner no window covers: a window opening under it sees a
        // hover, which is a change (the hero drifts again while pointed at).
        if (QScreen *screen = QGuiApplication::primaryScreen())
            QCursor::setPos(screen, screen->geometry().bottomRight());
        previousHandler = qInstallMessageHandler(recordWarnings);
        bystander = std::make_unique<QQuickWindow>();
        bystander->resize(200, 200);
        bystander->show();
        QVERIFY(QTest::qWaitForWindowExposed(bystander.get()));
    }
    void init() { warnings.clear(); }
    void cleanupTestCase()
    {
        QTRY_COMPARE(WhatsNewEntrance::runningFlows(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bystander.reset();
    }

    void whatsNewRests()
    {
        QPointer<QQuickItem> view;
        OnboardingWindow::show(true, {}, [&](QQmlEngine &engine, const OnboardingWindow::CloseAction &) {
            view = OnboardingWindow::makeContent(
                engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/WhatsNewView.qml")),
                {{"appName", "Pelmora"}, {"from", "1.0.0"}, {"to", "1.2.0"}, {"releases", QVariant::fromValue(notes())}});
            return view.data();
        });
        QPointer<QQuickWindow> window = OnboardingWindow::current();
        QVERIFY(window && view);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        auto *entrance = view->findChild<WhatsNewEntrance *>();
        QVERIFY(entrance);
        QTRY_VERIFY_WITH_TIMEOUT(entrance->finished(), 10000);
        QCOMPARE(view->property("stage").toInt(), entrance->lastStage());
        const StillWindow::Watch watch = StillWindow::watch(window);
        QVERIFY2(watch.still(), qPrintable(watch.describe()));
        checkClosedLeavesNothing(window);
    }

    void updatePromptRests_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::newRow("available") << Phase::available();
        QTest::newRow("downloading, fraction") << Phase::downloading(0.45);
        QTest::newRow("ready") << Phase::ready();
        QTest::newRow("up to date") << Phase::upToDate();
        QTest::newRow("failed") << Phase::failed(QStringLiteral("No network."));
    }
    void updatePromptRests()
    {
        QFETCH(Phase, phase);
        UpdatePromptView prompt;
        QPointer<QQuickWindow> window = showPrompt(prompt, phase);
        // However the row ends, the screen goes before the prompt it reads.
        const auto closeFirst = qScopeGuard([&] { closeNow(window); });
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        // The entrance's end: the header in, every group of notes revealed (also when the
        // phase shows no notes: the reveal runs all the same).
        QTRY_COMPARE(prompt.stage(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(prompt.revealed(), prompt.groupCount(), 10000);
        QTRY_VERIFY(!static_cast<OnboardingQuickWindow *>(window.data())->isResizing());
        const StillWindow::Watch watch = StillWindow::watch(window);
        QVERIFY2(watch.still(), qPrintable(watch.describe()));
        checkClosedLeavesNothing(window);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The notes come in one by one only where they are shown: a phase that hides them
    // reveals them all the same, but nothing of the hidden list animates meanwhile.
    void hiddenNotesRevealWithoutAnimating_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("animates");
        QTest::newRow("available") << Phase::available() << true;
        QTest::newRow("downloading") << Phase::downloading(0.45) << true;
        QTest::newRow("ready") << Phase::ready() << false;
        QTest::newRow("up to date") << Phase::upToDate() << false;
        QTest::newRow("failed") << Phase::failed(QStringLiteral("No network.")) << false;
    }
    void hiddenNotesRevealWithoutAnimating()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, animates);
        UpdatePromptView prompt;
        QStringList ranInNotes;
        QPointer<QQuickItem> list;
        // The list's bindings follow the count before this hears of it.
        connect(&prompt, &UpdatePromptView::revealedChanged, this, [&] {
            if (list)
                ranInNotes += StillWindow::running(list);
        });
        QPointer<QQuickWindow> window = showPrompt(prompt, phase);
        const auto closeFirst = qScopeGuard([&] { closeNow(window); });
        QVERIFY(window);
        list = findItem(window->contentItem(), QStringLiteral("releaseNotes"));
        QVERIFY(list);
        // The list comes and goes by its own transition: `shown` says whether the phase shows it.
        QCOMPARE(list->property("shown").toBool(), animates);
        QTRY_COMPARE_WITH_TIMEOUT(prompt.revealed(), prompt.groupCount(), 10000);
        if (animates)
            QVERIFY2(!ranInNotes.isEmpty(), "the shown notes came in without their entrance");
        else
            QVERIFY2(ranInNotes.isEmpty(), qPrintable(ranInNotes.join(u", ")));
    }

private:
    static QPointer<QQuickWindow> showPrompt(UpdatePromptView &prompt, const Phase &phase)
    {
        prompt.setInputs({QStringLiteral("Pelmora"), QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), notes(), {}, phase});
        OnboardingWindow::show(true, {}, [&](QQmlEngine &engine, const OnboardingWindow::CloseAction &) {
            return OnboardingWindow::makeContent(
                engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/CorvelKit/onboarding/UpdatePromptView.qml")),
                {{"prompt", QVariant::fromValue(&prompt)}});
        });
        return OnboardingWindow::current();
    }
    static void closeNow(QPointer<QQuickWindow> window)
    {
        if (window)
            window->close();
        QTRY_VERIFY(!window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

PELMORA_TEST_MAIN_GUI(StillScreensTest)
#include "tst_StillScreens.moc"
