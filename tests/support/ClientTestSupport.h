#pragma once

// Small helpers shared by the client, fetcher and keychain tests.

#include "Platform/Async.h"

#include <QMutex>
#include <QStringList>
#include <QtTest>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// The end of one task: its value or its exception, or neither when it didn't end in time.
template<typename T>
struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;

    template<typename E>
    std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    QString errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
        }
        return QStringLiteral("(not a std::exception)");
    }
};

namespace detail {
template<typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace detail

// Runs the event loop until the task ends or the time is up.
template<typename T>
Outcome<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    auto outcome = std::make_shared<Outcome<T>>();
    Platform::spawn(detail::collect(std::move(task), outcome));
    (void)QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs);
    return std::move(*outcome);
}

// Lets finished flows unwind: their last resumptions are posted events.
inline void drainEvents()
{
    for (int round = 0; round < 8; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Every message the process logs while it lives, in order.
class LogCapture
{
public:
    LogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    QString all() const { return lines().join(QLatin1Char('\n')); }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *capture = current()) {
            {
                QMutexLocker lock(&capture->m_mutex);
                capture->m_lines.append(QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ')
                                        + message);
            }
            if (capture->m_previous)
                capture->m_previous(type, context, message);
        }
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
