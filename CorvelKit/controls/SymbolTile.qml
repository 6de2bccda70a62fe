import QtQuick
import CorvelKit

// A symbol drawn white on a small rounded tile of its tint, as section headers show it:
// the settings sidebar's tile (its corners and its symbol's share of the tile) for the
// symbols the kit draws itself.
Rectangle {
    id: root

    property string symbol
    property color tint: "#8e8e93"
    property real size: 22

    implicitWidth: size
    implicitHeight: size
    radius: SettingsStyle.iconCornerRadius(size)
    antialiasing: true
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(root.tint, 1.18) }
        GradientStop { position: 1; color: root.tint }
    }
    Accessible.ignored: true

    KitSymbol {
        anchors.centerIn: parent
        width: SettingsStyle.iconSymbolSize(root.size)
        height: width
        name: root.symbol
        color: "white"
        semibold: true
    }
}
