#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QVariantMap>

class QWindow;

// The launcher's token that lets a window a person asked for come to the front past the
// window manager's focus-stealing guard: on X11 the startup-notification id
// (DESKTOP_STARTUP_ID), on Wayland the xdg-activation token (XDG_ACTIVATION_TOKEN). A
// later copy hands its token to the running one in org.freedesktop.Application's platform
// data; the running one uses it for the window that activation brings forward. Main
// thread only.
namespace Platform::StartupNotification {

// The platform-data keys org.freedesktop.Application names.
inline constexpr QStringView startupIdKey = u"desktop-startup-id";
inline constexpr QStringView activationTokenKey = u"activation-token";
inline constexpr qsizetype longestToken = 255;

// A token comes from outside: it is used only when it is 1…255 printable ASCII characters.
bool isUsableToken(const QString &token);

// The usable tokens in `environment`, under their platform-data keys.
QVariantMap platformData(const QProcessEnvironment &environment);
// The same for this process as it started: Qt's X11 plugin takes DESKTOP_STARTUP_ID out of
// the environment when the application object is made.
QVariantMap launchPlatformData();

// The message that ends a launch's feedback: "remove: ID=<id>", with blanks, double
// quotes and backslashes in the id escaped by a backslash.
QByteArray removeMessage(const QByteArray &startupId);
// An X message as it is sent: the text and its closing NUL in pieces of 20 bytes, the
// last one padded with NULs.
QList<QByteArray> messagePieces(const QByteArray &message);

// While one lives, the windows an activation brings forward use the tokens in its
// platform data (unusable ones are dropped). The first window brought forward takes them;
// when it ends with the X11 id unused, the launch's feedback is ended all the same.
class Scope
{
public:
    explicit Scope(const QVariantMap &platformData);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    QByteArray m_outerStartupId;
    QString m_outerActivationToken;
};

// Before `window` is shown for a person: on X11 it carries the pending startup id
// (_NET_STARTUP_ID), which the window manager reads as it maps the window.
void beforeShow(QWindow *window);
// In place of QWindow::requestActivate once `window` is shown: on X11 the pending id goes
// on it if it isn't yet and its launch is ended; on Wayland the pending token is where
// Qt's plugin takes it from (XDG_ACTIVATION_TOKEN) for this request. Then the focus is
// asked for.
void requestActivate(QWindow *window);

} // namespace Platform::StartupNotification
