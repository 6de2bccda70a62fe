#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private X server for tests and benchmarks: Xorg with the dummy video driver at a
// chosen size, split into monitors with `xrandr --setmonitor` (Xvfb ignores that),
// and openbox, so that EWMH desktops exist. Xorg's configuration, log and lock-free
// display number come from a temporary folder of its own; the server and the window
// manager end with the object.
class XServer
{
public:
    struct Options {
        QSize size{3840, 1080};
        int monitors = 2; // equal widths, side by side; the first is primary
        bool windowManager = true;
        // Each monitor a real output of its own (DUMMY0, DUMMY1…) rather than a share
        // of one: desktops that draw their own background lay out per output.
        bool outputs = false;
    };

    // Null, with the reason in `whyNot`, when Xorg can't start at all here.
    static std::unique_ptr<XServer> start(const Options &options, QString *whyNot);
    ~XServer();

    QByteArray displayName() const { return m_displayName; }
    QList<QRect> monitors() const { return m_monitors; }
    // What a client connecting now is told: the screen's size in its connection setup,
    // and the monitors RandR lists. start() already fails when they differ from the layout
    // asked for; tests that change the layout check them again.
    QSize freshClientScreenSize() const;
    QList<QRect> freshClientMonitors() const;
    QString monitorName(int index) const
    {
        return m_outputs ? QStringLiteral("DUMMY%1").arg(index) : QStringLiteral("PELMORA-%1").arg(index + 1);
    }

    // Asks the window manager for another desktop and waits until it is current.
    bool switchDesktop(int desktop, int timeoutMs = 10000);
    int currentDesktop() const;
    // The root window's pixels as the screen shows them.
    QImage grabRoot() const;
    // Paints the root the way other root-pixmap setters do (one colour).
    bool paintRootElsewhere(const QColor &colour);
    // Runs xrandr against this server; true when it exits with 0.
    bool xrandr(const QStringList &arguments, QString *output = nullptr) const;
    // Every window as `xwininfo -root -tree` lists them, from a walk that reached the end;
    // empty when none did.
    QString windowTree() const;

private:
    XServer() = default;
    bool launch(const Options &options, QString *whyNot);
    bool launchOutputs(const Options &options, int count, QString *whyNot);
    bool startWindowManager(const Options &options, QString *whyNot);
    bool settleScreenSize(QSize size, QString *whyNot);
    bool checkFreshClient(QSize size, QString *whyNot) const;

    QTemporaryDir m_dir;
    QProcess m_xorg;
    QProcess m_windowManager;
    QByteArray m_displayName;
    QList<QRect> m_monitors;
    bool m_outputs = false;
};
