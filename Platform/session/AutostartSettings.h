#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform::AutostartSettings {

// A program that shows the desktop's own list of programs started at login.
struct Tool {
    QString program;
    QStringList arguments;

    bool operator==(const Tool &) const = default;
};

// The desktop's tool for the session's desktops ($XDG_CURRENT_DESKTOP, colon-separated),
// when one is installed; `installed` finds a program on the PATH.
std::optional<Tool> toolFor(const QString &currentDesktops, const std::function<bool(const QString &)> &installed);

// The folder of autostart entries, "$XDG_CONFIG_HOME/autostart".
QString folder();

// Opens the desktop's autostart settings, else the autostart folder in the file manager
// (made first when missing). Returns at once.
void open();

// What open() starts and opens; tests record instead.
struct Launcher {
    std::function<bool(const Tool &)> start;
    std::function<bool(const QString &folder)> openFolder;
};
void setLauncher(std::optional<Launcher> launcher);

} // namespace Platform::AutostartSettings
