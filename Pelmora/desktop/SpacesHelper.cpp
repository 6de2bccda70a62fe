/*
 * Registers the helper program as a login item when it is wanted, removes it when it is not, and
 * replaces a running helper that another build started. setWanted acts at once on the service's
 * present status, and on the first call that finds the item enabled it also launches
 * restartIfStale, which looks again after a wait. The build that last started the helper is kept
 * in the user defaults, and comparing it with the current build tells whether a running helper is
 * stale. Service errors are logged and not thrown.
 */
#include "Pelmora/desktop/SpacesHelper.h"

#include "CorvelKitUpdates/FeedUpdater.h"
#include "Platform/Async.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"
#include "Platform/RunningProcesses.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

class HelperProcesses final : public SpacesHelper::Processes
{
public:
    explicit HelperProcesses(QString executable) : m_executable(std::move(executable)) {}
    QList<pid_t> running() const override { return Platform::RunningProcesses::withExecutable(m_executable); }
    void forceTerminate(pid_t pid) override { Platform::RunningProcesses::forceTerminate(pid, m_executable); }

private:
    QString m_executable;
};

std::unique_ptr<Platform::LoginItemService> helperLoginItem()
{
    Platform::AutostartLoginItem::Options options;
    options.identifier = SpacesHelper::identifier();
    options.name = Platform::BuildSettings::displayName() + QStringLiteral(" Helper");
    options.executable = SpacesHelper::helperExecutable();
    // setWanted and restartIfStale count on this: they call registerItem to get the helper
    // running, even where the item is already enabled.
    options.startOnRegister = true;
    options.stopOnUnregister = true;
    return std::make_unique<Platform::AutostartLoginItem>(options);
}

} // namespace

SpacesHelper::SpacesHelper(QObject *parent)
    : SpacesHelper(helperLoginItem(), std::make_unique<HelperProcesses>(helperExecutable()),
                   Platform::UserDefaults::standard(), parent)
{
}

SpacesHelper::SpacesHelper(std::unique_ptr<Platform::LoginItemService> service, std::unique_ptr<Processes> processes,
                           Platform::UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_processes(std::move(processes))
    , m_defaults(defaults)
{
    m_status = m_service->status();
}

SpacesHelper::~SpacesHelper()
{
    // The wait before the check ends with the object.
    m_lifetime.cancel();
}

QString SpacesHelper::identifier()
{
    QString bundle = Platform::BuildSettings::bundleIdentifier();
    // Without a bundle identifier the login item would be called just ".helper".
    if (bundle.isEmpty())
        bundle = QStringLiteral("com.corvelquillmarsh.Pelmora");
    return bundle + QStringLiteral(".helper");
}

QString SpacesHelper::currentBuild()
{
    return Platform::BuildSettings::buildVersion();
}

QString SpacesHelper::helperExecutable()
{
    return helperExecutable(QCoreApplication::applicationDirPath());
}

QString SpacesHelper::helperExecutable(const QString &dir)
{
    const QString beside = dir + QStringLiteral("/PelmoraHelper");
    // Through "current": after an update the login item starts the new helper.
    if (QFileInfo(beside).isExecutable())
        return CorvelKitUpdates::Installation::throughCurrent(beside);
    // Reached only when no executable helper lies beside the program, as in a build tree where
    // each program has its own directory.
    const QString buildTree = QFileInfo(dir + QStringLiteral("/../PelmoraHelper/PelmoraHelper")).absoluteFilePath();
    if (QFileInfo(buildTree).isExecutable())
        return buildTree;
    // Neither place holds an executable, yet callers still get a path, the one where an installed
    // helper would be.
    return beside;
}

void SpacesHelper::publishStatus()
{
    const Status now = m_service->status();
    if (now == m_status)
        return;
    // Stored before the signal goes out, so that a slot reading status() sees the new value.
    m_status = now;
    emit statusChanged();
}

void SpacesHelper::setWanted(bool wanted)
{
    // Set before anything else, because a restartIfStale that is still waiting reads it to see
    // whether it should go on.
    m_isWanted = wanted;
    const Status current = m_service->status();
    if (!wanted) {
        // An item that awaits approval is registered too, so it has to be removed as well. With
        // wanted true that status matches no branch, and only the status is published.
        if (current == Status::Enabled || current == Status::RequiresApproval) {
            if (const auto error = m_service->unregisterItem())
                qCInfo(lcSpaces, "Login item not changed: %s", qPrintable(*error));
        }
    } else if (current == Status::NotRegistered || current == Status::NotFound) {
        // The build is recorded only when registering worked, so a failed start is never taken for
        // a helper of this build.
        if (const auto error = m_service->registerItem())
            qCInfo(lcSpaces, "Login item not changed: %s", qPrintable(*error));
        else
            m_defaults.setValue(startedByBuildKey, currentBuild());
    } else if (current == Status::Enabled && !m_hasCheckedRunning) {
        // Set before the check runs, so later calls with the item enabled don't start another one.
        m_hasCheckedRunning = true;
        // Sessions that run no autostart entries (sway) started no helper at login: it
        // starts now, not after the check's wait, so the pictures come back at once.
        if (m_processes->running().isEmpty()) {
            if (const auto error = m_service->registerItem())
                qCInfo(lcSpaces, "Login item not started: %s", qPrintable(*error));
            else
                m_defaults.setValue(startedByBuildKey, currentBuild());
        }
        Platform::spawn(restartIfStale());
    }
    publishStatus();
}

QCoro::Task<> SpacesHelper::restartIfStale()
{
    QPointer<SpacesHelper> self(this);
    QCoro::Task<bool> waiting = Platform::sleep(10s, m_lifetime);
    co_await std::move(waiting);
    if (!self)
        co_return;

    // Everything is read after the wait, since the user may have turned the helper off or a helper
    // may have started meanwhile.
    const QList<pid_t> apps = m_processes->running();
    const std::optional<QString> stored = m_defaults.stringValue(startedByBuildKey);
    // A missing record counts as stale. With "41" stored and "42" running now, a live helper is
    // replaced; with "42" stored it is left alone. When no helper runs at all, the item is
    // registered again whatever the record says.
    const bool stale = !stored || *stored != currentBuild();
    if (!m_isWanted || m_service->status() != Status::Enabled || (!apps.isEmpty() && !stale))
        co_return;

    for (pid_t pid : apps)
        m_processes->forceTerminate(pid);

    const std::optional<QString> unregisterError = co_await m_service->unregisterItemAsync();
    if (!self)
        co_return;
    // setWanted(false) may have come in during the wait, so m_isWanted is asked once more;
    // registering regardless would bring back an item the user has just removed.
    if (unregisterError) {
        qCInfo(lcSpaces, "Login item not registered again: %s", qPrintable(*unregisterError));
    } else if (m_isWanted) {
        if (const auto error = m_service->registerItem()) {
            qCInfo(lcSpaces, "Login item not registered again: %s", qPrintable(*error));
        } else {
            m_defaults.setValue(startedByBuildKey, currentBuild());
            qCInfo(lcSpaces, "Started the login item again");
        }
    }
    publishStatus();
}
