/*
 * Reads and switches the login entry and tells whether the entry started this process. current and
 * set reach the service through one function, which hands out the replacement given to setService
 * or else an entry built once, on first use. The start is recognised by an environment variable
 * that makeService puts into the entry.
 */
#include "Pelmora/desktop/LoginItem.h"

#include "CorvelKitUpdates/FeedUpdater.h"
#include "Platform/BuildSettings.h"
#include "Platform/Logging.h"

#include <QCoreApplication>

namespace LoginItems {

namespace {

Platform::LoginItemService *override = nullptr;

Platform::LoginItemService &service()
{
    if (override)
        return *override;
    // Built at the first call, not at program start, because makeService asks QCoreApplication for
    // the program's path. The entry then stays for the life of the process.
    static const std::unique_ptr<Platform::AutostartLoginItem> entry = makeService();
    return *entry;
}

LoginItem stateOf(Platform::LoginItemService::Status status)
{
    switch (status) {
    case Platform::LoginItemService::Status::Enabled:
        return LoginItem::on;
    case Platform::LoginItemService::Status::RequiresApproval:
        return LoginItem::needsApproval;
    // No entry and an entry that can't be found both mean that nothing opens at login, so both
    // read as off.
    case Platform::LoginItemService::Status::NotRegistered:
    case Platform::LoginItemService::Status::NotFound:
        break;
    }
    return LoginItem::off;
}

} // namespace

std::unique_ptr<Platform::AutostartLoginItem> makeService()
{
    Platform::AutostartLoginItem::Options options;
    options.identifier = Platform::BuildSettings::bundleIdentifier();
    options.name = Platform::BuildSettings::displayName();
    // Through "current" when installed, so it starts whichever version an update made current.
    options.executable = CorvelKitUpdates::Installation::throughCurrent(QCoreApplication::applicationFilePath());
    options.environment.insert(QString::fromLatin1(loginLaunchVariable), QStringLiteral("1"));
    return std::make_unique<Platform::AutostartLoginItem>(options);
}

void setService(Platform::LoginItemService *service)
{
    override = service;
}

LoginItem current()
{
    return stateOf(service().status());
}

LoginItem set(bool opensAtLogin)
{
    Platform::LoginItemService &item = service();
    const std::optional<QString> error = opensAtLogin ? item.registerItem() : item.unregisterItem();
    if (error)
        qCCritical(lcLoginItem, "Couldn't change the login item: %s", qUtf8Printable(*error));
    // Asked afresh and not derived from opensAtLogin: after a failed registration the answer can
    // still be off.
    return current();
}

bool launchedAtLogin()
{
    // The static keeps the first answer, because the variable is gone after that and a second look
    // would give false. Call this before starting other programs, or they inherit the mark.
    static const bool launched = [] {
        const bool marked = qEnvironmentVariable(loginLaunchVariable) == QLatin1String("1");
        qunsetenv(loginLaunchVariable);
        return marked;
    }();
    return launched;
}

} // namespace LoginItems
