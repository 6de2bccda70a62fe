import QtQuick
import QtQuick.Controls
import CorvelKit

// The heading row of one section of the notes list; clicking anywhere on it collapses
// or expands the section.
AbstractButton {
    id: root

    property int kind: 0
    property string title
    property string symbol
    property color tint
    property bool isExpanded: true
    property string accessibleValue
    signal toggle()

    SystemPalette { id: system }

    implicitHeight: Math.max(row.implicitHeight, 22) + 16
    padding: 0
    hoverEnabled: true
    onClicked: root.toggle()
    Accessible.name: title
    Accessible.description: accessibleValue

    contentItem: Item {
        Row {
            id: row
            anchors.left: parent.left
            anchors.right: chevron.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            SymbolTile {
                symbol: root.symbol
                tint: root.tint
                size: 22
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: root.title
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Bold
                color: system.windowText
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        KitSymbol {
            id: chevron
            name: "chevron.down"
            semibold: true
            width: 11
            height: 11
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.3)
            rotation: root.isExpanded ? 180 : 0
            MotionBehavior on rotation { motion: Motion.standard }
        }
    }
    background: Item {}
}
