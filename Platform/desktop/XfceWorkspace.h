#pragma once

#include "Platform/desktop/DesktopPictures.h"
#include "Platform/desktop/FrameSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QVariant>

namespace Platform {

class X11Desktop;

// Xfce's desktop (xfdesktop): its own background settings per monitor and workspace,
// kept by xfconf on the session bus. Xfce's workspaces are the EWMH desktops, and each
// monitor is named by its output. A picture is handed to xfdesktop prepared at the
// monitor's size, zoomed to fill.
//
// xfdesktop 4.18 may crash when its settings for a workspace change as it switches to
// it. So when a set spans the desktops it goes to every workspace's settings at once,
// and to those of workspaces added later; a switch then finds them in place.
class XfceWorkspace final : public Workspace
{
    Q_OBJECT
public:
    explicit XfceWorkspace(QDBusConnection bus = QDBusConnection::sessionBus(), const QByteArray &displayName = {},
                           QObject *parent = nullptr);
    ~XfceWorkspace() override;

    static inline const QString service = QStringLiteral("org.xfce.Xfconf");
    static inline const QString channel = QStringLiteral("xfce4-desktop");
    // The property folder of a monitor's background on a workspace.
    static QString backdropPath(const QString &connector, int workspace);

    bool isConnected() const override;
    // The workspace whose backgrounds show: the one Xfce uses for all when its desktop
    // settings apply one background to every workspace (its default), else the current one.
    int shownWorkspace();

    QList<Screen> screens() override;
    std::optional<QUrl> desktopImageURL(const Screen &screen) override;
    QList<std::optional<QUrl>> announcedImageURLs(const QList<Screen> &screens) override;
    QCoro::Task<> setDesktopImage(QUrl url, Screen screen) override;
    void setSpansDesktops(bool spans) override;
    // A picture of ours that follows the appearance is prepared again from its other
    // image, on every workspace that shows it, when the appearance changes.
    void followAppearance(DesktopPortal *portal) override;
    void followHour(PhaseOfHour *phase) override;

private slots:
    void propertyChanged(const QDBusMessage &message);
    void propertyRemoved(const QDBusMessage &message);

private:
    void readAll();
    // The workspaces a set goes to: the shown one, or every one when sets span them.
    QList<int> workspacesToSet();
    // Gives the workspaces that lack it what each monitor shows, when it is a picture
    // of ours: for workspaces added, and for those set before sets spanned them.
    static QCoro::Task<> spread(QPointer<XfceWorkspace> self);
    static QCoro::Task<bool> write(QPointer<XfceWorkspace> self, QString folder, QString picture);
    // The image the appearance and the hour ask for.
    PictureDecoder::Frame frame() const;
    static QCoro::Task<> reframe(QPointer<XfceWorkspace> self);
    void appearanceChanged();
    std::optional<QUrl> imageURL(const QString &lastImage, const Screen &screen) const;
    static QCoro::Task<> setPicture(QPointer<XfceWorkspace> self, QUrl url, Screen screen);

    QDBusConnection m_bus;
    X11Desktop *m_desktop = nullptr;
    QHash<QString, QVariant> m_properties; // of /backdrop, as last announced
    bool m_spans = false;
    FrameSource m_frames;
    bool m_reframing = false;
    bool m_reframeWanted = false;
};

} // namespace Platform
