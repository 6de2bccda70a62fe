#pragma once

#include <QByteArrayView>
#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace Platform {

// One monitor of the X screen, as RandR lists it.
struct Screen {
    // Upper-case 8-4-4-4-12 text that stays the same for the same monitor across runs;
    // none for a monitor with nothing to derive it from.
    std::optional<QString> displayUUID;
    QString name;
    // In root-window pixels; y grows downwards from the root's top edge.
    QRect frame;
    bool isPrimary = false;
    // The output's connector ("DP-1", "HDMI-A-2"); empty for a monitor that drives none.
    QString connector;

    bool operator==(const Screen &) const = default;
};

// The display UUID of a monitor: from its EDID and connector name when it drives an
// output, else from its RandR monitor name; none when it has none of these.
std::optional<QString> displayUUID(QByteArrayView edid, QStringView connector, QStringView monitorName);

// The display UUID of a monitor a Wayland compositor names by its connector and the
// vendor, product and serial it read from the EDID; none without a connector.
std::optional<QString> outputUUID(QStringView connector, QStringView vendor, QStringView product, QStringView serial);

// The monitor name an EDID gives in its display-name descriptor; empty when it has none.
QString edidMonitorName(QByteArrayView edid);

// The RandR monitors of the connection's first screen in the system's order: the
// primary first, then the others as RandR lists them. A server without RandR 1.5
// monitors gives one screen covering the root window.
QList<Screen> readScreens(xcb_connection_t *connection, std::uint32_t root);

} // namespace Platform
