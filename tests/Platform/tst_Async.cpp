/*
 * Drives coroutine sleeping, cancellation, shared results and background work, for the most part
 * on a hand-moved clock. A fresh ManualClock is installed as the shared clock before each test,
 * and advancing it is what makes sleeping coroutines due. Coroutines are started detached and
 * report through pointers to the test's locals, so a test waits for the outcome before it returns.
 * The last test removes the shared clock and sleeps in real time.
 */
#include "Platform/Async.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <stdexcept>

using namespace std::chrono_literals;
using Platform::Cancellation;
using Platform::ManualClock;
using Platform::SharedResult;

namespace {
// Runs the event loop until the condition holds or a few seconds pass.
bool waitUntil(const std::function<bool()> &condition)
{
    // These are real milliseconds, whatever the manual clock shows, so a coroutine that never
    // resumes ends as a failed check and not as a hang.
    return QTest::qWaitFor(condition, 5000);
}

// The error is thrown after the suspension, so it surfaces only when the clock has moved by the
// delay and callers are already waiting.
QCoro::Task<int> failAfter(std::chrono::seconds delay)
{
    co_await Platform::sleep(delay);
    throw std::runtime_error("The shop is busy. Try again in a minute.");
}
} // namespace

class AsyncTest : public QObject
{
    Q_OBJECT

    ManualClock *clock = nullptr;

private slots:
    void init()
    {
        // A new clock for each test starts again at zero and carries over no sleepers.
        clock = new ManualClock;
        Platform::Clock::setShared(clock);
    }
    void cleanup()
    {
        // This is the test's own clock even where the test has installed another one or none in
        // the meantime.
        delete clock;
        clock = nullptr;
    }

    void sleepEndsAtItsDeadlineOnly()
    {
        std::optional<bool> outcome;
        // The pointer is passed as a parameter, not captured: parameters are copied into the
        // coroutine's frame, while captures live in the lambda object, which is gone after this
        // statement. The other coroutine lambdas here follow the same rule.
        Platform::spawn([](std::optional<bool> *out) -> QCoro::Task<> { *out = co_await Platform::sleep(30s); }(&outcome));
        clock->advance(29s);
        // One second is still missing, so an empty optional shows that the coroutine has not
        // resumed at all, with either result.
        QVERIFY(!outcome);
        clock->advance(1s);
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, true);
    }

    void cancelDuringSleepWakesAtOnceWithFalse()
    {
        Cancellation token;
        std::optional<bool> outcome;
        Platform::spawn([](Cancellation t, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await Platform::sleep(3600s, t);
        }(token, &outcome));
        // The count is read without running the event loop, so the coroutine must have reached its
        // sleep inside spawn.
        QCOMPARE(clock->sleeperCount(), 1);
        token.cancel();
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, false);
        // Cancelling must also take the entry off the clock, or the later advance would find a
        // sleeper that has already resumed.
        QCOMPARE(clock->sleeperCount(), 0);
        // Time passing afterwards wakes nothing twice.
        clock->advance(7200s);
        QCOMPARE(*outcome, false);
    }

    void alreadyCancelledTokenDoesNotSleep()
    {
        Cancellation token;
        // The token is cancelled before the coroutine sees it, and the clock is never advanced, so
        // only the token can end the sleep.
        token.cancel();
        std::optional<bool> outcome;
        Platform::spawn([](Cancellation t, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await Platform::sleep(10s, t);
        }(token, &outcome));
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, false);
        QCOMPARE(clock->sleeperCount(), 0);
    }

    void advanceLetsALoopSleepAgainWithinOneStep()
    {
        // A 30 s tick loop sees every tick of a 95 s advance, at the right times.
        QList<qint64> ticks;
        Cancellation stop;
        bool ended = false;
        Platform::spawn([](QList<qint64> *out, Cancellation stop, bool *ended, ManualClock *c) -> QCoro::Task<> {
            while (co_await Platform::sleep(30s, stop))
                out->append(std::chrono::duration_cast<std::chrono::seconds>(c->now()).count());
            *ended = true;
        }(&ticks, stop, &ended, clock));
        // The deadlines 30, 60 and 90 fall within 95 and the next, 120, does not. The loop records
        // the clock's own time, so the clock must stop at each deadline on the way: a jump
        // straight to 95 would record 95.
        clock->advance(95s);
        QCOMPARE(ticks, (QList<qint64>{30, 60, 90}));
        // The loop now sleeps towards 120 and leaves when sleep returns false. Waiting for that
        // keeps the locals alive as long as the coroutine points at them.
        stop.cancel();
        QVERIFY(waitUntil([&] { return ended; }));
    }

    void cancellingAfterTheClockIsGoneStillWakesTheSleeper()
    {
        auto *own = new ManualClock;
        Platform::Clock::setShared(own);
        Cancellation token;
        std::optional<bool> outcome;
        Platform::spawn([](Cancellation t, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await Platform::sleep(60s, t);
        }(token, &outcome));
        // The sleeper is still registered when its clock goes, so from here on the token is the
        // only thing that can wake it.
        delete own;
        Platform::Clock::setShared(clock);
        token.cancel();
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, false);
    }

    void threeAwaitersGetTheOneValue()
    {
        int runs = 0;
        auto producer = [](int *runs) -> QCoro::Task<int> {
            ++*runs;
            co_await Platform::sleep(5s);
            co_return 42;
        };
        auto result = SharedResult<int>::of(producer(&runs));
        QList<int> seen;
        for (int i = 0; i < 3; ++i)
            Platform::spawn([](SharedResult<int> r, QList<int> *out) -> QCoro::Task<> { out->append(co_await r); }(result, &seen));
        // The producer is still in its five-second sleep, so all three awaiters are queued before
        // a value exists.
        QVERIFY(seen.isEmpty());
        clock->advance(5s);
        QVERIFY(waitUntil([&] { return seen.size() == 3; }));
        QCOMPARE(seen, (QList<int>{42, 42, 42}));
        // Four awaits share one result, yet the producer's body must have run once.
        QCOMPARE(runs, 1);
        // A late awaiter gets the same value without waiting.
        Platform::spawn([](SharedResult<int> r, QList<int> *out) -> QCoro::Task<> { out->append(co_await r.wait()); }(result, &seen));
        QVERIFY(waitUntil([&] { return seen.size() == 4; }));
        QCOMPARE(seen.last(), 42);
    }

    void exceptionReachesEveryAwaiter()
    {
        auto result = SharedResult<int>::of(failAfter(1s));
        QStringList errors;
        for (int i = 0; i < 3; ++i)
            Platform::spawn([](SharedResult<int> r, QStringList *out) -> QCoro::Task<> {
                try {
                    co_await r;
                    // Recording the missing error lets the count still reach three, so the
                    // comparison fails with a clear text instead of a timeout.
                    out->append(QStringLiteral("no error"));
                } catch (const std::runtime_error &e) {
                    out->append(QString::fromUtf8(e.what()));
                }
            }(result, &errors));
        clock->advance(1s);
        QVERIFY(waitUntil([&] { return errors.size() == 3; }));
        for (const QString &error : errors)
            QCOMPARE(error, QStringLiteral("The shop is busy. Try again in a minute."));
    }

    void voidResultAndManualFinish()
    {
        SharedResult<void> done;
        int woken = 0;
        for (int i = 0; i < 2; ++i)
            Platform::spawn([](SharedResult<void> r, int *woken) -> QCoro::Task<> {
                co_await r;
                ++*woken;
            }(done, &woken));
        // Gives the awaiters a chance to run, so the zero below means they are held back and not
        // merely unscheduled.
        QCoreApplication::processEvents();
        QCOMPARE(woken, 0);
        done.setFinished();
        done.setFinished(); // a second finish changes nothing
        QVERIFY(waitUntil([&] { return woken == 2; }));
    }

    void backgroundWorkHandsItsOutcomeToTheMainThread()
    {
        QThread *main = QThread::currentThread();
        QThread *ranOn = nullptr;
        // The reference to a local is sound because the test reads it only after the outcome has
        // come back from the worker.
        auto value = Platform::inBackground<int>([&ranOn] {
            ranOn = QThread::currentThread();
            return 7;
        });
        auto failing = Platform::inBackground<void>([] { throw std::runtime_error("Couldn't copy the file."); });
        std::optional<int> seen;
        QString error;
        QThread *resumedOn = nullptr;
        Platform::spawn([](Platform::SharedResult<int> v, Platform::SharedResult<void> f, std::optional<int> *seen,
                           QString *error, QThread **resumedOn) -> QCoro::Task<> {
            *seen = co_await v;
            *resumedOn = QThread::currentThread();
            try {
                co_await f;
            } catch (const std::runtime_error &e) {
                *error = QString::fromUtf8(e.what());
            }
        }(value, failing, &seen, &error, &resumedOn));
        // The error is the last thing the coroutine sets, so once it is there the value and the
        // thread have been stored too.
        QVERIFY(waitUntil([&] { return !error.isEmpty(); }));
        QCOMPARE(*seen, 7);
        QVERIFY(ranOn && ranOn != main);
        QCOMPARE(resumedOn, main);
        QCOMPARE(error, QStringLiteral("Couldn't copy the file."));
    }

    void droppedHandleStillFinishes()
    {
        bool finished = false;
        {
            auto task = [](bool *finished) -> QCoro::Task<> {
                co_await Platform::sleep(10s);
                *finished = true;
            }(&finished);
            // The handle is moved away and its scope ends before the clock moves, so the suspended
            // coroutine has to live on without it.
            Platform::spawn(std::move(task));
        }
        clock->advance(10s);
        QVERIFY(waitUntil([&] { return finished; }));
    }

    void spawnedExceptionIsLoggedNotLost()
    {
        // The expectation must be set before the message appears, and the test fails if the
        // message never comes.
        QTest::ignoreMessage(QtWarningMsg, "A background task ended with an error: The shop is busy. Try again in a minute.");
        Platform::spawn(failAfter(1s));
        clock->advance(1s);
        QCoreApplication::processEvents();
    }

    void bootClockSleepsForReal()
    {
        // With no shared clock the sleep ends by itself as real time passes. The local clock only
        // measures how long that took.
        Platform::Clock::setShared(nullptr);
        Platform::BootClock boot;
        const auto before = boot.now();
        std::optional<bool> outcome;
        Platform::spawn([](std::optional<bool> *out) -> QCoro::Task<> { *out = co_await Platform::sleep(50ms); }(&outcome));
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, true);
        // Only a lower bound is checked, since a busy machine may wake the coroutine later.
        QVERIFY(boot.now() - before >= 50ms);

        Cancellation token;
        // The earlier result would otherwise satisfy the next wait at once.
        outcome.reset();
        Platform::spawn([](Cancellation t, std::optional<bool> *out) -> QCoro::Task<> {
            *out = co_await Platform::sleep(3600s, t);
        }(token, &outcome));
        // The timer holds its own copy of the token, and cancelling it reaches the sleeper through
        // shared state. An hour's sleep can't end within the wait in any other way.
        QTimer::singleShot(10, [token] { token.cancel(); });
        QVERIFY(waitUntil([&] { return outcome.has_value(); }));
        QCOMPARE(*outcome, false);
    }
};

PELMORA_TEST_MAIN_CORE(AsyncTest)
#include "tst_Async.moc"
