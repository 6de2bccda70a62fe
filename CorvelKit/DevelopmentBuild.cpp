/*
 * Tells a development build from a release build by its bundle identifier and marks the tray icon
 * of the former. The functions that take an identifier do the work; those without one feed them
 * this process's own identifier. Marking redraws the icon with a dot and extends the tooltip, and
 * leaves the item alone for other identifiers.
 */
#include "CorvelKit/DevelopmentBuild.h"

#include "Platform/BuildSettings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace CorvelKit::DevelopmentBuild {

namespace {
const QString suffix = QStringLiteral(".dev");
// The desktop's system orange.
const QColor dotColour(255, 149, 0);
// The dot's measures are given for a 22-pixel tray icon and scale with the icon.
constexpr double referenceHeight = 22;
constexpr double dotSize = 6;
constexpr double trailingInset = 1;
constexpr double topInset = 2;
} // namespace

bool isDevelopmentIdentifier(const QString &bundleIdentifier)
{
    return bundleIdentifier.endsWith(suffix, Qt::CaseSensitive);
}

std::optional<QString> releaseIdentifier(const QString &bundleIdentifier)
{
    if (!isDevelopmentIdentifier(bundleIdentifier))
        return std::nullopt;
    // "org.example.app.dev" gives "org.example.app"; the check above ensures that exactly the
    // suffix is cut.
    return bundleIdentifier.chopped(suffix.size());
}

bool isDevelopmentBuild()
{
    static const bool development = isDevelopmentIdentifier(Platform::BuildSettings::bundleIdentifier());
    return development;
}

std::optional<QString> releaseBundleIdentifier()
{
    return releaseIdentifier(Platform::BuildSettings::bundleIdentifier());
}

bool isReleaseCopyRunning()
{
    const std::optional<QString> release = releaseBundleIdentifier();
    if (!release)
        return false;
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // A failed bus call gives an invalid reply, whose value is false, so it counts as not running.
    return bus && bus->isServiceRegistered(*release).value();
}

QIcon markedIcon(const QIcon &icon)
{
    QList<QSize> sizes = icon.availableSizes();
    // An icon may report no sizes, for example when its engine scales freely; it is then rendered
    // at these.
    if (sizes.isEmpty())
        sizes = {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
    QIcon marked;
    for (const QSize &size : sizes) {
        QPixmap pixmap = icon.pixmap(size);
        if (pixmap.isNull())
            continue;
        // With a ratio of 1 the painter works in the same pixels that width() and height() count;
        // at 2 the dot would come out doubled and misplaced.
        pixmap.setDevicePixelRatio(1);
        const double unit = pixmap.height() / referenceHeight;
        const double diameter = dotSize * unit;
        // For a 44 by 44 pixmap the unit is 2 and the diameter 12, so x is 44 - 2 - 12 = 30, or 2
        // in a right-to-left layout.
        const double x = rightToLeft ? trailingInset * unit : pixmap.width() - trailingInset * unit - diameter;
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour);
        painter.drawEllipse(QRectF(x, topInset * unit, diameter, diameter));
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

QString markedLabel(const QString &label)
{
    const QString mark = QStringLiteral("development build");
    if (label.isNull())
        return mark;
    return label + QStringLiteral(", ") + mark;
}

void mark(QSystemTrayIcon &item)
{
    if (isDevelopmentBuild())
        mark(item, Platform::BuildSettings::bundleIdentifier());
}

void mark(QSystemTrayIcon &item, const QString &bundleIdentifier)
{
    if (!isDevelopmentIdentifier(bundleIdentifier))
        return;
    item.setIcon(markedIcon(item.icon()));
    item.setToolTip(markedLabel(item.toolTip()));
}

} // namespace CorvelKit::DevelopmentBuild
