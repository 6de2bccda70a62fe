import QtQuick
import QtQuick.Controls
import CorvelKit
import Pelmora

// The displays as they stand on the desk: one tile per display where the page's layout
// puts it, the target ringed, the preview on it with its badge, a caption under each.
Item {
    id: arrangement
    property var tiles: []
    readonly property size area: Qt.size(width, height)
    signal select(string id)

    implicitHeight: 220

    Repeater {
        // By position, so a tile stays while its display does and only its values change:
        // the ring and the badge then fade instead of the tile being made anew.
        model: arrangement.tiles.length
        delegate: Item {
            id: tile
            required property int index
            readonly property var modelData: arrangement.tiles[index] || ({})
            objectName: "displayTile-" + index
            x: modelData.x || 0
            y: modelData.y || 0
            width: modelData.width || 0
            height: modelData.height || 0
            readonly property real pictureHeight: Math.max(0, height - 34)

            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.name || ""
            Accessible.description: modelData.caption || ""
            Accessible.selected: !!modelData.isTarget
            Accessible.focusable: true
            Accessible.focused: activeFocus
            Accessible.onPressAction: arrangement.select(modelData.id)
            Keys.onSpacePressed: arrangement.select(modelData.id)
            Keys.onReturnPressed: arrangement.select(modelData.id)
            Keys.onEnterPressed: arrangement.select(modelData.id)

            // The frame's shadow, worked out from its rounded shape by a shader: a blurred
            // copy would keep two layers per tile.
            KitRoundShadow {
                y: 6
                width: tile.width
                height: tile.pictureHeight
                radius: 10
                deviation: 10
                color: Qt.rgba(0, 0, 0, 0.18)
            }
            Rectangle {
                id: frame
                width: tile.width
                height: tile.pictureHeight
                radius: 10
                color: "black"

                ArtImage {
                    anchors.fill: parent
                    anchors.margins: 5
                    radius: 6
                    url: tile.modelData.image || ""
                    maxPixels: 1600
                }
                Rectangle {
                    objectName: "previewBadge"
                    x: 12
                    y: 12
                    visible: opacity > 0
                    opacity: tile.modelData.isPreviewing ? 1 : 0
                    MotionBehavior on opacity { motion: Motion.ease }
                    width: badge.implicitWidth + 12
                    height: badge.implicitHeight + 4
                    radius: 5
                    color: Qt.rgba(0, 0, 0, 0.45)
                    Label {
                        id: badge
                        anchors.centerIn: parent
                        text: qsTr("Preview")
                        color: "white"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
                Rectangle {
                    objectName: "targetRing"
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 12
                    color: "transparent"
                    border.width: 3
                    border.color: tile.palette.highlight
                    opacity: tile.modelData.isTarget ? 1 : 0
                    MotionBehavior on opacity { motion: Motion.ease }
                }
                // Keyboard focus, outside the ring.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -6
                    radius: 14
                    color: "transparent"
                    border.width: 2
                    border.color: Qt.alpha(tile.palette.highlight, 0.6)
                    visible: tile.activeFocus
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: arrangement.select(tile.modelData.id)
                }
            }
            Column {
                anchors.top: frame.bottom
                anchors.topMargin: 8
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 1
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: tile.modelData.name || ""
                    textFormat: Text.PlainText
                    font.weight: Font.Medium
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(implicitWidth, Math.max(tile.width, 160))
                    text: tile.modelData.hasCaption ? tile.modelData.caption : " "
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    opacity: 0.7
                }
            }
        }
    }
}
