#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace Platform {

class Workspace;

// The desktops whose pictures we set, each through its own interface.
enum class DesktopBackend {
    x11Root, // a bare window manager: the X11 root window shows the picture
    xfce,    // xfdesktop's settings in xfconf
    gnome,   // GNOME's background settings in GSettings
    plasma,  // Plasma's shell, through its scripting interface
    sway,    // sway's outputs, through its IPC
};

// What the session tells about its desktop.
struct DesktopSession {
    QString forced;         // $PELMORA_DESKTOP: "x11", "xfce", "gnome", "plasma" or "sway"
    QString currentDesktop; // $XDG_CURRENT_DESKTOP, a colon-separated list
    bool wayland = false;   // $WAYLAND_DISPLAY set, or $XDG_SESSION_TYPE "wayland"
    bool x11 = false;       // $DISPLAY set
    bool swaySocket = false; // $SWAYSOCK set: sway's IPC is there
    QStringList busNames;   // the desktops' own services found on the session bus

    // This process's session: its environment and, unless `askBus` is false, the
    // session bus.
    static DesktopSession current(bool askBus = true);
};

struct DesktopChoice {
    DesktopBackend backend = DesktopBackend::x11Root;
    QString reason; // for the log

    bool operator==(const DesktopChoice &) const = default;
};

// Whether this process's session is a Wayland one: $WAYLAND_DISPLAY set, or
// $XDG_SESSION_TYPE "wayland".
bool isWaylandSession();

// The variable that forces a backend.
inline const char desktopVariable[] = "PELMORA_DESKTOP";
// The desktops' services whose presence on the bus names the desktop.
QStringList desktopServices();

// The backend for the session: the forced one, else the desktop the session names,
// else the desktop whose services run, else the X11 root.
DesktopChoice chooseDesktop(const DesktopSession &session);
QString backendName(DesktopBackend backend);

// Whether the backend the environment alone names reads its monitors through the
// toolkit's own display connection, so that even a program without windows needs one
// (Plasma on Wayland).
bool desktopNeedsGuiScreens();

// The chosen backend, the choice and its reason logged.
Workspace *makeWorkspace(const DesktopChoice &choice, QObject *parent);

} // namespace Platform
