/*
 * Plays the desktop's colour-scheme setting over D-Bus so that a real DesktopPortal can be tested
 * against it. The constructor puts the object and its name on the session bus, then makes the
 * DesktopPortal that talks to that name. set() changes the stored scheme and signals it, while
 * ReadOne() answers with the same stored value.
 */
#pragma once

#include "Platform/session/DesktopPortal.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <memory>

#include <unistd.h>

// The settings portal's colour scheme as a desktop offers it, on the test's bus under a
// name of this process's own, and a DesktopPortal that follows it.
class FakeAppearancePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The process id keeps test processes on one bus apart, and the p before it is needed because
    // a part of a bus name can't begin with a digit.
    explicit FakeAppearancePortal(const QString &tag)
        : m_service(QStringLiteral("com.corvelquillmarsh.test.appearance.p%1.%2").arg(::getpid()).arg(tag))
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is exported before the name is taken, so a client that finds the name also
        // finds the object.
        bus.registerObject(path(), this, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
        bus.registerService(m_service);
        Platform::DesktopPortal::Options options;
        options.service = m_service;
        options.useEnvironment = false;
        m_portal = std::make_unique<Platform::DesktopPortal>(options);
    }
    ~FakeAppearancePortal() override
    {
        // The follower goes first, while the service it watches is still there.
        m_portal.reset();
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(m_service);
        bus.unregisterObject(path());
    }

    Platform::DesktopPortal *portal() const { return m_portal.get(); }

    // Announces the scheme, as the portal does when the desktop changes it.
    void set(bool dark)
    {
        // Stored before the signal, so a client that reads in answer to it gets the new value.
        m_scheme = dark ? 1 : 2;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(QVariant(m_scheme)));
    }

public slots:
    // Exported because it is marked scriptable; unmarked members such as set() stay off the bus.
    Q_SCRIPTABLE QDBusVariant ReadOne(const QString &nameSpace, const QString &key)
    {
        if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant(m_scheme));
        // Other settings get an unsigned 0, the same type as the scheme.
        return QDBusVariant(QVariant(0u));
    }

signals:
    Q_SCRIPTABLE void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }
    QString m_service;
    uint m_scheme = 2; // light
    std::unique_ptr<Platform::DesktopPortal> m_portal;
};
