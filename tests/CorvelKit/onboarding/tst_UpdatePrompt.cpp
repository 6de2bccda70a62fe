/*
 * Feeds UpdatePromptView a set of inputs and compares what it derives from them: titles, buttons,
 * version pill, progress, height and announcements. The small helpers build those inputs, so a
 * test names only the phase, flags or notes it is about. The reveal tests also drive time by hand
 * through a shared manual clock, which is installed before each test and removed after it. Those
 * tests follow a fixed order: set the inputs, call appeared(), advance the clock, then call
 * disappeared() and check that no wait is left on it.
 */
#include "CorvelKit/Feedback.h"
#include "CorvelKit/onboarding/UpdatePrompt.h"
#include "Platform/Async.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace CorvelKit;
using namespace std::chrono_literals;
using Phase = UpdatePhase;
// Lets a phase be stored in a QVariant, which the test tables need for their Phase column. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(CorvelKit::UpdatePhase)

namespace {
// The braces fill the struct by position, so the order here must follow the order of its fields.
// By default neither kind flag is set and there are no releases.
UpdatePromptView::Inputs inputs(Phase phase, UpdateKind kind = {}, QList<Changelog::Release> releases = {})
{
    return {QStringLiteral("Pelmora"), QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), releases, kind, phase};
}
// One note under each of three headings gives three groups, so the reveal count runs from 0 to 3.
QList<Changelog::Release> threeGroups()
{
    return Changelog::fromMarkdown(u"## 1.2.0\n### New Features\n- A\n### Improvements\n- B\n### Fixes\n- C\n").releases;
}
} // namespace

class UpdatePromptTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each table row, so the clock is in place before a view is created.
    void init()
    {
        Platform::Clock::setShared(&m_clock);
        Feedback::setPlaysSounds(false);
    }
    // Runs after the test function has returned. By then its local view is gone, so no view is
    // still alive when the shared clock is taken away.
    void cleanup() { Platform::Clock::setShared(nullptr); }

    // The overlay column is 0 for a plain button, 1 for progress with a known fraction and 2 for
    // work without one. While an overlay is on, the accessible name reads "Installing Update"
    // although the title keeps its usual text.
    void titlesAndFooters_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("important");
        QTest::addColumn<bool>("informationOnly");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<bool>("skipVisible");
        QTest::addColumn<QString>("main");
        QTest::addColumn<int>("overlay");
        QTest::addColumn<QString>("mainAccessible");

        const QString newVersion = QStringLiteral("A new version of Pelmora is available");
        QTest::newRow("checking") << Phase::checking() << false << false << "Checking for Updates…" << "" << "Cancel"
                                  << false << "Restart Pelmora" << 0 << "Restart Pelmora";
        QTest::newRow("available") << Phase::available() << false << false << newVersion << "" << "Remind Me Later"
                                   << true << "Install Update" << 0 << "Install Update";
        QTest::newRow("available, important")
            << Phase::available() << true << false << "An important update to Pelmora is available" << ""
            << "Remind Me Later" << false << "Install Update" << 0 << "Install Update";
        QTest::newRow("available, information only") << Phase::available() << false << true << newVersion << ""
                                                     << "Remind Me Later" << true << "Learn More…" << 0 << "Learn More…";
        // The two flags act on different parts. Important decides the title and hides the skip
        // button, while information only changes just the main button, so both effects show
        // together.
        QTest::newRow("both flags") << Phase::available() << true << true << "An important update to Pelmora is available"
                                    << "" << "Remind Me Later" << false << "Learn More…" << 0 << "Learn More…";
        QTest::newRow("downloading, fraction") << Phase::downloading(0.45) << false << false << newVersion << ""
                                               << "Cancel" << false << "Restart Pelmora" << 1 << "Installing Update";
        QTest::newRow("downloading, no fraction") << Phase::downloading() << false << false << newVersion << ""
                                                  << "Cancel" << false << "Restart Pelmora" << 2 << "Installing Update";
        QTest::newRow("ready") << Phase::ready() << false << false << "Pelmora 1.2.0 is ready"
                               << "Restart now, or it finishes installing when you quit." << "Later" << false
                               << "Restart Pelmora" << 0 << "Restart Pelmora";
        // The secondary button keeps a title during installation but is disabled, which the
        // comparison with the phase kind below checks.
        QTest::newRow("installing") << Phase::installing() << false << false << "Installing Pelmora 1.2.0…" << ""
                                    << "Remind Me Later" << false << "Restart Pelmora" << 2 << "Installing Update";
        QTest::newRow("up to date") << Phase::upToDate() << false << false << "Pelmora is up to date" << "" << "OK"
                                    << false << "Restart Pelmora" << 0 << "Restart Pelmora";
        QTest::newRow("failed") << Phase::failed("No network.") << false << false << "Couldn’t update Pelmora"
                                << "No network." << "OK" << false << "Restart Pelmora" << 0 << "Restart Pelmora";
    }
    void titlesAndFooters()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, important);
        QFETCH(bool, informationOnly);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, secondary);
        QFETCH(bool, skipVisible);
        QFETCH(QString, main);
        QFETCH(int, overlay);
        QFETCH(QString, mainAccessible);
        UpdatePromptView view;
        view.setInputs(inputs(phase, {important, informationOnly}));
        QCOMPARE(view.title(), title);
        QCOMPARE(view.subtitle(), subtitle);
        QCOMPARE(view.secondaryTitle(), secondary);
        QCOMPARE(view.skipVisible(), skipVisible);
        QCOMPARE(view.mainTitle(), main);
        QCOMPARE(view.mainOverlay(), overlay);
        QCOMPARE(view.mainAccessibleName(), mainAccessible);
        // These last checks are worked out from other columns, which ties the properties together:
        // the main button takes clicks only without an overlay, and the cancel and OK states must
        // agree with the secondary title.
        QCOMPARE(view.mainTakesClicks(), overlay == 0);
        QCOMPARE(view.secondaryEnabled(), phase.kind != Phase::Kind::Installing);
        QCOMPARE(view.secondaryIsCancel(), secondary == QLatin1String("Cancel"));
        QCOMPARE(view.showsOKOnly(), secondary == QLatin1String("OK"));
    }

    void pill_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("shows");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("label");
        const QString update = QStringLiteral("Update from 1.0.0 to 1.2.0");
        QTest::newRow("available") << Phase::available() << true << "1.0.0" << "1.2.0" << update;
        QTest::newRow("downloading") << Phase::downloading(0.2) << true << "1.0.0" << "1.2.0" << update;
        // While installing, both sides already show the new version. While checking or up to date,
        // both show the current one. The versions differ only when an update is on offer or
        // downloading.
        QTest::newRow("installing") << Phase::installing() << true << "1.2.0" << "1.2.0" << "";
        QTest::newRow("checking") << Phase::checking() << true << "1.0.0" << "1.0.0" << "";
        QTest::newRow("up to date") << Phase::upToDate() << true << "1.0.0" << "1.0.0" << "";
        QTest::newRow("ready") << Phase::ready() << false << "1.0.0" << "1.0.0" << "";
        QTest::newRow("failed") << Phase::failed("x") << false << "1.0.0" << "1.0.0" << "";
    }
    void pill()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, shows);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, label);
        UpdatePromptView view;
        view.setInputs(inputs(phase));
        QCOMPARE(view.showsPill(), shows);
        // Phases without a pill stop here, so the remaining columns of the ready and failed rows
        // are only fillers and are not compared.
        if (!shows)
            return;
        QCOMPARE(view.pillFrom(), from);
        QCOMPARE(view.pillTo(), to);
        QCOMPARE(view.pillAccessibilityLabel(), label);
    }

    void progressBar()
    {
        UpdatePromptView view;
        view.setInputs(inputs(Phase::downloading(0.45)));
        // 43.2 is 0.45 of 96. QCOMPARE compares doubles with a small tolerance, so rounding in the
        // product does not fail the test.
        QCOMPARE(view.barFillWidth(), 43.2);
        QCOMPARE(view.mainAccessibleValue(), QStringLiteral("45%"));
        view.setInputs(inputs(Phase::downloading()));
        QCOMPARE(view.mainAccessibleValue(), QString());
    }

    void notesAndHeight_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("withNotes");
        QTest::addColumn<int>("height");
        // The tall window needs both things: notes to show, and a phase that shows them, available
        // or downloading. Notes in the ready or checking phase leave the height at 330.
        QTest::newRow("available with notes") << Phase::available() << true << 640;
        QTest::newRow("downloading with notes") << Phase::downloading(0.1) << true << 640;
        QTest::newRow("available without notes") << Phase::available() << false << 330;
        QTest::newRow("ready with notes") << Phase::ready() << true << 330;
        QTest::newRow("checking with notes") << Phase::checking() << true << 330;
    }
    void notesAndHeight()
    {
        QFETCH(Phase, phase);
        QFETCH(bool, withNotes);
        QFETCH(int, height);
        UpdatePromptView view;
        view.setInputs(inputs(phase, {}, withNotes ? threeGroups() : QList<Changelog::Release>{}));
        QCOMPARE(view.height(), height);
        QCOMPARE(view.showsNotes(), height == 640);
    }

    void buttonsCallTheirActions()
    {
        UpdatePromptView view;
        QStringList calls;
        // Each callback holds its own copy of the name pointer but a reference to the one shared
        // list, so the list records the order of calls across all buttons.
        auto record = [&calls](const char *name) { return [&calls, name] { calls << QString::fromLatin1(name); }; };
        view.setActions({record("install"), record("skip"), record("later"), record("restart"), record("cancel"),
                         record("dismiss"), record("learnMore")});
        view.setInputs(inputs(Phase::available()));
        view.pressMain();
        view.pressSecondary();
        view.setInputs(inputs(Phase::available(), {false, true}));
        view.pressMain();
        view.setInputs(inputs(Phase::downloading(0.5)));
        view.pressMain(); // Return: the screen takes no clicks on it now
        view.pressSecondary();
        view.setInputs(inputs(Phase::ready()));
        view.pressMain();
        view.pressSecondary();
        view.setInputs(inputs(Phase::installing()));
        view.pressMain();
        view.pressSecondary(); // disabled
        view.setInputs(inputs(Phase::upToDate()));
        view.pressMain();
        // In order: available gives install and later, information only gives learnMore,
        // downloading gives restart and cancel, ready gives restart and later, installing gives
        // restart alone, and up to date gives dismiss. pressMain() does not look at
        // mainTakesClicks(), which is why restart is recorded under an overlay, whereas
        // pressSecondary() does nothing while disabled.
        QCOMPARE(calls, (QStringList{"install", "later", "learnMore", "restart", "cancel", "restart", "later", "restart",
                                      "dismiss"}));
    }

    void stagedBuildUp()
    {
        UpdatePromptView view;
        view.setInputs(inputs(Phase::available(), {}, threeGroups()));
        QSignalSpy revealed(&view, &UpdatePromptView::revealedChanged);
        view.appeared();
        QCOMPARE(view.stage(), 1);
        // Stopping 1 ms short and then stepping the last one pins each change to its exact moment:
        // stage 2 at 200 ms and the first group at 400 ms, with the others following at 490 and
        // 580.
        m_clock.advance(199ms);
        QCOMPARE(view.stage(), 1);
        m_clock.advance(1ms);
        QCOMPARE(view.stage(), 2);
        m_clock.advance(199ms);
        QCOMPARE(view.revealed(), 0);
        m_clock.advance(1ms); // 0.4 s
        QCOMPARE(view.revealed(), 1);
        m_clock.advance(90ms);
        QCOMPARE(view.revealed(), 2);
        m_clock.advance(90ms);
        QCOMPARE(view.revealed(), 3);
        m_clock.advance(1s);
        QCOMPARE(view.revealed(), 3);
        // One signal per group and none after the last, even though another second has passed.
        QCOMPARE(revealed.count(), 3);
        view.disappeared();
        m_clock.advance(0ms); // lets the cancelled runs finish
        QCOMPARE(m_clock.sleeperCount(), 0);
    }

    void lateNotesComeWithoutTheFirstWait()
    {
        UpdatePromptView view;
        view.setInputs(inputs(Phase::available()));
        view.appeared();
        // The entrance has run to its end with no notes to reveal, so stage 2 is reached and the
        // window is still short.
        m_clock.advance(1s);
        QCOMPARE(view.stage(), 2);
        QCOMPARE(view.height(), 330);
        // Notes that arrive now make the window tall and show their first group without any
        // advance of the clock. The other two keep the usual 90 ms spacing.
        view.setInputs(inputs(Phase::available(), {}, threeGroups()));
        QCOMPARE(view.height(), 640);
        QCOMPARE(view.revealed(), 1); // at once: the title block already shows
        m_clock.advance(90ms);
        QCOMPARE(view.revealed(), 2);
        m_clock.advance(90ms);
        QCOMPARE(view.revealed(), 3);
        view.disappeared();
        m_clock.advance(0ms); // lets the cancelled runs finish
        QCOMPARE(m_clock.sleeperCount(), 0);
    }

    void readyFeedback_data()
    {
        QTest::addColumn<Phase>("before");
        QTest::addColumn<int>("announcements");
        // Only the step from downloading to ready is announced, with or without a fraction.
        // Reaching ready from checking or available stays silent.
        QTest::newRow("from downloading") << Phase::downloading(1.0) << 1;
        QTest::newRow("from downloading, no fraction") << Phase::downloading() << 1;
        QTest::newRow("from checking") << Phase::checking() << 0;
        QTest::newRow("from available") << Phase::available() << 0;
    }
    void readyFeedback()
    {
        QFETCH(Phase, before);
        QFETCH(int, announcements);
        Feedback::setPlaysSounds(false);
        UpdatePromptView view;
        QSignalSpy spy(&view, &UpdatePromptView::announcement);
        view.setInputs(inputs(before));
        view.setInputs(inputs(Phase::ready()));
        // Setting ready again must not repeat the announcement, so the expected count stays at
        // one.
        view.setInputs(inputs(Phase::ready()));
        QCOMPARE(spy.count(), announcements);
        // The text is read only when a signal is expected, since first() on an empty spy is not
        // allowed.
        if (announcements)
            QCOMPARE(spy.first().first().toString(), QStringLiteral("Pelmora 1.2.0 is ready. Restart to finish updating."));
    }

    void inputsAnnounceOnlyChanges()
    {
        UpdatePromptView view;
        QSignalSpy spy(&view, &UpdatePromptView::inputsChanged);
        // A new view differs from these inputs, so the first call counts as a change. The repeat
        // does not, and the move from 0.5 to 0.6 does, which makes two signals. A changed fraction
        // alone is therefore enough.
        view.setInputs(inputs(Phase::downloading(0.5)));
        view.setInputs(inputs(Phase::downloading(0.5)));
        view.setInputs(inputs(Phase::downloading(0.6)));
        QCOMPARE(spy.count(), 2);
    }

private:
    // One clock serves the whole run and is never set back, so tests rely on steps from the
    // present moment, not on absolute times. It outlives the view of each test, and a wait left
    // behind would still be on it in the next one.
    Platform::ManualClock m_clock;
};

PELMORA_TEST_MAIN_GUI(UpdatePromptTest)
#include "tst_UpdatePrompt.moc"
