#pragma once

#include "Platform/desktop/DesktopPictures.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QSet>

struct _GSettings;

namespace Platform {

class X11Desktop;

// GNOME's desktop (GNOME Shell on X11 or Wayland): its background settings in
// GSettings. GNOME shows one picture across all monitors and on every workspace, so
// the per-display pictures become one picture composed at the monitors' places and set
// spanned; its dark variant, which GNOME itself shows in the dark appearance, gets the
// dark frames of files that have them. Monitors come from RandR on X11 and from
// Mutter's display configuration on Wayland.
class GnomeWorkspace final : public Workspace
{
    Q_OBJECT
public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bool wayland = false;  // monitors from Mutter, not RandR
        QByteArray displayName; // empty: $DISPLAY
    };

    // The session's bus, and Wayland when the session is one.
    explicit GnomeWorkspace(QObject *parent = nullptr);
    GnomeWorkspace(Options options, QObject *parent = nullptr);
    ~GnomeWorkspace() override;

    // Whether GNOME's background settings are installed here.
    bool hasSettings() const { return m_background != nullptr; }

    bool isConnected() const override;
    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    QList<std::optional<QUrl>> desktopImageURLs(const QList<Screen> &screens) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;
    // All the screens in one composed picture: all of them set, or none.
    QCoro::Task<MultipleSet> setDesktopImages(QUrl url, QList<Screen> screens) override;
    // A picture that follows the sun is composed from the phase's image, and again when
    // the phase changes; GNOME shows the light and the dark key by itself. Sets and these
    // re-compositions write the keys one at a time, in the order they began.
    void followHour(PhaseOfHour *phase) override;

    // The monitors in Mutter's GetCurrentState reply, the primary first.
    static QList<Screen> mutterScreens(const QDBusMessage &reply);

private slots:
    void monitorsChanged();

private:
    // The key GNOME shows now: the dark variant in the dark appearance.
    QString shownURI() const;
    std::optional<QUrl> imageURL(const QString &uri, const std::optional<QMap<QString, QString>> &sources,
                                 const Screen &screen) const;
    void readMutter();
    // `url` on `screens`, the other monitors keeping theirs; with no URL, what the keys
    // show composed again for the phase of now.
    static QCoro::Task<MultipleSet> setPictures(QPointer<GnomeWorkspace> self, std::optional<QUrl> url,
                                                QList<Screen> screens);
    void phaseChanged();
    static QCoro::Task<> reframe(QPointer<GnomeWorkspace> self);

    Options m_options;
    X11Desktop *m_desktop = nullptr;
    _GSettings *m_background = nullptr;
    _GSettings *m_interface = nullptr; // for the appearance; none on older GNOME
    bool m_hasDarkKey = false;
    QPointer<PhaseOfHour> m_hour;
    QSet<QByteArray> m_withoutSun; // compositions found to show no phase's image
    // Finished when the last write of the keys begun so far has ended.
    SharedResult<void> m_lastWrite;
    bool m_reframing = false;
    bool m_reframeWanted = false;
    std::optional<QList<Screen>> m_mutterScreens;
};

} // namespace Platform
