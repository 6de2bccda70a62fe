#pragma once

#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/FrameSource.h"

#include <QDBusConnection>
#include <QJsonObject>
#include <QRect>
#include <QSet>

#include <optional>

class QDBusPendingCallWatcher;
class QFileSystemWatcher;
class QScreen;

namespace Platform {

class X11Desktop;

// KDE Plasma's desktop (plasmashell, 5.27): each screen's desktop of the current
// activity has its own wallpaper, set and read through the shell's scripting interface.
// A picture is handed to the shell prepared at the screen's size, zoomed to fill. The
// shell writes its wallpapers into its configuration file at once, so a change of that
// file (the user's own choice in Plasma's settings included) is read back from the
// shell. Monitors come from RandR on X11 and from the toolkit's screens on Wayland.
// Wallpapers follow activities, not virtual desktops: one picture shows on every desktop.
class PlasmaWorkspace final : public Workspace
{
    Q_OBJECT
public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bool wayland = false;   // monitors from the toolkit's screens, not RandR
        QByteArray displayName; // empty: $DISPLAY
    };

    static inline const QString service = QStringLiteral("org.kde.plasmashell");
    // The shell's file that holds each desktop's wallpaper.
    static QString configPath();

    // The session's bus, and Wayland when the session is one.
    explicit PlasmaWorkspace(QObject *parent = nullptr);
    PlasmaWorkspace(Options options, QObject *parent = nullptr);
    ~PlasmaWorkspace() override;

    bool isConnected() const override;
    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    QList<std::optional<QUrl>> desktopImageURLs(const QList<Screen> &screens) override;
    QList<std::optional<QUrl>> announcedImageURLs(const QList<Screen> &screens) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;
    // A picture of ours that follows the appearance is set again from its other image,
    // on each screen's desktop that shows it, when the appearance changes.
    void followAppearance(DesktopPortal *portal) override;
    void followHour(PhaseOfHour *phase) override;

    // One desktop of the current activity, as the shell tells it.
    struct Desktop {
        int screen = -1;
        QRect geometry; // of its screen, in the shell's coordinates
        QString plugin; // the wallpaper plugin
        QString image;  // the image plugin's picture, as the shell stores it

        bool operator==(const Desktop &) const = default;
    };
    struct Answer {
        bool set = false;        // the desktop asked for took the picture
        QList<Desktop> desktops; // of the current activity
        QSet<QString> inUse;     // the pictures of every desktop, other activities' too
    };
    // What a desktop is asked to show.
    struct Wallpaper {
        int screen = -1;
        QRect geometry; // the screen's, as last told: a desktop elsewhere by now is left alone
        QString image;  // a file URL
    };

    // The script the shell runs: it sets `wallpaper` when there is one and lists the
    // desktops. The wallpaper is data, written as a JSON object, never as code.
    static QString script(const std::optional<Wallpaper> &wallpaper);
    // None when `text` is no answer of that script.
    static std::optional<Answer> parseAnswer(const QString &text);
    // For each screen, the index of its desktop in `desktops`, or -1: the desktop on the
    // same geometry; failing that, when as many desktops as screens are left unmatched,
    // in the same order of their top-left corners (the shell may count in scaled pixels).
    static QList<int> desktopsOfScreens(const QList<Desktop> &desktops, const QList<Screen> &screens);
    // The toolkit's screens, the primary first.
    static QList<Screen> toolkitScreens();

private slots:
    void configChanged();

private:
    std::optional<Answer> ask(const std::optional<Wallpaper> &wallpaper);
    void readLater();
    void readFinished(QDBusPendingCallWatcher *watcher);
    QList<std::optional<QUrl>> imageURLs(const QList<Desktop> &desktops, const QList<Screen> &screens) const;
    QSize pixelSize(const Screen &screen) const;
    void watchToolkitScreens();
    static QCoro::Task<> setPicture(QPointer<PlasmaWorkspace> self, QUrl url, Screen screen);
    // The image the appearance and the hour ask for.
    PictureDecoder::Frame frame() const;
    void appearanceChanged();
    static QCoro::Task<> reframe(QPointer<PlasmaWorkspace> self);

    Options m_options;
    X11Desktop *m_desktop = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    std::optional<QList<Desktop>> m_desktops; // as last read
    QDBusPendingCallWatcher *m_reading = nullptr;
    bool m_readAgain = false;
    QByteArray m_configStamp;
    FrameSource m_frames;
    bool m_reframing = false;
    bool m_reframeWanted = false;
};

} // namespace Platform
