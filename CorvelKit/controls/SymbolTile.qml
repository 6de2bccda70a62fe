import QtQuick
import CorvelKit

// A symbol drawn white on a small rounded tile of its tint, as section headers show it.
Rectangle {
    id: root

    property string symbol
    property color tint: "#8e8e93"
    property real size: 22

    implicitWidth: size
    implicitHeight: size
    radius: size * 0.225
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(root.tint, 1.15) }
        GradientStop { position: 1; color: root.tint }
    }
    Accessible.ignored: true

    KitSymbol {
        anchors.centerIn: parent
        width: root.size * 0.62
        height: width
        name: root.symbol
        color: "white"
        semibold: true
    }
}
