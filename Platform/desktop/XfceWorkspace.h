#pragma once

#include "Platform/desktop/DesktopPictures.h"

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

private slots:
    void propertyChanged(const QDBusMessage &message);
    void propertyRemoved(const QDBusMessage &message);

private:
    void readAll();
    std::optional<QUrl> imageURL(const QString &lastImage, const Screen &screen) const;
    static QCoro::Task<> setPicture(QPointer<XfceWorkspace> self, QUrl url, Screen screen);

    QDBusConnection m_bus;
    X11Desktop *m_desktop = nullptr;
    QHash<QString, QVariant> m_properties; // of /backdrop, as last announced
};

} // namespace Platform
