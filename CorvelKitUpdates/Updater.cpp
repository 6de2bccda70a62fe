#include "CorvelKitUpdates/Updater.h"

#include "Platform/Logging.h"

#include <QCoreApplication>

namespace CorvelKitUpdates {

Updater &Updater::shared()
{
    static Updater *updater = new Updater(QCoreApplication::instance());
    return *updater;
}

Updater::Updater(QObject *parent)
    : QObject(parent)
{
    // Starting fails without an update service; the application runs without checks.
    qCCritical(lcUpdater, "The updater didn't start: %s", "This build has no update service.");
}

bool Updater::canCheck() const
{
    // Without an update service no check can start; only a waiting version would count.
    return m_waitingVersion.has_value();
}

void Updater::checkForUpdates()
{
    // No update service: there is nothing to check with and no window to bring forward.
}

} // namespace CorvelKitUpdates
