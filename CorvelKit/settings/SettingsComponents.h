#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace CorvelKit {

// The measures every settings pane and icon tile share, for QML's `SettingsStyle`.
class SettingsStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double paneTopMargin READ paneTopMargin CONSTANT)
    Q_PROPERTY(double sidebarIconSize READ sidebarIconSize CONSTANT)

public:
    using QObject::QObject;

    static double paneTopMargin() { return 8; }
    static double sidebarIconSize() { return 20; }

    // The tile's corners and its symbol follow its side length.
    Q_INVOKABLE static double iconCornerRadius(double size) { return 0.26 * size; }
    Q_INVOKABLE static double iconSymbolSize(double size) { return 0.55 * size; }
    // The kit's drawing of a symbol by name; empty for a name the kit doesn't draw.
    Q_INVOKABLE static QUrl symbolSource(const QString &name);
};

} // namespace CorvelKit
