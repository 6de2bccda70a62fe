/*
 * Lets coroutines wait on a clock or be cancelled, and hands work to the thread pool or the main
 * event loop. A sleep that has to wait creates a Wait, which the clock or a Cancellation finishes,
 * whichever comes first; the coroutine then resumes through a queued event, with true for time
 * elapsed and false for cancelled. Callers reach the clock through Clock::shared, which a
 * ManualClock can replace so that time moves only on advance. Cancellation and Wait hold no lock,
 * so their use belongs on one thread.
 */
#include "Platform/Async.h"

#include "Platform/Logging.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThreadPool>

#include <algorithm>
#include <mutex>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace Platform {

namespace detail {

// Resuming from the event queue keeps the coroutine from running inside its waker: after a sleep
// it deletes the notifier whose signal woke it, and that signal must have returned by then.
void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

void runInPool(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work));
}

// Queued even on the main thread, where the work therefore starts only after the caller returns to
// the event loop.
void runOnMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void logEscapedException(std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcPlatform, "A background task ended with an error: %s", e.what());
    } catch (...) {
        qCWarning(lcPlatform, "A background task ended with an error");
    }
}

namespace {
// One pending wait: finished once, by its timer or by cancellation.
struct Wait {
    std::coroutine_handle<> handle;
    std::optional<bool> outcome;

    void finish(bool fired)
    {
        if (outcome)
            return;
        // The first outcome stands, so a cancellation that arrives after the timer but before the
        // resume changes nothing. With no handle yet, await_ready finds the outcome and the
        // coroutine doesn't suspend.
        outcome = fired;
        if (handle)
            resumeLater(std::exchange(handle, {}));
    }
};

// Holds a plain pointer: the awaiting frame keeps the wait alive, and GCC 12 may
// destroy a co_await operand's members twice when they own something.
struct WaitAwaiter {
    Wait *wait;
    bool await_ready() const noexcept { return wait->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { wait->handle = handle; }
    bool await_resume() const noexcept { return *wait->outcome; }
};
} // namespace
} // namespace detail

// MARK: Cancellation

struct Cancellation::State {
    bool cancelled = false;
    CallbackId nextId = 1;
    std::vector<std::pair<CallbackId, std::function<void()>>> callbacks;
};

Cancellation::Cancellation() : d(std::make_shared<State>()) {}

void Cancellation::cancel() const
{
    if (d->cancelled)
        return;
    d->cancelled = true;
    // Taken out before running, so a callback may add or remove entries without upsetting the
    // loop; one added now runs at once because the flag is already set.
    auto callbacks = std::move(d->callbacks);
    d->callbacks.clear();
    for (auto &entry : callbacks)
        entry.second();
}

bool Cancellation::isCancelled() const { return d->cancelled; }

Cancellation::CallbackId Cancellation::onCancel(std::function<void()> callback) const
{
    if (d->cancelled) {
        callback();
        // Stored ids start at 1, so removing 0 later matches nothing.
        return 0;
    }
    const CallbackId id = d->nextId++;
    d->callbacks.emplace_back(id, std::move(callback));
    return id;
}

void Cancellation::removeCallback(CallbackId id) const
{
    std::erase_if(d->callbacks, [id](const auto &entry) { return entry.first == id; });
}

// MARK: Clocks

namespace {
BootClock &bootClock()
{
    static BootClock clock;
    return clock;
}
Clock *sharedOverride = nullptr;
} // namespace

Clock &Clock::shared() { return sharedOverride ? *sharedOverride : bootClock(); }
void Clock::setShared(Clock *clock) { sharedOverride = clock; }

Clock::Duration BootClock::now() const
{
    timespec ts{};
    // This clock also counts time the system spends suspended. The timer in sleep uses the same
    // one, so deadlines worked out from now agree with it.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

QCoro::Task<bool> BootClock::sleep(Duration duration, Cancellation cancellation)
{
    if (cancellation.isCancelled())
        co_return false;
    // A zero time would disarm the timer below, and the wait would end only by cancellation.
    if (duration <= Duration::zero())
        co_return true;

    const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcPlatform, "timerfd_create failed; a wait ends at once");
        co_return true;
    }
    // The interval stays zero for a single expiry. A wait of 1.5 s splits into tv_sec 1 and
    // tv_nsec 500000000.
    itimerspec spec{};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec = (duration - seconds).count();
    timerfd_settime(fd, 0, &spec, nullptr);

    auto wait = std::make_shared<detail::Wait>();
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QSocketNotifier *raw = notifier.get();
    QObject::connect(raw, &QSocketNotifier::activated, raw, [wait, raw] {
        // The descriptor is never read and so stays readable; left enabled, the notifier would
        // fire again and again.
        raw->setEnabled(false);
        wait->finish(true);
    });
    const auto callback = cancellation.onCancel([wait] { wait->finish(false); });

    const bool fired = co_await detail::WaitAwaiter{wait.get()};

    // Otherwise a long-lived Cancellation would gather one callback, and the Wait it owns, for
    // each finished sleep.
    cancellation.removeCallback(callback);
    // Goes before the close, so that it never watches a closed descriptor.
    notifier.reset();
    ::close(fd);
    co_return fired;
}

struct ManualClock::Sleeper {
    Duration deadline;
    std::shared_ptr<detail::Wait> wait;
};

ManualClock::ManualClock() = default;
ManualClock::~ManualClock()
{
    // The override is a plain pointer and would dangle if it outlived this clock.
    if (&Clock::shared() == this)
        Clock::setShared(nullptr);
}

QCoro::Task<bool> ManualClock::sleep(Duration duration, Cancellation cancellation)
{
    if (cancellation.isCancelled())
        co_return false;
    if (duration <= Duration::zero())
        co_return true;
    // Built step by step: GCC 12 destroys brace-initialised temporaries in a coroutine twice.
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->deadline = m_now + duration;
    sleeper->wait = std::make_shared<detail::Wait>();
    m_sleepers->push_back(sleeper);
    // Weak, so the callback neither keeps the sleeper alive nor touches the list once the clock is
    // gone.
    std::weak_ptr<Sleeper> weak = sleeper;
    std::weak_ptr<Sleepers> list = m_sleepers;
    const auto callback = cancellation.onCancel([weak, list] {
        if (auto s = weak.lock()) {
            if (auto sleepers = list.lock())
                std::erase(*sleepers, s);
            s->wait->finish(false);
        }
    });
    const bool fired = co_await detail::WaitAwaiter{sleeper->wait.get()};
    cancellation.removeCallback(callback);
    co_return fired;
}

namespace {
void drainEvents()
{
    // Woken flows resume through posted events and may post more (another awaiter,
    // another sleep); a few rounds let such chains settle.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace

// Wakes sleepers in order of deadline, moving the time to each in turn. From 0 with sleeps of 600
// ms and 2000 ms, advancing 2500 ms stops at 600, 2000 and 2500; a flow woken at 600 that sleeps
// 1500 ms more is woken at 2100 in the same call.
void ManualClock::advance(Duration duration)
{
    const Duration target = m_now + duration;
    // Flows with events still pending may be about to sleep; they register at the old time, before
    // it moves.
    drainEvents();
    for (;;) {
        auto next = std::min_element(m_sleepers->begin(), m_sleepers->end(),
                                     [](const auto &a, const auto &b) { return a->deadline < b->deadline; });
        if (next == m_sleepers->end() || (*next)->deadline > target)
            break;
        auto sleeper = *next;
        m_sleepers->erase(next);
        m_now = std::max(m_now, sleeper->deadline);
        sleeper->wait->finish(true);
        drainEvents();
    }
    m_now = target;
    drainEvents();
}

int ManualClock::sleeperCount() const { return int(m_sleepers->size()); }

QCoro::Task<bool> sleep(Clock::Duration duration, Cancellation cancellation)
{
    return Clock::shared().sleep(duration, std::move(cancellation));
}

} // namespace Platform
