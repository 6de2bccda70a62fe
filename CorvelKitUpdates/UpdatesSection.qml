import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKitUpdates

// The "Updates" section of the About pane.
ColumnLayout {
    id: root
    spacing: 8

    readonly property UpdatesSection section: UpdatesSection {}

    Label {
        text: "Updates"
        font.weight: Font.DemiBold
    }
    RowLayout {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: "Check for updates" }
            Label {
                objectName: "updatesStatus"
                text: root.section.statusText
                textFormat: Text.PlainText
                opacity: 0.7
                font.pixelSize: 12
            }
        }
        Button {
            objectName: "updatesButton"
            text: root.section.buttonTitle
            onClicked: root.section.pressButton()
        }
    }
    Switch {
        objectName: "checksAutomatically"
        text: "Check automatically"
        checked: root.section.checksAutomatically
        onToggled: root.section.checksAutomatically = checked
    }
}
