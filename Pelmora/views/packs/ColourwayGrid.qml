import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// A pack's colourways: thumbnail and name per cell, the selected one ringed, the ones
// owned but not downloaded dimmed with an arrow or their progress, and the heart.
ScrollView {
    id: grid
    property var cells: null
    signal choose(string slug)
    signal toggleFavourite(string slug)
    signal hoverEnter(string slug)
    signal hoverLeave(string slug)

    readonly property int columns: Math.max(1, Math.floor((availableWidth + 10) / (104 + 10)))
    readonly property real cellWidth: Math.min(160, (availableWidth - 10 * (columns - 1)) / columns)
    // A cell: the thumbnail at 3:2, 5 below it the one-line name.
    readonly property real cellHeight: cellWidth / 1.5 + 5 + Math.ceil(nameMetrics.height)
    readonly property alias view: view
    implicitHeight: view.contentHeight
    clip: true

    FontMetrics {
        id: nameMetrics
        font.pixelSize: 11
    }

    // Cells are made as they come into view: 10 between columns, 12 between rows.
    GridView {
        id: view
        objectName: "colourwayGridView"
        width: grid.availableWidth
        cellWidth: grid.cellWidth + 10
        cellHeight: grid.cellHeight + 12
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        model: grid.cells
        delegate: Item {
            id: cell
            required property string slug
            required property string name
            required property url thumbnail
            required property bool notDownloaded
            required property bool hasProgress
            required property real progress
            required property bool isOwned
            required property bool isFavourite
            required property bool showsHeart
            required property bool isSelected
            required property string favouriteText
            required property string accessibleValue
            width: grid.cellWidth
            height: grid.cellHeight

            PressButton {
                id: button
                objectName: "colourway-" + cell.slug
                width: parent.width
                // The cell is this one button to a screen reader: its press chooses.
                Accessible.name: cell.name
                Accessible.description: cell.accessibleValue
                Accessible.selected: cell.isSelected
                onClicked: grid.choose(cell.slug)
                contentItem: ColumnLayout {
                    spacing: 5
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: width / 1.5
                        ArtImage {
                            id: art
                            anchors.fill: parent
                            radius: 7
                            url: cell.thumbnail
                            maxPixels: 360
                            viewport: grid
                            opacity: cell.notDownloaded ? 0.8 : 1
                            saturation: cell.notDownloaded ? 0.45 : 1
                        }
                        // A mark of the colourway's state, not a control: a click on it
                        // chooses the colourway like the rest of the cell.
                        Rectangle {
                            anchors.centerIn: parent
                            visible: cell.hasProgress || cell.notDownloaded
                            objectName: "downloadBadge"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: cell.accessibleValue
                            Accessible.ignored: cell.hasProgress || cell.accessibleValue.length === 0
                            width: 22
                            height: 22
                            radius: 11
                            color: Qt.rgba(0, 0, 0, cell.hasProgress ? 0.3 : 0.4)
                            border.width: cell.hasProgress ? 0 : 0.5
                            border.color: Qt.rgba(1, 1, 1, 0.5)
                            Label {
                                anchors.centerIn: parent
                                visible: !cell.hasProgress
                                text: "\u2193"
                                Accessible.ignored: true
                                color: "white"
                                font.weight: Font.DemiBold
                            }
                            ProgressCircle {
                                anchors.fill: parent
                                anchors.margins: 3
                                lineWidth: 2.5
                                visible: cell.hasProgress
                                value: cell.progress
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -2.5
                            radius: 9
                            color: "transparent"
                            border.width: 2.5
                            border.color: cell.palette.highlight
                            opacity: cell.isSelected ? 1 : 0
                            MotionBehavior on opacity { motion: Motion.ease }
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        text: cell.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 11
                    }
                }
            }

            HoverHandler {
                onHoveredChanged: hovered ? grid.hoverEnter(cell.slug) : grid.hoverLeave(cell.slug)
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                enabled: cell.isOwned
                onTapped: contextMenu.popup()
            }
            Menu {
                id: contextMenu
                MenuItem {
                    text: cell.favouriteText
                    onTriggered: grid.toggleFavourite(cell.slug)
                }
            }

            Button {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 5
                visible: cell.isOwned
                opacity: cell.showsHeart ? 1 : 0
                MotionBehavior on opacity { motion: Motion.ease }
                width: 22
                height: 22
                padding: 0
                text: cell.isFavourite ? "\u2665" : "\u2661"
                ToolTip.visible: hovered
                ToolTip.text: cell.favouriteText
                Accessible.name: cell.favouriteText
                palette.buttonText: cell.isFavourite ? "hotpink" : "white"
                background: Rectangle {
                    radius: 11
                    color: Qt.rgba(0, 0, 0, 0.35)
                }
                onClicked: grid.toggleFavourite(cell.slug)
            }
        }
    }
}
