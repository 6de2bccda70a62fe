import QtQuick
import CorvelKit

// A tinted tile with a white symbol standing for a pane or a section. Decorative: a
// screen reader skips it.
Item {
    id: icon

    property string systemImage
    property color tint: "gray"
    property real size: SettingsStyle.sidebarIconSize

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: SettingsStyle.iconCornerRadius(icon.size)
        antialiasing: true
        // The colour's own gradient: a little lighter at the top, the colour below.
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(icon.tint, 1.18) }
            GradientStop { position: 1; color: icon.tint }
        }
    }
    Image {
        anchors.centerIn: parent
        readonly property real side: SettingsStyle.iconSymbolSize(icon.size)
        width: side
        height: side
        sourceSize: Qt.size(Math.ceil(side * 2), Math.ceil(side * 2))
        source: SettingsStyle.symbolSource(icon.systemImage)
        smooth: true
    }
}
