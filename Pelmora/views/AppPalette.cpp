/*
 * Builds a light and a dark application palette and installs the matching one through
 * QGuiApplication, once when follow() runs and again at each darkChanged from the desktop portal.
 * AppTheme keeps no colours of its own: its getters read the application palette, so its changed
 * signal is of use only after the new palette is in place.
 */
#include "Pelmora/views/AppPalette.h"

#include "Platform/session/DesktopPortal.h"

#include <QGuiApplication>

namespace AppPalette {

QPalette palette(bool dark)
{
    // Qt derives the remaining roles from these two, the button colour first and the window colour
    // second.
    if (!dark)
        return QPalette(QColor(0xef, 0xef, 0xef), QColor(0xf6, 0xf6, 0xf6));
    QPalette p;
    const QColor window(0x2a, 0x2a, 0x2c), base(0x1e, 0x1e, 0x20), text(0xee, 0xee, 0xee);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4e));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x44));
    p.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4c));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xe0));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x94));
    // The calls above name no colour group and so write the disabled group too. These three must
    // stay after them, or the ordinary text colour would replace the grey.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x84));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x84));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x84));
    return p;
}

void follow()
{
    Platform::DesktopPortal &portal = Platform::DesktopPortal::shared();
    QGuiApplication::setPalette(palette(portal.isDark()));
    // With qApp as the context the connection ends with the application. Each call of follow()
    // adds another one.
    QObject::connect(&portal, &Platform::DesktopPortal::darkChanged, qApp,
                     [&portal] { QGuiApplication::setPalette(palette(portal.isDark())); });
}

} // namespace AppPalette

// Queued, so that QML reads the colours again only after follow()'s own slot has run, even if this
// object connected first.
AppTheme::AppTheme(QObject *parent)
    : QObject(parent)
{
    // The application palette changes only through follow(), which the portal drives.
    connect(&Platform::DesktopPortal::shared(), &Platform::DesktopPortal::darkChanged, this, &AppTheme::changed,
            Qt::QueuedConnection);
}
