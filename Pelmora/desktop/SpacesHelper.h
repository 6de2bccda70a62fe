#pragma once

#include "Platform/Async.h"
#include "Platform/session/LoginItems.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <sys/types.h>

namespace Platform {
class UserDefaults;
}

// Keeps the helper program registered as a login item while the application wants
// it, starts it at once when it is registered but not running, and checks once per run
// that a helper of this build really runs.
class SpacesHelper : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int status READ statusValue NOTIFY statusChanged)

public:
    using Status = Platform::LoginItemService::Status;

    // The running copies of the helper, and their forced end.
    class Processes
    {
    public:
        virtual ~Processes() = default;
        virtual QList<pid_t> running() const = 0;
        virtual void forceTerminate(pid_t pid) = 0;
    };

    // Production: the autostart entry of the helper program beside this one, the
    // user's processes running it, and the standard user defaults.
    explicit SpacesHelper(QObject *parent = nullptr);
    SpacesHelper(std::unique_ptr<Platform::LoginItemService> service, std::unique_ptr<Processes> processes,
                 Platform::UserDefaults &defaults, QObject *parent = nullptr);
    ~SpacesHelper() override;

    static QString identifier();
    static QString currentBuild();
    // The helper program: beside this program when installed (reached through the
    // "current" link of an installation), else in the build tree.
    static QString helperExecutable();
    static QString helperExecutable(const QString &programDir);
    static inline const QString startedByBuildKey = QStringLiteral("helperStartedByBuild");

    Status status() const { return m_status; }
    int statusValue() const { return int(m_status); }
    bool isWanted() const { return m_isWanted; }
    bool hasCheckedRunning() const { return m_hasCheckedRunning; }

    void setWanted(bool wanted);

signals:
    void statusChanged();

private:
    QCoro::Task<> restartIfStale();
    void publishStatus();

    std::unique_ptr<Platform::LoginItemService> m_service;
    std::unique_ptr<Processes> m_processes;
    Platform::UserDefaults &m_defaults;
    Status m_status = Status::NotRegistered;
    bool m_hasCheckedRunning = false;
    Platform::Cancellation m_lifetime;
    bool m_isWanted = false;
};
