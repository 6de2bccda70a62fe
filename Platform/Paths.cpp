/*
 * Builds the absolute paths the programs store under. The XDG-based folders combine an environment
 * variable, or its default below the home folder, with a fixed last part, while the others come
 * from Qt. Paths are only computed here, so a caller creates the folder itself.
 */
#include "Platform/Paths.h"

#include "Platform/BuildSettings.h"

#include <QDir>
#include <QStandardPaths>

namespace Platform::Paths {

namespace {
QString xdgHome(const char *variable, const char *fallback)
{
    // An unset variable and an empty one both read as empty here, so both take the fallback.
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}
} // namespace

QString applicationSupport()
{
    return xdgHome("XDG_DATA_HOME", ".local/share") + QLatin1Char('/') + BuildSettings::bundleIdentifier();
}

QString configuration()
{
    return xdgHome("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + BuildSettings::bundleIdentifier();
}

QString autostart()
{
    return xdgHome("XDG_CONFIG_HOME", ".config") + QStringLiteral("/autostart");
}

QString downloads()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString runtime()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace Platform::Paths
