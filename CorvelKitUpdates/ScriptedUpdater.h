/*
 * Stands in for a real update backend by keeping scripted answers in plain fields and recording
 * the calls made on it. The updater's calls raise counters or append to a list, while a test
 * changes the answers through the setters and reaches the user driver through driver(). No check,
 * download or timer runs here, so what happens next is up to the test.
 */
#pragma once

#include "CorvelKitUpdates/UpdateFramework.h"

#include <QList>

namespace CorvelKitUpdates {

// A backend that does only what its script says: tests call the driver through it and read
// back what the updater asked of the backend.
class ScriptedUpdater final : public UpdaterObject
{
    Q_OBJECT
public:
    explicit ScriptedUpdater(UserDriver &driver, QObject *parent = nullptr)
        : UpdaterObject(parent), m_driver(driver)
    {
    }

    // The arguments are copied into the returned function, but `made` stays a raw pointer: its
    // target must still exist when the function runs. The caller gets ownership of the updater, so
    // *made is usable only while that owner keeps it. A null `made` is allowed.
    static UpdaterFactory factory(ScriptedUpdater **made, std::optional<UpdateError> startError = std::nullopt,
                                  std::optional<QDateTime> lastCheck = std::nullopt)
    {
        return [made, startError, lastCheck](UserDriver &driver) {
            auto updater = std::make_unique<ScriptedUpdater>(driver);
            updater->startError = startError;
            updater->m_lastCheck = lastCheck;
            if (made)
                *made = updater.get();
            return updater;
        };
    }

    std::optional<UpdateError> start() override
    {
        ++starts;
        return startError;
    }
    void checkForUpdates() override { ++userChecks; }
    bool canCheckForUpdates() const override { return m_canCheck; }
    bool automaticallyChecksForUpdates() const override { return m_automatic; }
    void setAutomaticallyChecksForUpdates(bool checks) override
    {
        // Records each write, even one that repeats the present value; setAutomatic changes the
        // value without a record.
        automaticWrites.append(checks);
        m_automatic = checks;
    }
    std::optional<QDateTime> lastUpdateCheckDate() const override { return m_lastCheck; }

    // Script
    UserDriver &driver() { return m_driver; }
    void setCanCheck(bool can)
    {
        // Setting the same value again emits nothing. A real change is stored before the signal,
        // so a slot that asks back reads the new value.
        if (can == m_canCheck)
            return;
        m_canCheck = can;
        emit canCheckForUpdatesChanged();
    }
    void setAutomatic(bool automatic) { m_automatic = automatic; }
    void setLastCheck(std::optional<QDateTime> date)
    {
        m_lastCheck = date;
        emit lastUpdateCheckDateChanged();
    }

    std::optional<UpdateError> startError;
    int starts = 0;
    int userChecks = 0;
    QList<bool> automaticWrites;

private:
    UserDriver &m_driver;
    bool m_canCheck = true;
    bool m_automatic = true;
    std::optional<QDateTime> m_lastCheck;
};

} // namespace CorvelKitUpdates
