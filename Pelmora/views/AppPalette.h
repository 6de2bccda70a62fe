#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

// The application's colours follow the desktop's light or dark appearance: Qt 6.4 has
// no colour-scheme hint of its own, so the palette is set from the desktop portal.
namespace AppPalette {

QPalette palette(bool dark);
// Sets the palette now and again whenever the appearance changes.
void follow();

} // namespace AppPalette

// The palette's roles for the views: Qt Quick's styles keep a palette of their own,
// so the main window sets its roles from this one.
class AppTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor window READ window NOTIFY changed)
    Q_PROPERTY(QColor windowText READ windowText NOTIFY changed)
    Q_PROPERTY(QColor base READ base NOTIFY changed)
    Q_PROPERTY(QColor alternateBase READ alternateBase NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor button READ button NOTIFY changed)
    Q_PROPERTY(QColor buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QColor brightText READ brightText NOTIFY changed)
    Q_PROPERTY(QColor light READ light NOTIFY changed)
    Q_PROPERTY(QColor midlight READ midlight NOTIFY changed)
    Q_PROPERTY(QColor mid READ mid NOTIFY changed)
    Q_PROPERTY(QColor dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
    Q_PROPERTY(QColor highlightedText READ highlightedText NOTIFY changed)
    Q_PROPERTY(QColor toolTipBase READ toolTipBase NOTIFY changed)
    Q_PROPERTY(QColor toolTipText READ toolTipText NOTIFY changed)
    Q_PROPERTY(QColor placeholderText READ placeholderText NOTIFY changed)
    // Setting a role in QML sets it for every colour group: these keep disabled controls greyed.
    Q_PROPERTY(QColor disabledText READ disabledText NOTIFY changed)
    Q_PROPERTY(QColor disabledButtonText READ disabledButtonText NOTIFY changed)
    Q_PROPERTY(QColor disabledWindowText READ disabledWindowText NOTIFY changed)

public:
    explicit AppTheme(QObject *parent = nullptr);

    QColor window() const { return role(QPalette::Window); }
    QColor windowText() const { return role(QPalette::WindowText); }
    QColor base() const { return role(QPalette::Base); }
    QColor alternateBase() const { return role(QPalette::AlternateBase); }
    QColor text() const { return role(QPalette::Text); }
    QColor button() const { return role(QPalette::Button); }
    QColor buttonText() const { return role(QPalette::ButtonText); }
    QColor brightText() const { return role(QPalette::BrightText); }
    QColor light() const { return role(QPalette::Light); }
    QColor midlight() const { return role(QPalette::Midlight); }
    QColor mid() const { return role(QPalette::Mid); }
    QColor dark() const { return role(QPalette::Dark); }
    QColor shadow() const { return role(QPalette::Shadow); }
    QColor highlight() const { return role(QPalette::Highlight); }
    QColor highlightedText() const { return role(QPalette::HighlightedText); }
    QColor toolTipBase() const { return role(QPalette::ToolTipBase); }
    QColor toolTipText() const { return role(QPalette::ToolTipText); }
    QColor placeholderText() const { return role(QPalette::PlaceholderText); }
    QColor disabledText() const { return disabled(QPalette::Text); }
    QColor disabledButtonText() const { return disabled(QPalette::ButtonText); }
    QColor disabledWindowText() const { return disabled(QPalette::WindowText); }

signals:
    void changed();

private:
    static QColor role(QPalette::ColorRole role) { return QGuiApplication::palette().color(role); }
    static QColor disabled(QPalette::ColorRole role)
    {
        return QGuiApplication::palette().color(QPalette::Disabled, role);
    }
};
