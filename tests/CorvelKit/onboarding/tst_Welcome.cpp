// The welcome checklist's rules: the current step and the rows' looks, the staged
// entrance, one action at a time, and the celebration with its sounds.
#include "CorvelKit/onboarding/Welcome.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using CorvelKit::FeedbackEvent;
using CorvelKit::HeroIcon;
using CorvelKit::WelcomeModel;
using CorvelKit::WelcomeStep;
using Control = WelcomeModel::Control;
using BadgeColor = WelcomeModel::BadgeColor;
using namespace std::chrono_literals;

namespace {
// Builds a step whose texts derive from its id, so an expected value such as "b.symbol" names its
// source. Step "b" gets a different action title from the rest, and the red tint differs from the
// blue in texts(), which lets the hero tests tell where a tint came from.
WelcomeStep step(const QString &id, bool done = false, std::optional<double> progress = std::nullopt)
{
    WelcomeStep s;
    s.id = id;
    s.title = id + " title";
    s.actionTitle = id == "b" ? QStringLiteral("A much longer action") : QStringLiteral("Do it");
    s.systemImage = id + ".symbol";
    s.tint = QColor(Qt::red);
    s.isDone = done;
    s.progress = progress;
    return s;
}

// The default is the application icon, whose hero keeps the blue tint given here. A test that
// wants the hero to follow the steps passes a symbol instead.
WelcomeModel::Texts texts(HeroIcon icon = HeroIcon::appIcon())
{
    return {QStringLiteral("Pelmora"), icon, QColor(Qt::blue), QStringLiteral("Hello"), QStringLiteral("All done"),
            QStringLiteral("Start")};
}

// Reads a row through index() and data(), the way a view does, rather than through the static rule
// functions that rowRules() checks.
QVariant role(const WelcomeModel &model, int row, int role)
{
    return model.data(model.index(row), role);
}
} // namespace

class WelcomeTest : public QObject
{
    Q_OBJECT

    Platform::ManualClock clock;

private slots:
    // QTest calls this before each test function and each data row. With the manual clock shared,
    // the entrance moves on by clock.advance() and not by real time.
    void init() { Platform::Clock::setShared(&clock); }
    // Takes the fixture's clock out of the shared slot, so the pointer does not outlast the test
    // that uses it.
    void cleanup() { Platform::Clock::setShared(nullptr); }

    void currentStepAndTexts()
    {
        // No steps counts as finished, so the closing title and message show at once. The last
        // argument is the skip callback: std::nullopt means that skipping is not offered, while
        // even a lambda that does nothing, as in the next model, makes canSkip() true.
        WelcomeModel empty(texts(), {}, {}, std::nullopt);
        QVERIFY(empty.isFinished());
        QCOMPARE(empty.title(), QStringLiteral("You’re all set"));
        QCOMPARE(empty.message(), QStringLiteral("All done"));
        QVERIFY(!empty.canSkip());

        WelcomeModel model(texts(), {step("a"), step("b", true), step("c")}, {}, [] {});
        QVERIFY(model.canSkip());
        QCOMPARE(model.currentStepId(), QStringLiteral("a"));
        QCOMPARE(model.title(), QStringLiteral("Welcome to Pelmora"));
        QCOMPARE(model.message(), QStringLiteral("Hello"));
        QCOMPARE(model.doneStepIds(), QStringList{"b"});
        // Three steps give two titles: "a" and "c" share "Do it", which is listed once, in order
        // of first appearance. The done step "b" still contributes its own.
        QCOMPARE(model.actionTitles(), (QStringList{"Do it", "A much longer action"}));
        // Row looks: current, done out of order, still to come.
        QCOMPARE(role(model, 0, WelcomeModel::IsCurrentRole).toBool(), true);
        // Rows count from 0 but badges from 1, so row 0 shows a 1.
        QCOMPARE(role(model, 0, WelcomeModel::BadgeSymbolRole).toString(), QStringLiteral("1.circle.fill"));
        QCOMPARE(role(model, 1, WelcomeModel::BadgeSymbolRole).toString(), QStringLiteral("checkmark.circle.fill"));
        // A done step has full opacity even while an earlier step is still open.
        QCOMPARE(role(model, 1, WelcomeModel::OpacityRole).toDouble(), 1.0);
        QCOMPARE(role(model, 2, WelcomeModel::OpacityRole).toDouble(), 0.6);
        QCOMPARE(role(model, 2, WelcomeModel::ControlRole).toInt(), int(Control::DisabledButton));
        // A missing progress comes out as an invalid QVariant, which keeps it apart from a
        // progress of 0.
        QVERIFY(!role(model, 2, WelcomeModel::ProgressRole).isValid());
    }

    // The rows fix an order of precedence for the control: done shows none, then a reported
    // progress gives a bar, then working gives a spinner, then the current step gets the prominent
    // button and a waiting one the disabled button. Badge and opacity are worked out without the
    // working flag.
    void rowRules_data()
    {
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("working");
        QTest::addColumn<double>("progress"); // negative: none
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<BadgeColor>("color");
        QTest::addColumn<QString>("label");
        QTest::addColumn<Control>("control");
        QTest::addColumn<double>("opacity");
        QTest::newRow("done") << true << false << false << -1.0 << 2 << "checkmark.circle.fill" << BadgeColor::Green
                              << "Done" << Control::None << 1.0;
        QTest::newRow("current") << false << true << false << -1.0 << 3 << "3.circle.fill" << BadgeColor::Accent
                                 << "Step 3" << Control::ProminentButton << 1.0;
        QTest::newRow("to come") << false << false << false << -1.0 << 4 << "4.circle" << BadgeColor::Secondary
                                 << "Step 4" << Control::DisabledButton << 0.6;
        QTest::newRow("to come, twelfth") << false << false << false << -1.0 << 12 << "12.circle"
                                          << BadgeColor::Secondary << "Step 12" << Control::DisabledButton << 0.6;
        // The bar replaces the disabled button on a waiting step, yet the row stays dimmed at 0.6.
        QTest::newRow("to come with progress") << false << false << false << 0.5 << 4 << "4.circle"
                                               << BadgeColor::Secondary << "Step 4" << Control::ProgressBar << 0.6;
        QTest::newRow("working") << false << true << true << -1.0 << 1 << "1.circle.fill" << BadgeColor::Accent
                                 << "Step 1" << Control::Spinner << 1.0;
        QTest::newRow("working with progress") << false << true << true << 0.2 << 1 << "1.circle.fill"
                                               << BadgeColor::Accent << "Step 1" << Control::ProgressBar << 1.0;
        // A progress left over on a done step is ignored.
        QTest::newRow("done with progress") << true << false << false << 0.5 << 1 << "checkmark.circle.fill"
                                            << BadgeColor::Green << "Done" << Control::None << 1.0;
    }
    void rowRules()
    {
        QFETCH(bool, done);
        QFETCH(bool, current);
        QFETCH(bool, working);
        QFETCH(double, progress);
        QFETCH(int, number);
        // -1.0 becomes std::nullopt, whereas 0.0 would pass through as a real progress with
        // nothing done yet.
        const WelcomeStep s = step("x", done, progress < 0 ? std::nullopt : std::optional<double>(progress));
        // QTEST compares with the named column of the current data row, so the string has to match
        // one added in rowRules_data().
        QTEST(WelcomeModel::badgeSymbol(s, number, current), "symbol");
        QTEST(WelcomeModel::badgeColor(s, current), "color");
        QTEST(WelcomeModel::badgeLabel(s, number), "label");
        QTEST(WelcomeModel::control(s, current, working), "control");
        QTEST(WelcomeModel::rowOpacity(s, current), "opacity");
    }

    void heroFollowsTheCurrentStepOnlyForASymbol()
    {
        // Step "a" is done, so "b" is current and lends the hero its symbol and its red tint.
        WelcomeModel symbol(texts(HeroIcon::symbol("sparkles")), {step("a", true), step("b")}, {},
                            std::nullopt);
        QCOMPARE(symbol.heroName(), QStringLiteral("b.symbol"));
        QCOMPARE(symbol.heroTint(), QColor(Qt::red));
        QSignalSpy hero(&symbol, &WelcomeModel::heroChanged);
        // With no step left to do, the hero falls back to the symbol and tint from texts(). Name
        // and tint both change here, but heroChanged comes once for the pair.
        symbol.setSteps({step("a", true), step("b", true)});
        QCOMPARE(hero.size(), 1);
        QCOMPARE(symbol.heroName(), QStringLiteral("sparkles"));
        QCOMPARE(symbol.heroTint(), QColor(Qt::blue));

        // The application icon keeps its own blue, although step "a" is current and red.
        WelcomeModel app(texts(), {step("a")}, {}, std::nullopt);
        QCOMPARE(app.heroKind(), int(HeroIcon::Kind::AppIcon));
        QCOMPARE(app.heroTint(), QColor(Qt::blue));
    }

    void entranceStages()
    {
        // The stages come 0, 260 and 440 ms after startEntrance(), and the settled state 680 ms
        // after the last of them, at 1120 ms. The first and last waits are also tried one
        // millisecond early, so shortening either by 1 ms fails a check.
        WelcomeModel model(texts(), {step("a")}, {}, std::nullopt);
        QCOMPARE(model.stage(), 0);
        model.startEntrance();
        QCOMPARE(model.stage(), 1);
        clock.advance(259ms);
        QCOMPARE(model.stage(), 1);
        clock.advance(1ms);
        QCOMPARE(model.stage(), 2);
        clock.advance(180ms);
        QCOMPARE(model.stage(), 3);
        clock.advance(679ms);
        QVERIFY(!model.settled());
        clock.advance(1ms);
        QVERIFY(model.settled());
    }

    // The clock is not advanced here, so reaching stage 3 is due to the cancel and not to time.
    // settledChanged has to arrive from the event loop after cancelEntrance() has returned,
    // because QSignalSpy::wait() counts just the emissions that happen while it waits.
    void cancelledEntranceJumpsToTheEnd()
    {
        WelcomeModel model(texts(), {step("a")}, {}, std::nullopt);
        QSignalSpy settled(&model, &WelcomeModel::settledChanged);
        model.startEntrance();
        model.cancelEntrance();
        QVERIFY(settled.wait(5000));
        QCOMPARE(model.stage(), 3);
        QVERIFY(model.settled());
    }

    void oneActionAtATime()
    {
        int runs = 0;
        // Holds the first action open: its coroutine stays suspended at co_await until
        // setFinished(). The counter and the gate are declared before the model, so the references
        // captured by the actions outlive it.
        Platform::SharedResult<void> gate;
        WelcomeStep a = step("a");
        a.action = [&]() -> QCoro::Task<> {
            ++runs;
            co_await gate;
        };
        WelcomeStep c = step("c");
        // Would finish at once and raise the count to 2 if the model let it start while "a" is
        // working.
        c.action = [&]() -> QCoro::Task<> {
            ++runs;
            co_return;
        };
        WelcomeModel model(texts(), {a, c}, {}, std::nullopt);
        model.runStep(QStringLiteral("a"));
        QCOMPARE(model.working(), QStringLiteral("a"));
        QCOMPARE(role(model, 0, WelcomeModel::ControlRole).toInt(), int(Control::Spinner));
        // Presses while it runs are ignored, on any step.
        model.runStep(QStringLiteral("a"));
        model.runStep(QStringLiteral("c"));
        // No event loop has run yet, so this also shows that runStep() enters the action directly.
        QCOMPARE(runs, 1);
        // Made after the working step was set, so the emission it waits for is the one that clears
        // it.
        QSignalSpy working(&model, &WelcomeModel::workingChanged);
        gate.setFinished();
        QVERIFY(working.wait(5000));
        QCOMPARE(model.working(), QString());
        // An unknown step runs nothing.
        model.runStep(QStringLiteral("nope"));
        QCOMPARE(model.working(), QString());
    }

    void stepDoneBeforeItsActionReturns()
    {
        // Two gates let the test choose the order in which the actions return: "a" starts first,
        // is marked done while still suspended, and returns when "b" is already running.
        Platform::SharedResult<void> gateA;
        bool aReturned = false;
        WelcomeStep a = step("a");
        a.action = [&]() -> QCoro::Task<> {
            co_await gateA;
            aReturned = true;
        };
        Platform::SharedResult<void> gateB;
        WelcomeStep b = step("b");
        b.action = [&]() -> QCoro::Task<> { co_await gateB; };
        WelcomeModel model(texts(), {a, b}, {}, std::nullopt);
        model.runStep(QStringLiteral("a"));
        // The application marks it done first: it stops counting as working at once.
        WelcomeStep aDone = a;
        aDone.isDone = true;
        model.setSteps({aDone, b});
        // Holds before any events are processed, so setSteps() itself clears the working step.
        // That is why "b" can start next although a's coroutine is still suspended.
        QCOMPARE(model.working(), QString());
        model.runStep(QStringLiteral("b"));
        QCOMPARE(model.working(), QStringLiteral("b"));
        // When a's action returns now, it leaves b's work alone.
        gateA.setFinished();
        // The flag is set inside the action behind its gate, so waiting for it makes sure that "a"
        // has resumed before working() is looked at again.
        QTRY_VERIFY(aReturned);
        QCOMPARE(model.working(), QStringLiteral("b"));
        gateB.setFinished();
        QTRY_COMPARE(model.working(), QString());
    }

    // Destroys the model while its entrance and an action are both waiting, then lets both waits
    // end. There is no comparison: a coroutine that resumed into the deleted model could show up
    // as a crash.
    void actionOutlivingTheChecklist()
    {
        Platform::SharedResult<void> gate;
        WelcomeStep a = step("a");
        a.action = [&]() -> QCoro::Task<> { co_await gate; };
        // Held by pointer so that it can be destroyed in the middle of the test. The list and
        // callback types are spelled out because make_unique cannot deduce them from braces.
        auto model = std::make_unique<WelcomeModel>(texts(), QList<WelcomeStep>{a}, WelcomeModel::Callback{}, std::nullopt);
        model->startEntrance();
        model->runStep(QStringLiteral("a"));
        model.reset();
        gate.setFinished();
        // Two seconds is past the 1120 ms that the whole entrance takes, so each of its waits
        // would fall due.
        clock.advance(2s);
        QCoreApplication::processEvents();
    }

    // doneAfter stands for a, b and c, which start as false, false, true. The celebration counter
    // goes up when the last open steps are done, even during the entrance, while the sounds are
    // kept for a settled checklist.
    void completionCelebratesAndPlays_data()
    {
        QTest::addColumn<bool>("settled");
        QTest::addColumn<QList<bool>>("doneAfter");
        QTest::addColumn<qint64>("celebration");
        QTest::addColumn<QList<FeedbackEvent>>("played");
        QTest::newRow("one more, settled") << true << QList<bool>{true, false, true} << qint64(0)
                                           << QList<FeedbackEvent>{FeedbackEvent::Selection};
        // Two steps finishing in one update give a single Celebrate, with no Selection beside it.
        QTest::newRow("the last two, settled") << true << QList<bool>{true, true, true} << qint64(1)
                                               << QList<FeedbackEvent>{FeedbackEvent::Celebrate};
        QTest::newRow("the last two, entrance running") << false << QList<bool>{true, true, true} << qint64(1)
                                                        << QList<FeedbackEvent>{};
        QTest::newRow("one undone") << true << QList<bool>{false, false, false} << qint64(0) << QList<FeedbackEvent>{};
        // "a" is gained and "c" is lost, so the number of done steps stays at one and nothing is
        // played.
        QTest::newRow("another done instead") << true << QList<bool>{true, false, false} << qint64(0)
                                              << QList<FeedbackEvent>{};
    }
    void completionCelebratesAndPlays()
    {
        QFETCH(bool, settled);
        QFETCH(QList<bool>, doneAfter);
        // Starts with c done.
        WelcomeModel model(texts(), {step("a"), step("b"), step("c", true)}, {}, std::nullopt);
        QList<FeedbackEvent> played;
        model.setFeedback([&](FeedbackEvent event) { played.append(event); });
        // In the other case startEntrance() is not called at all, so the model stays unsettled.
        if (settled) {
            model.startEntrance();
            clock.advance(2s);
            QVERIFY(model.settled());
        }
        // One call hands over the whole new state, so steps that finish together are judged as one
        // change.
        model.setSteps({step("a", doneAfter[0]), step("b", doneAfter[1]), step("c", doneAfter[2])});
        QTEST(model.celebration(), "celebration");
        QTEST(played, "played");
    }

    void finishSkipAndTallestHeight()
    {
        int finished = 0, skipped = 0;
        WelcomeModel model(texts(), {}, [&] { ++finished; }, [&] { ++skipped; });
        model.finish();
        model.skip();
        // The second call reaches the callback again: the model does not limit skipping to once.
        model.skip();
        QCOMPARE(finished, 1);
        QCOMPARE(skipped, 2);
        model.reportStepsHeight(120);
        // A later, smaller height does not lower the value: 120 and then 80 leaves 120.
        model.reportStepsHeight(80);
        QCOMPARE(model.tallestSteps(), 120.0);
        // The least height of the list: a floor per row count, then the tallest measured.
        QCOMPARE(WelcomeModel::minimumStepsHeight(0, 0), 50.0);
        QCOMPARE(WelcomeModel::minimumStepsHeight(1, 0), 50.0);
        // The floor grows with the rows, from 169 for three to 232 for four. A measured height of
        // 0 leaves the floor as it is, and a measured 300 beats the 232.
        QCOMPARE(WelcomeModel::minimumStepsHeight(3, 0), 169.0);
        QCOMPARE(WelcomeModel::minimumStepsHeight(4, 0), 232.0);
        QCOMPARE(WelcomeModel::minimumStepsHeight(4, 300), 300.0);
    }
};

PELMORA_TEST_MAIN_GUI(WelcomeTest)
#include "tst_Welcome.moc"
