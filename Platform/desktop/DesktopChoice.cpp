/*
 * Decides which desktop interface receives the pictures and creates the matching Workspace.
 * DesktopSession::current gathers the facts from the environment and, if asked, the session bus;
 * chooseDesktop turns them into a backend and a reason without looking at anything else, so it can
 * be run on a made-up session. makeWorkspace logs that choice and builds the object. The order of
 * the tests in chooseDesktop is the order of precedence.
 */
#include "Platform/desktop/DesktopChoice.h"

#include "Platform/Logging.h"
#include "Platform/desktop/GnomeWorkspace.h"
#include "Platform/desktop/PhaseOfHour.h"
#include "Platform/desktop/PlasmaWorkspace.h"
#include "Platform/desktop/SwayWorkspace.h"
#include "Platform/desktop/X11Workspace.h"
#include "Platform/desktop/XfceWorkspace.h"
#include "Platform/session/DesktopPortal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace Platform {

namespace {

// These strings are built during static initialization, so desktopServices() must not be called
// from another file's static initializer.
const QString gnomeShell = QStringLiteral("org.gnome.Shell");
const QString xfdesktop = QStringLiteral("org.xfce.xfdesktop");
const QString plasmashell = QStringLiteral("org.kde.plasmashell");

std::optional<DesktopBackend> backendNamed(const QString &name)
{
    // Case and surrounding spaces don't matter, and "kde" is a second name for Plasma: " KDE "
    // gives plasma. An empty or unknown name gives none, which lets callers tell it from a real
    // choice.
    const QString lower = name.trimmed().toLower();
    if (lower == u"x11")
        return DesktopBackend::x11Root;
    if (lower == u"xfce")
        return DesktopBackend::xfce;
    if (lower == u"gnome")
        return DesktopBackend::gnome;
    if (lower == u"plasma" || lower == u"kde")
        return DesktopBackend::plasma;
    if (lower == u"sway")
        return DesktopBackend::sway;
    return std::nullopt;
}

} // namespace

// An X server running inside a Wayland session sets $DISPLAY as well, so this and
// DesktopSession::x11 can both be true.
bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || qEnvironmentVariable("XDG_SESSION_TYPE").compare(u"wayland", Qt::CaseInsensitive) == 0;
}

QStringList desktopServices()
{
    return {gnomeShell, xfdesktop, plasmashell};
}

DesktopSession DesktopSession::current(bool askBus)
{
    DesktopSession session;
    session.forced = qEnvironmentVariable(desktopVariable);
    session.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    session.wayland = isWaylandSession();
    session.x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    session.swaySocket = !qEnvironmentVariableIsEmpty("SWAYSOCK");
    // With askBus false the bus isn't even connected to. interface() is null when there is no
    // session bus, and then busNames stays empty, as if no desktop service ran.
    if (QDBusConnectionInterface *bus = askBus ? QDBusConnection::sessionBus().interface() : nullptr) {
        for (const QString &name : desktopServices()) {
            if (bus->isServiceRegistered(name))
                session.busNames.append(name);
        }
    }
    return session;
}

QString backendName(DesktopBackend backend)
{
    switch (backend) {
    case DesktopBackend::x11Root:
        return QStringLiteral("the X11 root window");
    case DesktopBackend::xfce:
        return QStringLiteral("Xfce's desktop settings");
    case DesktopBackend::gnome:
        return QStringLiteral("GNOME's background settings");
    case DesktopBackend::plasma:
        return QStringLiteral("Plasma's shell");
    case DesktopBackend::sway:
        return QStringLiteral("sway's outputs");
    }
    return {};
}

DesktopChoice chooseDesktop(const DesktopSession &session)
{
    // An unknown forced name doesn't end the search; it falls through to detection, and
    // makeWorkspace logs the warning.
    if (!session.forced.isEmpty()) {
        if (const auto forced = backendNamed(session.forced))
            return {*forced, QStringLiteral("%1 asks for it").arg(QLatin1String(desktopVariable))};
    }
    // The first entry that matches wins and unknown ones are passed over: "ubuntu:GNOME" skips
    // "ubuntu" and gives gnome. XFCE without an X display is passed over too, so later entries and
    // the bus still get their turn.
    const QStringList names = session.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const QString upper = name.trimmed().toUpper();
        if (upper == u"XFCE" && session.x11)
            return {DesktopBackend::xfce, QStringLiteral("the session's desktop is Xfce")};
        if (upper == u"KDE")
            return {DesktopBackend::plasma, QStringLiteral("the session's desktop is Plasma")};
        if (upper == u"SWAY")
            return {DesktopBackend::sway, QStringLiteral("the session's desktop is sway")};
        // Desktops that draw GNOME's background settings.
        if (upper == u"GNOME" || upper == u"GNOME-CLASSIC" || upper == u"GNOME-FLASHBACK" || upper == u"UNITY"
            || upper == u"BUDGIE")
            return {DesktopBackend::gnome, QStringLiteral("the session's desktop is %1").arg(name.trimmed())};
    }
    // Reached only when the session's own name settled nothing. If several services run, GNOME
    // comes before Plasma and Plasma before Xfce, whatever their order in busNames.
    if (session.busNames.contains(gnomeShell))
        return {DesktopBackend::gnome, QStringLiteral("GNOME Shell runs on the session bus")};
    if (session.busNames.contains(plasmashell))
        return {DesktopBackend::plasma, QStringLiteral("Plasma's shell runs on the session bus")};
    if (session.busNames.contains(xfdesktop) && session.x11)
        return {DesktopBackend::xfce, QStringLiteral("xfdesktop runs on the session bus")};
    if (session.swaySocket)
        return {DesktopBackend::sway, QStringLiteral("sway's IPC socket is named in SWAYSOCK")};
    // The backend is the same as below; only the logged reason differs.
    if (!session.x11)
        return {DesktopBackend::x11Root, QStringLiteral("no desktop of ours runs and there is no X display")};
    return {DesktopBackend::x11Root, QStringLiteral("no desktop draws a background of its own")};
}

bool desktopNeedsGuiScreens()
{
    // The bus is left out, so a Plasma session known only by its bus service doesn't count here,
    // though makeWorkspace may still be given plasma for it.
    DesktopSession session = DesktopSession::current(false);
    return session.wayland && chooseDesktop(session).backend == DesktopBackend::plasma;
}

Workspace *makeWorkspace(const DesktopChoice &choice, QObject *parent)
{
    // The variable is read again because the choice doesn't show that a forced name was passed
    // over.
    if (qEnvironmentVariableIsSet(desktopVariable) && !backendNamed(qEnvironmentVariable(desktopVariable)))
        qCWarning(lcPlatform, "%s names no desktop we know; choosing one", desktopVariable);
    qCInfo(lcPlatform, "Desktop pictures go to %s: %s", qPrintable(backendName(choice.backend)),
           qPrintable(choice.reason));
    Workspace *workspace = nullptr;
    switch (choice.backend) {
    case DesktopBackend::xfce:
        workspace = new XfceWorkspace(QDBusConnection::sessionBus(), {}, parent);
        break;
    case DesktopBackend::gnome:
        workspace = new GnomeWorkspace(parent);
        break;
    case DesktopBackend::plasma:
        workspace = new PlasmaWorkspace(parent);
        break;
    case DesktopBackend::sway:
        workspace = new SwayWorkspace({}, parent);
        break;
    case DesktopBackend::x11Root:
        workspace = new X11Workspace(parent);
        break;
    }
    // Covers a backend value outside the enumerators, so the result is never null and the calls
    // below can use it.
    if (!workspace)
        workspace = new X11Workspace(parent);
    workspace->followAppearance(&DesktopPortal::shared());
    workspace->followHour(&PhaseOfHour::shared());
    return workspace;
}

} // namespace Platform
