/*
 * Lists the monitors of an X server and derives lasting UUIDs for them. readScreens asks RandR for
 * the monitors, then for each one's name, first output and EDID, and builds a Screen from the
 * answers through displayUUID and edidMonitorName; an old server yields the root window as one
 * screen. outputUUID does the naming for outputs that a Wayland compositor describes and needs no
 * X connection. The UUIDs are hashes of exact byte strings, so the tags, separators and field
 * order are part of the stored identity.
 */
#include "Platform/desktop/Screens.h"

#include <QUuid>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace Platform {

namespace {

// The namespace of our name-based display UUIDs. Changing it would orphan every
// stored placement, so it never changes.
const QUuid displayNamespace(QStringLiteral("6b0e4b5c-3d7a-4e0f-9c21-8f5a2d9e7b13"));

// xcb hands out replies from malloc, so they go back through free, not delete.
template<typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Version 5 UUIDs are a hash of namespace and name: equal bytes give an equal UUID in each run,
// with nothing stored.
QString uuidText(const QByteArray &name)
{
    return QUuid::createUuidV5(displayNamespace, name).toString(QUuid::WithoutBraces).toUpper();
}

QString atomName(xcb_connection_t *c, xcb_get_atom_name_cookie_t cookie)
{
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
    if (!reply)
        return {};
    return QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

xcb_atom_t edidAtom(xcb_connection_t *c)
{
    // Asked with only-if-exists set: when no client has made the atom, the answer is XCB_ATOM_NONE
    // and readScreens skips the property requests.
    static const char name[] = "EDID";
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The root window as one screen, for servers that list no monitors.
QList<Screen> wholeRoot(xcb_connection_t *c, xcb_window_t root)
{
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (!geometry)
        return {};
    Screen screen;
    // A fixed monitor name, so that the fallback screen keeps one UUID across runs.
    screen.displayUUID = displayUUID({}, {}, u"default");
    screen.name = QStringLiteral("Display");
    screen.frame = QRect(0, 0, geometry->width, geometry->height);
    screen.isPrimary = true;
    return {screen};
}

} // namespace

// The leading word keeps the two kinds apart: an output "DP-1" and a monitor called "DP-1" get
// different UUIDs. The connector counts even beside an EDID, so two monitors with identical EDIDs
// differ, and a monitor moved to another port becomes a new display.
std::optional<QString> displayUUID(QByteArrayView edid, QStringView connector, QStringView monitorName)
{
    if (!edid.isEmpty() || !connector.isEmpty()) {
        QByteArray name("output");
        name += '\0';
        name += connector.toUtf8();
        name += '\0';
        // The EDID goes last because it is binary and may hold NUL bytes; before the connector it
        // would blur where one field ends.
        name += edid.toByteArray();
        return uuidText(name);
    }
    if (!monitorName.isEmpty()) {
        QByteArray name("monitor");
        name += '\0';
        name += monitorName.toUtf8();
        return uuidText(name);
    }
    return std::nullopt;
}

std::optional<QString> outputUUID(QStringView connector, QStringView vendor, QStringView product, QStringView serial)
{
    if (connector.isEmpty())
        return std::nullopt;
    // A word of its own, so the UUIDs here differ from those displayUUID gives for the same
    // connector.
    QByteArray name("compositor-output");
    // Empty parts still add their separator, so vendor "AB" with product "C" is not confused with
    // "A" and "BC".
    for (QStringView part : {connector, vendor, product, serial}) {
        name += '\0';
        name += part.toUtf8();
    }
    return uuidText(name);
}

QString edidMonitorName(QByteArrayView edid)
{
    static const char header[] = "\x00\xff\xff\xff\xff\xff\xff\x00";
    // The base block is 128 bytes, and the descriptors read below end at byte 126, so this length
    // check covers each access.
    if (edid.size() < 128 || QByteArrayView(edid.data(), 8) != QByteArrayView(header, 8))
        return {};
    // Four 18-byte descriptors; a display-name one starts 00 00 00 FC 00.
    for (int offset = 54; offset <= 108; offset += 18) {
        // Unsigned, because 0xfc in a signed char would be negative and never equal the constant.
        const auto *d = reinterpret_cast<const unsigned char *>(edid.data() + offset);
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xfc)
            continue;
        QByteArray text;
        // The text has at most 13 bytes, 5 to 17, and ends early at a line feed; the padding after
        // it is trimmed.
        for (int i = 5; i < 18 && d[i] != 0x0a; ++i)
            text += char(d[i]);
        const QString name = QString::fromLatin1(text).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return {};
}

QList<Screen> readScreens(xcb_connection_t *c, std::uint32_t root)
{
    if (!c || xcb_connection_has_error(c))
        return {};
    // This reply belongs to the connection's cache and must not be freed, hence the plain pointer.
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present)
        return wholeRoot(c, root);
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5))
        return wholeRoot(c, root);

    // The last argument asks for active monitors only.
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors)
        return {};
    const xcb_atom_t edid = edidAtom(c);

    // A cookie may be redeemed only if its request was sent: info goes with hasOutput, edid with
    // hasEdid.
    struct Pending {
        QRect frame;
        bool isPrimary = false;
        xcb_get_atom_name_cookie_t name;
        bool hasOutput = false;
        bool hasEdid = false;
        xcb_randr_get_output_info_cookie_t info;
        xcb_randr_get_output_property_cookie_t edid;
    };
    // Every request first, then every reply: one round trip for all monitors.
    QList<Pending> pending;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *info = it.data;
        Pending entry;
        entry.frame = QRect(info->x, info->y, info->width, info->height);
        entry.isPrimary = info->primary;
        entry.name = xcb_get_atom_name(c, info->name);
        if (info->nOutput > 0) {
            // A monitor can span several outputs; the first one stands for it and gives connector
            // and EDID.
            const xcb_randr_output_t output = xcb_randr_monitor_info_outputs(info)[0];
            entry.hasOutput = true;
            entry.info = xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME);
            if (edid != XCB_ATOM_NONE) {
                entry.hasEdid = true;
                // The length counts 4-byte units: 256 allow 1024 bytes, or eight EDID blocks.
                entry.edid = xcb_randr_get_output_property(c, output, edid, XCB_ATOM_ANY, 0, 256, 0, 0);
            }
        }
        pending.append(entry);
    }

    QList<Screen> screens;
    // Where the next primary goes: A, B (primary), C come out as B, A, C.
    qsizetype primaries = 0;
    for (Pending &entry : pending) {
        const QString monitorName = atomName(c, entry.name);
        QString connector;
        QByteArray edidBytes;
        if (entry.hasOutput) {
            Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c, entry.info, nullptr));
            if (info) {
                // The name in the reply has no terminating NUL, so its length must be passed.
                connector = QString::fromUtf8(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                                              xcb_randr_get_output_info_name_length(info.get()));
            }
            Reply<xcb_randr_get_output_property_reply_t> property(
                entry.hasEdid ? xcb_randr_get_output_property_reply(c, entry.edid, nullptr) : nullptr);
            // An output without the property answers with format 0, which leaves the EDID empty
            // and the UUID resting on the connector.
            if (property && property->format == 8) {
                edidBytes = QByteArray(reinterpret_cast<const char *>(xcb_randr_get_output_property_data(property.get())),
                                       xcb_randr_get_output_property_data_length(property.get()));
            }
        }
        Screen screen;
        screen.displayUUID = displayUUID(edidBytes, connector, monitorName);
        screen.name = edidMonitorName(edidBytes);
        if (screen.name.isEmpty())
            screen.name = !monitorName.isEmpty() ? monitorName : connector;
        screen.frame = entry.frame;
        screen.isPrimary = entry.isPrimary;
        screen.connector = connector;
        // The primary first, the others in RandR's order.
        screens.insert(screen.isPrimary ? primaries++ : screens.size(), screen);
    }
    return screens;
}

} // namespace Platform
