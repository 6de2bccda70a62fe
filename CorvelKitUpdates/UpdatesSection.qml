import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import CorvelKitUpdates

// The "Updates" section of the About pane: the status line with its one button, and the
// switch for automatic checks.
SettingsSection {
    id: root
    header: "Updates"

    readonly property UpdatesSectionModel section: UpdatesSectionModel {}

    SettingsRow {
        first: true
        title: "Check for updates"
        description: root.section.statusText
        Button {
            objectName: "updatesButton"
            text: root.section.buttonTitle
            onClicked: root.section.pressButton()
        }
    }
    SettingsRow {
        title: "Check automatically"
        Switch {
            objectName: "checksAutomatically"
            checked: root.section.checksAutomatically
            onToggled: root.section.checksAutomatically = checked
            Accessible.name: "Check automatically"
        }
    }
}
