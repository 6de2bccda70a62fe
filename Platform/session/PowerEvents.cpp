/*
 * Turns logind's PrepareForSleep signal on the system bus into willSleep and didWake, through one
 * process-wide object made on first use.
 */
#include "Platform/session/PowerEvents.h"

#include "Platform/Logging.h"

#include <QDBusConnection>

namespace Platform {

PowerEvents &PowerEvents::system()
{
    // Never deleted, so the reference stays valid even for code that runs during static
    // destruction.
    static LogindPowerEvents *events = new LogindPowerEvents;
    return *events;
}

LogindPowerEvents::LogindPowerEvents(QObject *parent) : PowerEvents(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qCInfo(lcPlatform, "No system bus: sleep and wake go unnoticed");
        return;
    }
    // Gives false when the subscription can't be made, which isListening then reports.
    m_listening = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                              SLOT(prepareForSleep(bool)));
}

// True before the machine sleeps, false once it has resumed.
void LogindPowerEvents::prepareForSleep(bool start)
{
    if (start)
        emit willSleep();
    else
        emit didWake();
}

} // namespace Platform
