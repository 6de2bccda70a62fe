import QtQuick
import QtQuick.Controls
import CorvelKit
import Pelmora

// The phases of a time-of-day colourway: a chip per phase with art, the chosen one
// ringed, its label below. Passing over a chip chooses it.
Column {
    id: strip
    property var chips: []
    property string label
    signal choose(string id)
    spacing: 6

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Repeater {
            model: strip.chips
            delegate: Item {
                id: chip
                required property var modelData
                readonly property real chipWidth: Math.min(60, (420 - 4 * Math.max(0, strip.chips.length - 1)) / Math.max(1, strip.chips.length))
                width: chipWidth
                height: chipWidth / 1.5
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.selected: modelData.isSelected
                Accessible.focusable: true
                Accessible.focused: activeFocus
                Accessible.onPressAction: strip.choose(chip.modelData.id)
                Keys.onSpacePressed: strip.choose(chip.modelData.id)
                Keys.onReturnPressed: strip.choose(chip.modelData.id)
                Keys.onEnterPressed: strip.choose(chip.modelData.id)

                ArtImage {
                    anchors.fill: parent
                    radius: 4
                    url: chip.modelData.url
                    maxPixels: 240
                    opacity: chip.modelData.isSelected ? 1 : 0.6
                    MotionBehavior on opacity { motion: Motion.ease }
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -2
                    radius: 5
                    color: "transparent"
                    border.width: 2
                    border.color: chip.palette.highlight
                    opacity: chip.modelData.isSelected ? 1 : 0
                    MotionBehavior on opacity { motion: Motion.ease }
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -4
                    radius: 6
                    color: "transparent"
                    border.width: 2
                    border.color: Qt.alpha(chip.palette.highlight, 0.6)
                    visible: chip.activeFocus
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: strip.choose(chip.modelData.id)
                    onClicked: strip.choose(chip.modelData.id)
                }
            }
        }
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: strip.label
        textFormat: Text.PlainText
        font.pixelSize: 11
        opacity: 0.7
    }
}
