/*
 * Finds a name for the computer from three sources, each asked only when the one before gave an
 * empty text: hostnamed over the system bus, the machine-info file, then the system's host name.
 * The bus call blocks the caller.
 */
#include "Platform/session/ComputerName.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QSysInfo>

namespace Platform {

namespace {
QString fromHostnamed()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusInterface hostname(QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
                            QStringLiteral("org.freedesktop.hostname1"), bus);
    // In milliseconds: a service that doesn't answer holds the caller up for half a second here,
    // not for D-Bus's much longer default.
    hostname.setTimeout(500);
    if (!hostname.isValid())
        return {};
    return hostname.property("PrettyHostname").toString().trimmed();
}
} // namespace

QString prettyHostnameFromMachineInfo(const QByteArray &contents)
{
    for (QByteArray line : contents.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("PRETTY_HOSTNAME="))
            continue;
        QByteArray value = line.mid(int(qstrlen("PRETTY_HOSTNAME=")));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const char quote = value.front();
            value = value.mid(1, value.size() - 2);
            // Backslashes escape only within double quotes, as in a shell: "Den \"PC\"" becomes
            // Den "PC", while single-quoted text stays as it is.
            if (quote == '"') {
                QByteArray unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value.at(i) == '\\' && i + 1 < value.size())
                        ++i;
                    unescaped += value.at(i);
                }
                value = unescaped;
            }
        }
        return QString::fromUtf8(value).trimmed();
    }
    return {};
}

QString computerName()
{
    QString name = fromHostnamed();
    if (name.isEmpty()) {
        QFile info(QStringLiteral("/etc/machine-info"));
        if (info.open(QIODevice::ReadOnly))
            name = prettyHostnameFromMachineInfo(info.read(64 * 1024));
    }
    if (name.isEmpty())
        name = QSysInfo::machineHostName().trimmed();
    return name;
}

} // namespace Platform
