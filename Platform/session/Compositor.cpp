/*
 * Asks the X server whether anyone owns the compositing selection of the application's screen. The
 * two requests, for the atom and then for its owner, each wait for the server's answer on Qt's own
 * connection.
 */
#include "Platform/session/Compositor.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace Platform {

bool isCompositing()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c))
        return false;
    // The selection is named after the screen the connection opened on.
    const QByteArray display = qgetenv("DISPLAY");
    int screen = 0;
    // ":0.1" gives screen 1, ":0" screen 0. A dot before the last colon belongs to the host name
    // and is no screen number.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData());
    // xcb hands replies over as malloc() memory that the caller must free, hence std::free as the
    // deleter.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                               &std::free);
    if (!atom)
        return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

} // namespace Platform
