/*
 * Hands a launcher's startup id or activation token to the window a launch brings forward, then
 * ends the launch's feedback. A Scope checks the tokens and puts them in the shared `pending`;
 * beforeShow reads the id before the window is mapped, and requestActivate takes the tokens out
 * once it is shown. On X11 the id becomes a window property and a broadcast message, on Wayland
 * the token passes through the environment. Whatever id is left when the Scope ends is closed
 * without a window.
 */
#include "Platform/session/StartupNotification.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace Platform::StartupNotification {

namespace {

// Read before main runs, so before the application object strips the X11 id.
const QVariantMap startedWith = platformData(QProcessEnvironment::systemEnvironment());

// The tokens of the innermost living Scope; an empty string means none.
struct Pending {
    QByteArray startupId;
    QString activationToken;
    xcb_window_t carrier = XCB_WINDOW_NONE; // the window the id was put on
};
Pending pending;

// xcb allocates replies with malloc, so they are released with free. A failed request gives a null
// reply.
template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t *x11Connection()
{
    // A program without a GUI application object has no windows to bring forward.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // An xcb connection never recovers from an error, so a broken one counts as none. Null is also
    // the result on other platforms, which is how callers skip their X11 steps.
    return connection && !xcb_connection_has_error(connection) ? connection : nullptr;
}

bool onWayland()
{
    // A prefix, because Qt has variants such as "wayland-egl".
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QList<xcb_atom_t> intern(xcb_connection_t *connection, const QList<QByteArray> &names)
{
    // Every request is sent before the first reply is awaited, so several names cost about one
    // round trip.
    QList<xcb_intern_atom_cookie_t> cookies;
    for (const QByteArray &name : names)
        cookies.append(xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()));
    QList<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t &cookie : cookies) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        // A failed reply still fills its place, so callers can index the atoms in the order of the
        // names.
        atoms.append(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    return atoms;
}

void setStartupId(xcb_connection_t *connection, xcb_window_t window, const QByteArray &id)
{
    const QList<xcb_atom_t> atoms = intern(connection, {"_NET_STARTUP_ID", "UTF8_STRING"});
    if (atoms.contains(XCB_ATOM_NONE))
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms[0], atoms[1], 8, uint32_t(id.size()),
                        id.constData());
    // Requests wait in xcb's buffer until it is flushed.
    xcb_flush(connection);
}

// Broadcast on the window's root, from a window made only to name the message.
void sendRemove(xcb_connection_t *connection, xcb_window_t window, const QByteArray &id)
{
    // Asked only for the root, which differs between screens. A root window may be passed as well,
    // as endLaunchWithoutWindow does.
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr),
                                             &std::free);
    if (!tree)
        return;
    const xcb_window_t root = tree->root;
    const QList<xcb_atom_t> atoms = intern(connection, {"_NET_STARTUP_INFO_BEGIN", "_NET_STARTUP_INFO"});
    if (atoms.contains(XCB_ATOM_NONE))
        return;
    // Never mapped. Its id in each event lets receivers put one message together even while
    // another sender broadcasts.
    const xcb_window_t sender = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const QList<QByteArray> pieces = messagePieces(removeMessage(id));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        // The first piece opens a message and the others continue it, up to the closing NUL.
        event.type = i == 0 ? atoms[0] : atoms[1];
        // Reads a full 20 bytes, which relies on messagePieces padding the last piece.
        std::memcpy(event.data.data8, pieces[i].constData(), 20);
        // The mask picks the receivers: clients that watch property changes on the root.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
    xcb_destroy_window(connection, sender);
    xcb_flush(connection);
}

// The launch whose id no window took still ends: a launcher's busy cursor waits for it.
void endLaunchWithoutWindow(const QByteArray &id)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // With no window to tell the screen, the first screen's root is used.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    sendRemove(connection, root, id);
}

QString usableValue(const QVariantMap &data, QStringView key)
{
    const QVariant value = data.value(key.toString());
    // The type is checked first, because toString() would also turn a number into text. A missing
    // key gives an invalid value and so an empty string.
    return value.typeId() == QMetaType::QString && isUsableToken(value.toString()) ? value.toString() : QString();
}

} // namespace

bool isUsableToken(const QString &token)
{
    if (token.isEmpty() || token.size() > longestToken)
        return false;
    // Space (0x20) to tilde (0x7e). This keeps out NUL, which would cut the X message short, and
    // makes the later toLatin1() lossless.
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

QVariantMap platformData(const QProcessEnvironment &environment)
{
    QVariantMap data;
    const QString startupId = environment.value(QStringLiteral("DESKTOP_STARTUP_ID"));
    if (isUsableToken(startupId))
        data.insert(startupIdKey.toString(), startupId);
    const QString token = environment.value(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    if (isUsableToken(token))
        data.insert(activationTokenKey.toString(), token);
    return data;
}

QVariantMap launchPlatformData()
{
    return startedWith;
}

QByteArray removeMessage(const QByteArray &startupId)
{
    QByteArray message("remove: ID=");
    for (const char c : startupId) {
        if (c == ' ' || c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    return message;
}

QList<QByteArray> messagePieces(const QByteArray &message)
{
    QByteArray text = message + '\0';
    // The outer remainder avoids a spare piece when the text already fits. The id "a b" gives 15
    // characters once escaped, 16 with the NUL, so 4 more are added; an id of 8 plain characters
    // gives exactly 20 and nothing is added.
    text.append((20 - text.size() % 20) % 20, '\0');
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < text.size(); at += 20)
        pieces.append(text.mid(at, 20));
    return pieces;
}

// The surrounding Scope's tokens are kept in this one, so Scopes can nest but must end in reverse
// order.
Scope::Scope(const QVariantMap &platformData)
    : m_outerStartupId(std::exchange(pending.startupId, {}))
    , m_outerActivationToken(std::exchange(pending.activationToken, {}))
{
    // Any process of the user may call: its platform data is checked like the environment.
    pending.startupId = usableValue(platformData, startupIdKey).toLatin1();
    pending.activationToken = usableValue(platformData, activationTokenKey);
    pending.carrier = XCB_WINDOW_NONE;
}

Scope::~Scope()
{
    // Only requestActivate empties the id. One still here has had no remove message, even if
    // beforeShow put it on a window.
    if (!pending.startupId.isEmpty())
        endLaunchWithoutWindow(pending.startupId);
    pending.startupId = m_outerStartupId;
    pending.activationToken = m_outerActivationToken;
    // The outer Scope's carrier isn't kept: its requestActivate then sets the property once more.
    pending.carrier = XCB_WINDOW_NONE;
}

void beforeShow(QWindow *window)
{
    if (!window || pending.startupId.isEmpty())
        return;
    if (xcb_connection_t *connection = x11Connection()) {
        // winId() creates the native window if needed, so the property is there before mapping.
        // The id stays pending, since requestActivate must still end the launch.
        pending.carrier = xcb_window_t(window->winId());
        setStartupId(connection, pending.carrier, pending.startupId);
    }
}

void requestActivate(QWindow *window)
{
    if (!window)
        return;
    if (!pending.startupId.isEmpty()) {
        // Taken even when there is no X11 connection, so no later window reuses it.
        const QByteArray id = std::exchange(pending.startupId, {});
        if (xcb_connection_t *connection = x11Connection()) {
            const auto target = xcb_window_t(window->winId());
            // A window shown before stays mapped: a window manager that follows the
            // property sees the new id now.
            if (std::exchange(pending.carrier, XCB_WINDOW_NONE) != target)
                setStartupId(connection, target, id);
            sendRemove(connection, target, id);
        }
    }
    if (!pending.activationToken.isEmpty() && onWayland()) {
        const QByteArray token = std::exchange(pending.activationToken, {}).toLatin1();
        // Must be set before the request below, during which Qt's plugin reads it.
        qputenv("XDG_ACTIVATION_TOKEN", token);
        window->requestActivate();
        // Taken only by a compositor that offers activation: otherwise the programs this
        // one starts would inherit a spent token.
        if (qgetenv("XDG_ACTIVATION_TOKEN") == token)
            qunsetenv("XDG_ACTIVATION_TOKEN");
        return;
    }
    // Outside Wayland the token has no use and is dropped, so it can't reach a later window.
    pending.activationToken.clear();
    window->requestActivate();
}

} // namespace Platform::StartupNotification
