import QtQuick
import QtQuick.Controls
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
        model: arrangement.tiles
        delegate: Item {
            id: tile
            required property var modelData
            x: modelData.x
            y: modelData.y
            width: modelData.width
            height: modelData.height
            readonly property real pictureHeight: Math.max(0, height - 34)

            Accessible.role: Accessible.Button
            Accessible.name: modelData.name
            Accessible.description: modelData.caption
            Accessible.selected: modelData.isTarget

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
                    url: tile.modelData.image
                    maxPixels: 1600
                }
                Rectangle {
                    x: 12
                    y: 12
                    visible: opacity > 0
                    opacity: tile.modelData.isPreviewing ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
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
                    anchors.fill: parent
                    anchors.margins: -3
                    radius: 12
                    color: "transparent"
                    border.width: 3
                    border.color: tile.palette.highlight
                    opacity: tile.modelData.isTarget ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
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
                    text: tile.modelData.name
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
