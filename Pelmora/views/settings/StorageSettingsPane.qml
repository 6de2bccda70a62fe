import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The Storage tab: the space the downloaded wallpapers take, their folder, and removing
// the ones no display needs.
SettingsForm {
    id: pane

    StorageSettingsModel {
        id: storage
    }

    // Measured once the pane is on screen.
    Component.onCompleted: Qt.callLater(storage.measure)

    SettingsSection {
        SettingsRow {
            first: true
            title: qsTr("Downloaded wallpapers")
            Label {
                objectName: "size"
                text: storage.sizeText
                textFormat: Text.PlainText
                opacity: 0.7
            }
        }
        SettingsRow {
            title: qsTr("Files")
            description: qsTr("Wallpapers on your displays are kept. Anything removed downloads again when you set it.")
            Button {
                text: qsTr("Show in Files")
                onClicked: storage.showInFiles()
            }
            Item {
                implicitWidth: remove.implicitWidth
                implicitHeight: remove.implicitHeight
                // A disabled button gets no hover of its own; the tooltip still says why.
                HoverHandler {
                    id: removeHover
                }
                ToolTip.text: storage.removeHelp
                ToolTip.visible: removeHover.hovered && storage.removeHelp.length > 0
                ToolTip.delay: 500
                Button {
                    id: remove
                    objectName: "removeDownloads"
                    anchors.fill: parent
                    text: qsTr("Remove Downloads")
                    enabled: storage.canRemove
                    onClicked: storage.removeDownloads()
                }
            }
        }
    }
}
