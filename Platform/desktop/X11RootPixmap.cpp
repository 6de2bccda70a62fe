/*
 * Reads and replaces the picture on the X root window, and tells whether the one shown was painted
 * by this code. A paint opens a Session with the record's lock and its own connection, checks the
 * desktop and record, then builds a new pixmap and publishes it while the server is grabbed. The
 * pixmap outlives the connection together with a small window that names it; the readers recognise
 * a pixmap as ours when a window listed on the root vouches for it. Questions to the server are
 * mostly sent in batches before the first answer is awaited, which saves round trips.
 */
#include "Platform/desktop/X11RootPixmap.h"

#include "Platform/Logging.h"
#include "Platform/desktop/DesktopPictures.h"

#include <QRegion>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <memory>
#include <optional>

namespace Platform::X11 {

namespace {

// xcb allocates replies with malloc, so they have to be released with free, not delete.
template<typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Reads a property as a list of 32-bit values. A failed request, an unset property and one of
// another format all give an empty list, so callers use value(0) or isEmpty() for their fallback.
QList<std::uint32_t> property32(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    QList<std::uint32_t> values;
    if (!reply || reply->format != 32)
        return values;
    const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes are three values.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        values.append(data[i]);
    return values;
}

// The pixmap a property names when it is of type PIXMAP; 0 for anything else.
std::uint32_t pixmapProperty(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_PIXMAP || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

// A drawable that is not a window.
bool isPixmap(xcb_connection_t *c, std::uint32_t id)
{
    // Geometry can be asked of every drawable, window attributes of windows only. An id counts as
    // a pixmap when the first succeeds and the second fails with a bad window error; an id that is
    // gone fails both.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, id);
    const xcb_get_window_attributes_cookie_t windowCookie = xcb_get_window_attributes(c, id);
    xcb_generic_error_t *geometryError = nullptr, *windowError = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, &geometryError));
    Reply<xcb_get_window_attributes_reply_t> window(xcb_get_window_attributes_reply(c, windowCookie, &windowError));
    const bool notAWindow = windowError && windowError->error_code == XCB_WINDOW;
    std::free(geometryError);
    std::free(windowError);
    return geometry && !window && notAWindow;
}

// Sends the question only; the caller collects the answer later. The last argument counts 32-bit
// units, so at most 16 values come back.
xcb_get_property_cookie_t askProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t atom)
{
    return xcb_get_property(c, 0, window, atom, XCB_ATOM_ANY, 0, 16);
}

// Waits for the server to handle everything sent so far, and tells whether any request
// without a reply failed.
bool syncWithoutErrors(xcb_connection_t *c, QString *error)
{
    // The server handles a connection's requests in order, so the answer to this cheap question
    // arrives after all earlier requests are done. Their errors have then been read into the event
    // queue, where they show as events of type 0.
    xcb_generic_error_t *failure = nullptr;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &failure));
    bool ok = failure == nullptr;
    if (failure && error)
        *error = QStringLiteral("X error %1 on request %2").arg(failure->error_code).arg(failure->major_code);
    std::free(failure);
    // Drains the whole queue but reports only the first error; events that aren't errors are
    // thrown away.
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        if (event->response_type == 0 && ok) {
            const auto *e = reinterpret_cast<xcb_generic_error_t *>(event);
            if (error)
                *error = QStringLiteral("X error %1 on request %2").arg(e->error_code).arg(e->major_code);
            ok = false;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(c)) {
        if (error)
            *error = QStringLiteral("The connection to the X server broke");
        ok = false;
    }
    return ok;
}

// How the root window's pixels travel: 32 bits per pixel holding 8-bit red, green and
// blue, or 16 bits of 5-6-5. Other visuals are too rare to be worth a converter.
struct WireFormat {
    int depth = 0;
    // May be more than the depth: a pixel of depth 24 commonly takes up 32 bits.
    int bitsPerPixel = 0;
    bool mostSignificantFirst = false;
};

// Looks up how pixels of the root's depth are laid out and which colour masks its visual has.
// Without a result nothing can be painted, so composeAndPublish asks this before it creates
// anything.
std::optional<WireFormat> wireFormat(xcb_connection_t *c, xcb_screen_t *screen)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    WireFormat format;
    format.depth = screen->root_depth;
    format.mostSignificantFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    int pad = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            format.bitsPerPixel = it.data->bits_per_pixel;
            pad = it.data->scanline_pad;
        }
    }
    const xcb_visualtype_t *visual = nullptr;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem && !visual; xcb_depth_next(&depth)) {
        for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    // QImage pads its rows to 32 bits. Only when the server expects the same padding can rows be
    // sent as they lie: three 16-bit pixels take 6 bytes and are padded to 8 on both sides.
    if (!visual || pad != 32)
        return std::nullopt;
    const bool rgb888 = visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
    const bool rgb565 = visual->red_mask == 0xf800 && visual->green_mask == 0x07e0 && visual->blue_mask == 0x1f;
    if (format.bitsPerPixel == 32 && (format.depth == 24 || format.depth == 32) && rgb888)
        return format;
    if (format.bitsPerPixel == 16 && format.depth == 16 && rgb565)
        return format;
    return std::nullopt;
}

// The picture in the bytes the server expects. Qt's 32- and 16-bit formats are in the
// host's order, which is least significant byte first here.
QImage wireImage(const QImage &picture, const WireFormat &format)
{
    QImage image = picture.convertToFormat(format.bitsPerPixel == 32 ? QImage::Format_RGB32 : QImage::Format_RGB16);
    const bool hostIsLittle = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // True when the two byte orders differ, in either direction. On a little-endian host the pixel
    // 0xff112233 lies in memory as 33 22 11 ff; a server that wants the most significant byte
    // first gets ff 11 22 33. Writing through scanLine detaches the image, so the caller's picture
    // stays unchanged.
    if (format.mostSignificantFirst == hostIsLittle) {
        for (int y = 0; y < image.height(); ++y) {
            uchar *row = image.scanLine(y);
            const int bytes = format.bitsPerPixel / 8;
            for (int x = 0; x < image.width(); ++x)
                std::reverse(row + x * bytes, row + (x + 1) * bytes);
        }
    }
    return image;
}

// Sends the image in horizontal strips, because one request may not exceed the server's maximum
// length. The image must already be in wire format.
void putImage(xcb_connection_t *c, xcb_pixmap_t pixmap, xcb_gcontext_t gc, const WireFormat &format, const QImage &image,
              QPoint at)
{
    // The maximum comes in units of 4 bytes, and 64 bytes are kept free for the request's header.
    // With a limit of 262140 bytes and rows of 7680 bytes (1920 pixels of 32 bits), (262140 - 64)
    // / 7680 gives 34 rows per request. At least one row is sent each time, so the loop advances.
    const std::uint64_t maxBytes = std::min<std::uint64_t>(std::uint64_t(xcb_get_maximum_request_length(c)) * 4, 16u << 20);
    const int rowBytes = int(image.bytesPerLine());
    const int rowsPerRequest = std::max(1, int((maxBytes - 64) / std::uint64_t(rowBytes)));
    for (int y = 0; y < image.height(); y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, image.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(image.width()), std::uint16_t(rows),
                      std::int16_t(at.x()), std::int16_t(at.y() + y), 0, std::uint8_t(format.depth),
                      std::uint32_t(rows * rowBytes), image.constScanLine(y));
    }
}

// Builds a new root pixmap from what the root shows plus the layers, publishes it and
// keeps it past this connection.
// With `leaveForeign`, a picture another program put on the root meanwhile wins.
PaintResult composeAndPublish(Connection &connection, const Atoms &atoms, const QList<Layer> &layers,
                              std::uint32_t shown, bool leaveForeign)
{
    xcb_connection_t *c = connection.get();
    xcb_screen_t *screen = connection.screen();
    const xcb_window_t root = screen->root;
    PaintResult result;
    const auto format = wireFormat(c, screen);
    if (!format) {
        result.error = QStringLiteral("The root window's visual is not supported");
        return result;
    }
    // The root's own size: the connection setup may tell a size from before RandR grew it.
    Reply<xcb_get_geometry_reply_t> rootGeometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    const QRect rootRect = rootGeometry ? QRect(0, 0, rootGeometry->width, rootGeometry->height)
                                        : QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, std::uint8_t(format->depth), pixmap, root, std::uint16_t(rootRect.width()),
                      std::uint16_t(rootRect.height()));
    // The window that vouches for the pixmap; retained and freed together with it.
    const xcb_window_t voucher = xcb_generate_id(c);
    const std::uint32_t overrideRedirect = 1;
    // A one-pixel input-only window outside the screen, which is never mapped. An input-only
    // window must have depth 0, and override-redirect tells window managers to leave it alone.
    xcb_create_window(c, 0, voucher, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, voucher, atoms.windowPixmap, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // The values must follow the order of the mask bits: foreground first, then graphics
    // exposures. With exposures off, the copy below doesn't put events in the queue.
    const std::uint32_t gcValues[] = {screen->black_pixel, 0};
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);

    // Start from what the root shows, so that monitors without a new picture keep theirs;
    // nothing to start from when the new pictures cover the whole root.
    QRegion covered;
    for (const Layer &layer : layers) {
        // A layer without a picture isn't drawn below, so its area counts as uncovered and keeps
        // what the root showed.
        if (!layer.picture.isNull())
            covered += layer.frame.intersected(rootRect);
    }
    const bool coversRoot = QRegion(rootRect).subtracted(covered).isEmpty();
    bool copied = false;
    if (shown != 0 && !coversRoot) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, shown), nullptr));
        // Copying between pixmaps needs equal depth, and an old picture of another size wouldn't
        // line up with the monitors. A pixmap that is gone gives no geometry and ends in the black
        // fill.
        if (geometry && geometry->width == rootRect.width() && geometry->height == rootRect.height()
            && geometry->depth == format->depth) {
            // Checked on its own, so a failed copy leads to the fill instead of failing the whole
            // paint in syncWithoutErrors.
            xcb_generic_error_t *failure = xcb_request_check(
                c, xcb_copy_area_checked(c, shown, pixmap, gc, 0, 0, 0, 0, geometry->width, geometry->height));
            copied = failure == nullptr;
            std::free(failure);
        }
    }
    if (!copied && !coversRoot) {
        const xcb_rectangle_t all{0, 0, std::uint16_t(rootRect.width()), std::uint16_t(rootRect.height())};
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    }

    for (const Layer &layer : layers) {
        const QRect visible = layer.frame.intersected(rootRect);
        if (visible.isEmpty() || layer.picture.isNull())
            continue;
        // Cuts a layer that reaches past the root down to its visible part, in the picture's own
        // coordinates. A frame at x = -100 that is 800 wide is visible from 0 for 700 pixels;
        // shifted by 100, that is the picture's part from x = 100. The picture has to be as large
        // as its frame for this.
        const QImage part = visible == layer.frame ? layer.picture
                                                   : layer.picture.copy(visible.translated(-layer.frame.topLeft()));
        putImage(c, pixmap, gc, *format, wireImage(part, *format), visible.topLeft());
    }
    xcb_free_gc(c, gc);
    // Errors are collected before the root is touched, so a failed build leaves the old background
    // in place.
    if (!syncWithoutErrors(c, &result.error))
        return result; // the pixmap goes with the connection

    // While the server is grabbed, other clients' requests wait. The check for a foreign picture
    // and the publishing therefore act as one step, and nobody sees the properties half changed.
    xcb_grab_server(c);
    if (leaveForeign && rootPixmaps(c, root, atoms).isForeign()) {
        xcb_ungrab_server(c);
        xcb_flush(c);
        result.outcome = PaintResult::Outcome::skipped;
        return result; // the pixmap goes with the connection
    }
    // A setter that leaves its pixmap behind writes the same id to both properties, so only an
    // equal pair is freed. Killing by that id destroys everything its owner retained; for an
    // earlier paint of ours, that includes the voucher window. This has to come after the old
    // picture was copied.
    const xcb_get_property_cookie_t publishedCookie = askProperty(c, root, atoms.rootPixmap);
    const xcb_get_property_cookie_t setRootCookie = askProperty(c, root, atoms.setRootPixmap);
    const std::uint32_t published = pixmapProperty(c, publishedCookie);
    const std::uint32_t setRoot = pixmapProperty(c, setRootCookie);
    // Killing the owner of an id that is not really a setter's pixmap would end a bystander.
    if (published != 0 && published == setRoot && published != pixmap && isPixmap(c, published)) {
        // The previous setter left its pixmap for the next one to free. It may be gone.
        std::free(xcb_request_check(c, xcb_kill_client_checked(c, published)));
    }
    // Replaces the list, so only the new voucher is named from here on.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atoms.ourWindows, XCB_ATOM_WINDOW, 32, 1, &voucher);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atoms.rootPixmap, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atoms.setRootPixmap, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pixmap);
    // A width and height of 0 reach to the window's edges, so the whole root is redrawn with the
    // new background.
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_ungrab_server(c);
    // Set only once the pixmap is published. The earlier returns leave the default mode, in which
    // the server frees the pixmap and voucher when the connection closes.
    xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    if (!syncWithoutErrors(c, &result.error))
        return result;
    result.outcome = PaintResult::Outcome::painted;
    return result;
}

PaintResult failure(const QString &error)
{
    PaintResult result;
    result.error = error;
    return result;
}

// For results that carry no error text, such as stale and skipped.
PaintResult outcome(PaintResult::Outcome kind)
{
    PaintResult result;
    result.outcome = kind;
    return result;
}

// What one paint holds: the record's lock, its own connection and the atoms.
struct Session {
    // The order of the members matters: the lock is taken before the connection opens and released
    // after it has closed. Closing waits for the server, so the next holder of the lock finds this
    // paint finished.
    DesktopPictureStateLock lock;
    Connection connection;
    Atoms atoms;

    Session(const QByteArray &displayName, const QString &statePath)
        : lock(statePath)
        , connection(displayName)
    {
        if (connection.isValid())
            atoms = Atoms::intern(connection.get());
    }
    // Has to be asked before desktop() or shown(), which use the connection without checking it.
    // Empty means the session can be used.
    std::optional<PaintResult> unusable() const
    {
        if (!lock.isLocked())
            return failure(QStringLiteral("The desktop picture record couldn't be locked"));
        if (!connection.isValid())
            return failure(QStringLiteral("The X server couldn't be reached"));
        return std::nullopt;
    }
    int desktop() const { return currentDesktop(connection.get(), connection.root(), atoms); }
    RootPixmaps shown() const { return rootPixmaps(connection.get(), connection.root(), atoms); }
};

} // namespace

// MARK: Connection

Connection::Connection(const QByteArray &displayName)
{
    int screenNumber = 0;
    m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so success is told by this check and not
    // by the pointer.
    if (xcb_connection_has_error(m_connection))
        return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The display name may choose a screen: ":0.1" sets screenNumber to 1, which is the second
    // root in the list.
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber) {
            m_screen = it.data;
            break;
        }
    }
}

Connection::~Connection()
{
    // The server may drop what a client that is already gone still had queued: wait for
    // it to handle everything before leaving.
    if (!xcb_connection_has_error(m_connection))
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    // A connection that failed needs this call too, to release its memory.
    xcb_disconnect(m_connection);
}

bool Connection::readable(QSocketNotifier *notifier) const
{
    if (!isValid())
        return false;
    if (const int broken = xcb_connection_has_error(m_connection)) {
        // A broken socket stays readable and would wake the event loop without end, so the
        // notifier is switched off. As it is then disabled, the warning appears once per notifier.
        if (notifier && notifier->isEnabled()) {
            qCWarning(lcPlatform, "The connection to the X server broke (xcb error %d)", broken);
            notifier->setEnabled(false);
        }
        return false;
    }
    return true;
}

std::uint32_t Connection::root() const
{
    return m_screen ? m_screen->root : 0;
}

// MARK: Reading

Atoms Atoms::intern(xcb_connection_t *c)
{
    // The order here is tied to the indexes below: the last name is read from values[6]. A new
    // name needs its own assignment at the same position.
    static const char *const names[] = {"_NET_CURRENT_DESKTOP", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID",
                                        "_PELMORA_ROOT_WINDOWS", "_PELMORA_ROOT_PIXMAP", "_PELMORA_DESKTOP_PAINTER",
                                        "_NET_NUMBER_OF_DESKTOPS"};
    // All requests go out before the first reply is awaited, so seven names cost about one round
    // trip. An atom that couldn't be had becomes XCB_ATOM_NONE.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(names[i])), names[i]);
    std::uint32_t values[std::size(names)] = {};
    for (size_t i = 0; i < std::size(names); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
        values[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    Atoms atoms;
    atoms.currentDesktop = values[0];
    atoms.rootPixmap = values[1];
    atoms.setRootPixmap = values[2];
    atoms.ourWindows = values[3];
    atoms.windowPixmap = values[4];
    atoms.painter = values[5];
    atoms.desktopCount = values[6];
    return atoms;
}

int currentDesktop(xcb_connection_t *c, std::uint32_t root, const Atoms &atoms)
{
    const QList<std::uint32_t> value = property32(c, askProperty(c, root, atoms.currentDesktop));
    // An unset property and numbers above 65535 count as desktop 0, so 3 stays 3 while 0xffffffff
    // becomes 0.
    return value.isEmpty() || value[0] > 0xffff ? 0 : int(value[0]);
}

int desktopCount(xcb_connection_t *c, std::uint32_t root, const Atoms &atoms)
{
    const QList<std::uint32_t> value = property32(c, askProperty(c, root, atoms.desktopCount));
    // The count is at least 1: unset, 0 and numbers above 65535 all give 1.
    return value.isEmpty() || value[0] == 0 || value[0] > 0xffff ? 1 : int(value[0]);
}

// Reads the published pixmap and asks each window listed on the root whether it names that pixmap.
// One match is enough to make it ours.
RootPixmaps rootPixmaps(xcb_connection_t *c, std::uint32_t root, const Atoms &atoms)
{
    RootPixmaps pixmaps;
    // A publish of ours may land between the reads; then the published pixmap moves
    // under us and we look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const xcb_get_property_cookie_t publishedCookie = askProperty(c, root, atoms.rootPixmap);
        const xcb_get_property_cookie_t windowsCookie = askProperty(c, root, atoms.ourWindows);
        pixmaps.published = property32(c, publishedCookie).value(0);
        const QList<std::uint32_t> windows = property32(c, windowsCookie);
        if (pixmaps.published == 0)
            return pixmaps;
        QList<xcb_get_property_cookie_t> vouchers;
        for (std::uint32_t window : windows)
            vouchers.append(askProperty(c, window, atoms.windowPixmap));
        pixmaps.ours = false;
        for (const xcb_get_property_cookie_t &cookie : std::as_const(vouchers)) {
            // A window that is gone answers with an error, which vouches for nothing.
            if (property32(c, cookie).value(0) == pixmaps.published)
                pixmaps.ours = true;
        }
        // A match needs no second look. Without one, the pixmap is read again: if A was read first
        // and B was published before the window list was read, the list vouches for B and A would
        // pass for foreign. The second read gives B, and the loop starts over. After three tries
        // the last reading stands.
        if (pixmaps.ours || property32(c, askProperty(c, root, atoms.rootPixmap)).value(0) == pixmaps.published)
            return pixmaps;
    }
    return pixmaps;
}

// Reads the pixmap, its ownership and the current desktop together. `known` may be null; otherwise
// it holds the last ownership answer, which is used again while the pixmap and the window list are
// both unchanged, without asking the windows.
RootState rootState(xcb_connection_t *c, std::uint32_t root, const Atoms &atoms, Vouched *known)
{
    const xcb_get_property_cookie_t publishedCookie = askProperty(c, root, atoms.rootPixmap);
    const xcb_get_property_cookie_t windowsCookie = askProperty(c, root, atoms.ourWindows);
    const xcb_get_property_cookie_t desktopCookie = askProperty(c, root, atoms.currentDesktop);
    RootState state;
    state.shown.published = property32(c, publishedCookie).value(0);
    const QList<std::uint32_t> windows = property32(c, windowsCookie);
    const QList<std::uint32_t> desktop = property32(c, desktopCookie);
    state.desktop = desktop.isEmpty() || desktop[0] > 0xffff ? 0 : int(desktop[0]);
    if (state.shown.published == 0)
        return state;
    if (known && known->published == state.shown.published && known->windows == windows) {
        state.shown.ours = known->ours;
        return state;
    }
    state.shown = rootPixmaps(c, root, atoms);
    if (known) {
        // Kept only when nothing moved meanwhile, so the pair stays one that was seen together.
        const bool settled = property32(c, askProperty(c, root, atoms.ourWindows)) == windows
                             && property32(c, askProperty(c, root, atoms.rootPixmap)).value(0) == state.shown.published;
        *known = settled ? Vouched{state.shown.published, windows, state.shown.ours} : Vouched{};
    }
    return state;
}

// MARK: Painting

PaintResult paintSet(const QByteArray &displayName, const QString &statePath, const QMap<QString, QString> &pictures,
                     const QList<Layer> &layers)
{
    // Records the pictures for the current desktop, then paints the layers over what the root
    // shows. The lock is held throughout, so reading the record, changing it and putting it back
    // can't mix with another session's paint.
    Session session(displayName, statePath);
    if (auto failed = session.unusable())
        return *failed;
    const int desktop = session.desktop();
    const RootPixmaps shown = session.shown();

    const DesktopPictureState previous = DesktopPictureState::read(statePath);
    DesktopPictureState state = previous;
    // With another program's picture on the root, the entries of all desktops are dropped, not
    // just those of the current one.
    if (shown.isForeign())
        state.desktops.clear();
    for (auto it = pictures.cbegin(); it != pictures.cend(); ++it)
        state.desktops[desktop].insert(it.key(), it.value());
    QString error;
    // Written before painting, so a record that can't be saved leaves the root as it is.
    if (!state.write(statePath, &error))
        return failure(error);

    // Here a foreign picture is replaced, and it still serves as the base for monitors without a
    // layer.
    PaintResult result = composeAndPublish(session.connection, session.atoms, layers, shown.published, false);
    // When the paint fails, the record goes back to what it held before. If that fails as well it
    // is only logged, since the result already tells why the paint failed.
    if (result.outcome != PaintResult::Outcome::painted && !previous.write(statePath, &error))
        qCWarning(lcPlatform, "Couldn't put back the desktop picture record: %s", qPrintable(error));
    return result;
}

PaintResult paintDesktop(const QByteArray &displayName, const QString &statePath, int desktop,
                         const QMap<QString, QString> &expected, const QList<Layer> &layers)
{
    Session session(displayName, statePath);
    if (auto failed = session.unusable())
        return *failed;
    // The layers were made for this desktop and these entries. Both are compared again under the
    // lock, and a paint that was overtaken is dropped as stale. A desktop without a record counts
    // as an empty map.
    if (session.desktop() != desktop || DesktopPictureState::read(statePath).desktops.value(desktop) != expected)
        return outcome(PaintResult::Outcome::stale);
    const RootPixmaps shown = session.shown();
    if (shown.isForeign())
        return outcome(PaintResult::Outcome::skipped);
    // The foreign check above spares the work of building a pixmap; passing true repeats it under
    // the server grab, for a picture that appears in between. The record is not written here.
    return composeAndPublish(session.connection, session.atoms, layers, shown.published, true);
}

} // namespace Platform::X11
