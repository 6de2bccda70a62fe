import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// A pack's colourways: thumbnail and name per cell, the selected one ringed, the ones
// owned but not downloaded dimmed with an arrow or their progress, and the heart.
ScrollView {
    id: grid
    property var cells: []
    signal choose(string slug)
    signal toggleFavourite(string slug)
    signal hoverEnter(string slug)
    signal hoverLeave(string slug)

    readonly property int columns: Math.max(1, Math.floor((availableWidth + 10) / (104 + 10)))
    readonly property real cellWidth: Math.min(160, (availableWidth - 10 * (columns - 1)) / columns)
    implicitHeight: flow.implicitHeight
    contentWidth: availableWidth
    clip: true

    Flow {
        id: flow
        width: grid.availableWidth
        spacing: 10

        Repeater {
            model: grid.cells
            delegate: Item {
                id: cell
                required property var modelData
                width: grid.cellWidth
                height: button.implicitHeight + 12

                Accessible.role: Accessible.Button
                Accessible.name: modelData.name
                Accessible.description: modelData.accessibleValue
                Accessible.selected: modelData.isSelected

                PressButton {
                    id: button
                    width: parent.width
                    onClicked: grid.choose(cell.modelData.slug)
                    contentItem: ColumnLayout {
                        spacing: 5
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: width / 1.5
                            ArtImage {
                                id: art
                                anchors.fill: parent
                                radius: 7
                                url: cell.modelData.thumbnail
                                maxPixels: 360
                                opacity: cell.modelData.notDownloaded ? 0.8 : 1
                                saturation: cell.modelData.notDownloaded ? 0.45 : 1
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                visible: cell.modelData.hasProgress || cell.modelData.notDownloaded
                                width: 28
                                height: 28
                                radius: 14
                                color: Qt.rgba(0, 0, 0, cell.modelData.hasProgress ? 0.3 : 0.4)
                                border.width: cell.modelData.hasProgress ? 0 : 0.5
                                border.color: Qt.rgba(1, 1, 1, 0.5)
                                Label {
                                    anchors.centerIn: parent
                                    visible: !cell.modelData.hasProgress
                                    text: "\u2193"
                                    color: "white"
                                    font.weight: Font.DemiBold
                                }
                                ProgressCircle {
                                    anchors.fill: parent
                                    anchors.margins: 4
                                    visible: cell.modelData.hasProgress
                                    value: cell.modelData.progress
                                }
                            }
                            Rectangle {
                                anchors.fill: parent
                                anchors.margins: -2.5
                                radius: 9
                                color: "transparent"
                                border.width: 2.5
                                border.color: cell.palette.highlight
                                opacity: cell.modelData.isSelected ? 1 : 0
                                Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            text: cell.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: 11
                        }
                    }
                }

                HoverHandler {
                    onHoveredChanged: hovered ? grid.hoverEnter(cell.modelData.slug) : grid.hoverLeave(cell.modelData.slug)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    enabled: cell.modelData.isOwned
                    onTapped: contextMenu.popup()
                }
                Menu {
                    id: contextMenu
                    MenuItem {
                        text: cell.modelData.favouriteText
                        onTriggered: grid.toggleFavourite(cell.modelData.slug)
                    }
                }

                Button {
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 5
                    visible: cell.modelData.isOwned
                    opacity: cell.modelData.showsHeart ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
                    width: 22
                    height: 22
                    padding: 0
                    text: cell.modelData.isFavourite ? "\u2665" : "\u2661"
                    ToolTip.visible: hovered
                    ToolTip.text: cell.modelData.favouriteText
                    Accessible.name: cell.modelData.favouriteText
                    palette.buttonText: cell.modelData.isFavourite ? "hotpink" : "white"
                    background: Rectangle {
                        radius: 11
                        color: Qt.rgba(0, 0, 0, 0.35)
                    }
                    onClicked: grid.toggleFavourite(cell.modelData.slug)
                }
            }
        }
    }
}
