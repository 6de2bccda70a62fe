import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// Options shown as preview tiles with a title under each; the chosen one is ringed.
// `options` is a list of { value, title }; `preview` a Component that reads `value`.
// Choosing a tile emits `selected(value)`; the caller writes its own `selection`.
RowLayout {
    id: picker

    property var selection
    property var options: []
    property Component preview
    signal selected(var value)

    spacing: 12

    FeedbackTrigger {
        event: FeedbackEvent.Selection
        trigger: picker.selection
    }

    // Without options the picker keeps its 4 pt above and below.
    Item {
        objectName: "emptyInset"
        visible: picker.options.length === 0
        Layout.preferredHeight: 8
        Layout.preferredWidth: 0
    }

    Repeater {
        model: picker.options
        delegate: AbstractButton {
            id: tile
            required property var modelData
            readonly property bool isSelected: picker.selection === modelData.value

            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            Accessible.name: modelData.title
            Accessible.selected: isSelected
            onClicked: picker.selected(modelData.value)

            contentItem: ColumnLayout {
                spacing: 8
                Item {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 56 + 8
                    Rectangle {
                        id: face
                        anchors.fill: parent
                        anchors.margins: 4
                        radius: 10
                        color: Qt.alpha(palette.windowText, 0.06)
                        border.color: Qt.alpha(palette.windowText, 0.1)
                        border.width: 1
                        Loader {
                            anchors.centerIn: parent
                            sourceComponent: picker.preview
                            property var value: tile.modelData.value
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: "transparent"
                        border.color: palette.highlight
                        border.width: 3
                        objectName: "tileRing"
                        opacity: tile.isSelected ? 1 : 0
                        MotionBehavior on opacity { motion: Motion.ease }
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: tile.modelData.title
                    textFormat: Text.PlainText
                    font.weight: tile.isSelected ? Font.DemiBold : Font.Normal
                    opacity: tile.isSelected ? 1 : 0.62
                    MotionBehavior on opacity { motion: Motion.ease }
                }
            }
        }
    }
}
