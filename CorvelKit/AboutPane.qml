import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The About pane: the application's name and version, then the caller's content, then a
// row per link. `links` is a list of { title, url }.
SettingsForm {
    id: pane

    property var links: []
    default property alias content: extra.data

    SettingsSection {
        SettingsRow {
            first: true
            title: Qt.application.displayName
            description: qsTr("Version %1").arg(Qt.application.version)
        }
    }
    ColumnLayout {
        id: extra
        Layout.fillWidth: true
        visible: children.length > 0
    }
    SettingsSection {
        visible: pane.links.length > 0
        Repeater {
            model: pane.links
            delegate: SettingsRow {
                required property var modelData
                required property int index
                first: index === 0
                title: modelData.title
                ToolButton {
                    icon.source: SettingsStyle.symbolSource("arrow.up.right")
                    icon.color: palette.windowText
                    icon.width: 12
                    icon.height: 12
                    Accessible.name: modelData.title
                    onClicked: Qt.openUrlExternally(modelData.url)
                }
            }
        }
    }
}
