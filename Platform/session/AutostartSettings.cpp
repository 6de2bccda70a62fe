/*
 * Takes the user to where the desktop lists programs started at login. open() has toolFor() match
 * the session's desktops against a fixed table of tools and starts the one found; with no tool, or
 * one that doesn't start, it opens the autostart folder instead. Both actions go through a
 * Launcher, which setLauncher() can replace for later calls.
 */
#include "Platform/session/AutostartSettings.h"

#include "Platform/Logging.h"
#include "Platform/session/UrlOpener.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace Platform::AutostartSettings {

namespace {

std::optional<Launcher> launcherOverride;

struct Candidate {
    const char *desktop;
    Tool tool;
};

const QList<Candidate> &candidates()
{
    // The order counts within a desktop: the first installed program wins, so systemsettings is
    // tried before systemsettings5.
    static const QList<Candidate> list{
        {"KDE", {QStringLiteral("systemsettings"), {QStringLiteral("kcm_autostart")}}},
        {"KDE", {QStringLiteral("systemsettings5"), {QStringLiteral("autostart")}}},
        {"XFCE", {QStringLiteral("xfce4-session-settings"), {}}},
        {"GNOME", {QStringLiteral("gnome-tweaks"), {}}},
        {"MATE", {QStringLiteral("mate-session-properties"), {}}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-session-properties"), {}}},
        {"LXQt", {QStringLiteral("lxqt-config-session"), {}}},
    };
    return list;
}

} // namespace

std::optional<Tool> toolFor(const QString &currentDesktops, const std::function<bool(const QString &)> &installed)
{
    const QStringList desktops = currentDesktops.split(u':', Qt::SkipEmptyParts);
    // The session's order comes before the table's: "X-Cinnamon:GNOME" gives Cinnamon's tool if
    // installed, and only otherwise gnome-tweaks. A name without an entry is passed over.
    for (const QString &desktop : desktops)
        for (const Candidate &candidate : candidates())
            if (desktop.compare(QLatin1String(candidate.desktop), Qt::CaseInsensitive) == 0
                && installed(candidate.tool.program))
                return candidate.tool;
    return std::nullopt;
}

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

void setLauncher(std::optional<Launcher> launcher) { launcherOverride = std::move(launcher); }

void open()
{
    const Launcher launcher = launcherOverride.value_or(Launcher{
        [](const Tool &tool) { return QProcess::startDetached(tool.program, tool.arguments); },
        [](const QString &path) { return UrlOpener::shared().open(QUrl::fromLocalFile(path)); },
    });
    const auto installed = [](const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); };
    if (const std::optional<Tool> tool = toolFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), installed)) {
        if (launcher.start(*tool))
            return;
        qCWarning(lcPlatform, "The desktop's autostart settings didn't start");
    }
    const QString path = folder();
    // mkpath() also succeeds when the folder is already there. A failure is only logged, and
    // opening the folder is still tried.
    if (!QDir().mkpath(path))
        qCWarning(lcPlatform, "Couldn't make the autostart folder");
    if (!launcher.openFolder(path))
        qCWarning(lcPlatform, "Couldn't open the autostart folder");
}

} // namespace Platform::AutostartSettings
