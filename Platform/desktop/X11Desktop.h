#pragma once

#include "Platform/desktop/Screens.h"
#include "Platform/desktop/X11RootPixmap.h"

#include <QObject>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace Platform {

// What a desktop that draws its own background still takes from the X server: the
// RandR monitors and the EWMH current desktop, with their changes announced.
class X11Desktop final : public QObject
{
    Q_OBJECT
public:
    // An empty name means $DISPLAY.
    explicit X11Desktop(const QByteArray &displayName = {}, QObject *parent = nullptr);
    ~X11Desktop() override;

    bool isConnected() const;
    // As last read; read again once RandR or the root announces a change.
    QList<Screen> screens();
    // The EWMH current desktop as last announced; 0 without desktops.
    int currentDesktop();
    // The EWMH number of desktops as last announced; 1 without desktops.
    int desktopCount();

signals:
    void screensChanged();
    void currentDesktopChanged();
    void desktopCountChanged();

private:
    void processEvents(bool readSocket);

    std::unique_ptr<X11::Connection> m_connection;
    X11::Atoms m_atoms;
    int m_randrEventBase = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_processing = false;
    bool m_screensChangePending = false;
    std::optional<QList<Screen>> m_screens;
    std::optional<QList<Screen>> m_screensBefore; // as last announced, while a change is pending
    std::optional<int> m_desktop;
    std::optional<int> m_desktopCount;
};

} // namespace Platform
