#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

namespace CorvelKitUpdates {

// Where the update screen is shown: one window at a time. Tests install a recorder.
class WindowHost
{
public:
    using CloseWindow = std::function<void()>;
    // Given the window's close action, returns the object the screen's QML reads as `screen`.
    using Content = std::function<QObject *(CloseWindow close)>;

    virtual ~WindowHost() = default;
    // Closes the window that is open, then opens one hosting `qml` with the content the
    // builder returns (called once). `onClose` runs once when that window closes.
    virtual void present(bool activate, const QUrl &qml, std::function<void()> onClose, Content content) = 0;
    virtual void bringToFront() = 0;
};

namespace UpdateWindow {
WindowHost &host();
// Replaces the host (nullptr puts back the window of the desktop); the caller keeps ownership.
void setHost(WindowHost *host);
} // namespace UpdateWindow

} // namespace CorvelKitUpdates
