#pragma once

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace Platform {

namespace detail {
// Resumes a suspended coroutine from the event loop rather than from inside the
// caller that finished the wait, so no flow runs re-entrantly in another's stack.
void resumeLater(std::coroutine_handle<> handle);
} // namespace detail

// A copyable handle on one cancellation flag. Cancelling runs the registered
// callbacks once; a callback added after cancellation runs at once.
class Cancellation
{
public:
    Cancellation();

    void cancel() const;
    bool isCancelled() const;

    using CallbackId = quint64;
    CallbackId onCancel(std::function<void()> callback) const;
    void removeCallback(CallbackId id) const;

    bool operator==(const Cancellation &other) const { return d == other.d; }

private:
    struct State;
    std::shared_ptr<State> d;
};

// A clock that keeps counting while the machine sleeps. Flows measure their waits
// on Clock::shared(), which tests replace with a ManualClock.
class Clock
{
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    // Time since an arbitrary fixed start.
    virtual Duration now() const = 0;
    // True when the time passed, false when the token was cancelled first.
    virtual QCoro::Task<bool> sleep(Duration duration, Cancellation cancellation) = 0;

    static Clock &shared();
    // Replaces the shared clock (nullptr puts back the boot-time clock); the caller keeps ownership.
    static void setShared(Clock *clock);
};

// CLOCK_BOOTTIME through timerfd: unlike QTimer's monotonic clock it advances during suspend.
class BootClock final : public Clock
{
public:
    Duration now() const override;
    QCoro::Task<bool> sleep(Duration duration, Cancellation cancellation) override;
};

// A clock that moves only when a test says so.
class ManualClock final : public Clock
{
public:
    ManualClock();
    ~ManualClock() override;

    Duration now() const override { return m_now; }
    QCoro::Task<bool> sleep(Duration duration, Cancellation cancellation) override;

    // Moves time forward step by step, waking each sleeper at its deadline and letting
    // the woken flows run (and sleep again) before the next step.
    void advance(Duration duration);
    int sleeperCount() const;

private:
    struct Sleeper;
    Duration m_now{0};
    using Sleepers = std::vector<std::shared_ptr<Sleeper>>;
    // Shared with the sleepers' cancel callbacks, which may outlive the clock.
    std::shared_ptr<Sleepers> m_sleepers = std::make_shared<Sleepers>();
};

// Sleeps on the shared clock. Returns false when cancelled.
QCoro::Task<bool> sleep(Clock::Duration duration, Cancellation cancellation = {});

template<typename Rep, typename Period>
QCoro::Task<bool> sleep(std::chrono::duration<Rep, Period> duration, Cancellation cancellation = {})
{
    return sleep(std::chrono::duration_cast<Clock::Duration>(duration), std::move(cancellation));
}

// One outcome that many coroutines can await: each awaiter gets the same value, or the
// same exception rethrown. Awaiting after it finished returns at once.
template<typename T>
class SharedResult
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool finished() const { return value.has_value() || error; }
        void finish()
        {
            auto waiters = std::move(this->waiters);
            for (auto handle : waiters)
                detail::resumeLater(handle);
        }
    };

    // A plain pointer: the result being awaited keeps the state alive (see WaitAwaiter).
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->finished(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

public:
    SharedResult() : d(std::make_shared<State>()) {}

    // A result filled by the task's outcome. The task runs on even when no one awaits.
    static SharedResult of(QCoro::Task<T> task)
    {
        SharedResult result;
        fill(result.d, std::move(task));
        return result;
    }

    bool isFinished() const { return d->finished(); }

    template<typename U = T>
        requires(!std::is_void_v<U>)
    void setValue(U value)
    {
        if (d->finished())
            return;
        d->value.emplace(std::move(value));
        d->finish();
    }
    void setFinished()
        requires std::is_void_v<T>
    {
        if (d->finished())
            return;
        d->value.emplace();
        d->finish();
    }
    void setException(std::exception_ptr error)
    {
        if (d->finished())
            return;
        d->error = std::move(error);
        d->finish();
    }

    Awaiter operator co_await() const { return Awaiter{d.get()}; }
    QCoro::Task<T> wait() const
    {
        auto state = d;
        co_return co_await Awaiter{state.get()};
    }

private:
    static QCoro::Task<> fill(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finish();
    }

    std::shared_ptr<State> d;
};

namespace detail {
void runInPool(std::function<void()> work);
void runOnMainThread(std::function<void()> work);
} // namespace detail

// Runs `work` in the thread pool and hands its value, or the exception it threw, to the
// awaiters on the main thread.
template<typename T>
SharedResult<T> inBackground(std::function<T()> work)
{
    SharedResult<T> result;
    detail::runInPool([result, work = std::move(work)]() mutable {
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                value.emplace();
            } else {
                value.emplace(work());
            }
        } catch (...) {
            error = std::current_exception();
        }
        detail::runOnMainThread([result, error, value = std::move(value)]() mutable {
            if (error)
                result.setException(error);
            else if constexpr (std::is_void_v<T>)
                result.setFinished();
            else
                result.setValue(std::move(*value));
        });
    });
    return result;
}

namespace detail {
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {}
    };
};
void logEscapedException(std::exception_ptr error) noexcept;

template<typename T>
Detached runDetached(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logEscapedException(std::current_exception());
    }
}
} // namespace detail

// Fire and forget: the coroutine's frame lives until it ends, whoever held it. An
// exception that escapes it is logged, never lost silently.
template<typename T>
void spawn(QCoro::Task<T> task)
{
    detail::runDetached(std::move(task));
}

} // namespace Platform
