/*
 * Decides whether a first-run welcome is owed, from what the settings store holds. isPending turns
 * the fresh-install verdict into a stored flag on its first call and reads that flag afterwards,
 * dropping it once the version it was owed to no longer matches. The verdict is cached per domain
 * because this bookkeeping and WhatsNewLaunch::markSeen write keys that would make a fresh store
 * look used.
 */
#include "CorvelKit/onboarding/WelcomeLaunch.h"

#include "CorvelKit/onboarding/WhatsNew.h"

#include <QHash>

namespace CorvelKit::WelcomeLaunch {

namespace {
// Main thread only, like everything that asks.
QHash<QString, bool> &freshCache()
{
    static QHash<QString, bool> cache;
    return cache;
}
} // namespace

bool isFreshInstall(const Platform::UserDefaults &defaults, const std::optional<QString> &domain)
{
    const QString name = domain.value_or(QString());
    if (const auto cached = freshCache().constFind(name); cached != freshCache().constEnd())
        return *cached;
    bool fresh;
    if (defaults.stringValue(QLatin1String(WhatsNewLaunch::lastOpenedKey))) {
        fresh = false;
    } else if (!domain) {
        fresh = true;
    } else {
        fresh = true;
        // One key outside the two exceptions proves earlier use, so the scan stops there; an empty
        // store counts as fresh.
        for (const QString &key : defaults.keys()) {
            if (key != QLatin1String(updaterLaunchedKey) && !key.startsWith(QLatin1String(statusItemPrefix))) {
                fresh = false;
                break;
            }
        }
    }
    freshCache().insert(name, fresh);
    return fresh;
}

bool isStale(const Platform::UserDefaults &defaults, const QString &version)
{
    std::optional<QString> owed = defaults.stringValue(QLatin1String(versionKey));
    if (!owed)
        owed = defaults.stringValue(QLatin1String(WhatsNewLaunch::lastOpenedKey));
    if (!owed)
        return true;
    // An older and a newer version are both stale, while "1.2" and "1.2.0" compare equal and are
    // not.
    return Changelog::compare(*owed, version) != 0;
}

void expireIfStale(Platform::UserDefaults &defaults, const QString &version)
{
    if (defaults.boolValue(QLatin1String(pendingKey)) == true && isStale(defaults, version))
        defaults.setValue(QLatin1String(pendingKey), false);
}

bool isPending(Platform::UserDefaults &defaults, const std::optional<QString> &domain)
{
    const QString version = WhatsNewLaunch::currentVersion();
    const std::optional<bool> pending = defaults.boolValue(QLatin1String(pendingKey));
    if (pending == false)
        return false;
    if (!pending) {
        // The verdict must come before the flag is written, since the flag is itself a key that
        // the scan would count as earlier use.
        const bool fresh = isFreshInstall(defaults, domain);
        defaults.setValue(QLatin1String(pendingKey), fresh);
        if (!fresh)
            return false;
        defaults.setValue(QLatin1String(versionKey), version);
    }
    if (isStale(defaults, version)) {
        defaults.setValue(QLatin1String(pendingKey), false);
        return false;
    }
    return true;
}

void finish(Platform::UserDefaults &defaults)
{
    defaults.setValue(QLatin1String(pendingKey), false);
}

void resetForTesting()
{
    freshCache().clear();
}

} // namespace CorvelKit::WelcomeLaunch
