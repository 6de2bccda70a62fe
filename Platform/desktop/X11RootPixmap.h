#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>

#include <cstdint>

class QSocketNotifier;

struct xcb_connection_t;
struct xcb_screen_t;

// The root-pixmap protocol that root-window painters share: one root-sized pixmap
// holds every monitor's picture; it is published in _XROOTPMAP_ID and
// ESETROOT_PMAP_ID, set as the root's background and kept after its connection ends
// (RetainPermanent); the previous setter's pixmap is freed only when both properties
// name it. Each of our pixmaps comes with an unmapped window of the same retained
// connection that names it, listed on the root: the two live and die together, so
// any of our processes can tell a picture of ours from one another program painted,
// even when a later client is handed the same resource ids.
//
// Everything here opens its own connection or works on one it is given, and is safe
// in a worker thread.
namespace Platform::X11 {

// One connection and its screen, closed on destruction.
class Connection
{
public:
    // An empty name means $DISPLAY.
    explicit Connection(const QByteArray &displayName);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isValid() const { return m_screen != nullptr; }
    xcb_connection_t *get() const { return m_connection; }
    xcb_screen_t *screen() const { return m_screen; }
    std::uint32_t root() const;
    // Whether events can still be read from it. Once it breaks, the break is logged and
    // `notifier` (watching its socket) stops, once.
    bool readable(QSocketNotifier *notifier) const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

struct Atoms {
    std::uint32_t currentDesktop = 0; // _NET_CURRENT_DESKTOP
    std::uint32_t desktopCount = 0;   // _NET_NUMBER_OF_DESKTOPS
    std::uint32_t rootPixmap = 0;     // _XROOTPMAP_ID
    std::uint32_t setRootPixmap = 0;  // ESETROOT_PMAP_ID
    std::uint32_t ourWindows = 0;     // on the root: the window naming our published pixmap
    std::uint32_t windowPixmap = 0;   // on such a window: the pixmap it vouches for
    std::uint32_t painter = 0;        // the selection whose owner repaints on desktop switches

    static Atoms intern(xcb_connection_t *connection);
};

// The EWMH current desktop; 0 without a window manager that keeps desktops.
int currentDesktop(xcb_connection_t *connection, std::uint32_t root, const Atoms &atoms);
// The EWMH number of desktops; 1 without a window manager that keeps desktops.
int desktopCount(xcb_connection_t *connection, std::uint32_t root, const Atoms &atoms);

struct RootPixmaps {
    std::uint32_t published = 0; // _XROOTPMAP_ID, 0 when unset
    bool ours = false;

    // Another program painted the root after us.
    bool isForeign() const { return published != 0 && !ours; }
};
RootPixmaps rootPixmaps(xcb_connection_t *connection, std::uint32_t root, const Atoms &atoms);

// What the windows listed on the root vouched for when last looked at: they keep what
// they vouch for as long as they live, so the same pixmap and list need no new look.
struct Vouched {
    std::uint32_t published = 0;
    QList<std::uint32_t> windows;
    bool ours = false;
};
struct RootState {
    RootPixmaps shown;
    int desktop = 0; // the EWMH current desktop
};
// The root's pixmaps and current desktop, in one round trip when `known` still holds.
RootState rootState(xcb_connection_t *connection, std::uint32_t root, const Atoms &atoms, Vouched *known);

// One monitor's picture, already scaled to the size of its frame.
struct Layer {
    QRect frame;
    QImage picture;
};

struct PaintResult {
    enum class Outcome {
        painted,
        stale,   // the desktop or its pictures changed meanwhile: prepare again
        skipped, // another program's picture is on the root: left alone
        failed,
    };
    Outcome outcome = Outcome::failed;
    QString error; // for the log, when failed
};

// A set: records each of `pictures` (display UUID -> path) on the current desktop, then
// draws the layers over what the root shows, all in one pixmap. When another program's
// picture was on the root, every other recorded picture is forgotten: that program
// replaced them all.
PaintResult paintSet(const QByteArray &displayName, const QString &statePath, const QMap<QString, QString> &pictures,
                     const QList<Layer> &layers);

// A desktop switch: draws `layers` (made from `expected`, that desktop's recorded
// pictures) over what the root shows, unless the desktop or its pictures changed
// meanwhile, or another program's picture is on the root.
PaintResult paintDesktop(const QByteArray &displayName, const QString &statePath, int desktop,
                         const QMap<QString, QString> &expected, const QList<Layer> &layers);

} // namespace Platform::X11
