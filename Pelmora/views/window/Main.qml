import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelmora

ApplicationWindow {
    id: window
    objectName: "main"
    width: 1000
    height: 780
    minimumWidth: 780
    minimumHeight: 620
    // A pack's page is titled with the pack's name.
    title: content.pageTitle.length > 0 ? content.pageTitle : App.displayName

    palette.window: AppTheme.window
    // Roles with a disabled colour are set per group: a role set for all groups would
    // draw disabled controls like enabled ones.
    palette.active.windowText: AppTheme.windowText
    palette.inactive.windowText: AppTheme.windowText
    palette.disabled.windowText: AppTheme.disabledWindowText
    palette.base: AppTheme.base
    palette.alternateBase: AppTheme.alternateBase
    palette.active.text: AppTheme.text
    palette.inactive.text: AppTheme.text
    palette.disabled.text: AppTheme.disabledText
    palette.button: AppTheme.button
    palette.active.buttonText: AppTheme.buttonText
    palette.inactive.buttonText: AppTheme.buttonText
    palette.disabled.buttonText: AppTheme.disabledButtonText
    palette.brightText: AppTheme.brightText
    palette.light: AppTheme.light
    palette.midlight: AppTheme.midlight
    palette.mid: AppTheme.mid
    palette.dark: AppTheme.dark
    palette.shadow: AppTheme.shadow
    palette.highlight: AppTheme.highlight
    palette.highlightedText: AppTheme.highlightedText
    palette.toolTipBase: AppTheme.toolTipBase
    palette.toolTipText: AppTheme.toolTipText
    palette.placeholderText: AppTheme.placeholderText

    MainCommands {
        id: commands
    }

    menuBar: MenuBar {
        delegate: MenuTitle {}
        Menu {
            title: App.displayName
            MenuItem {
                text: qsTr("About %1").arg(App.displayName)
                onTriggered: App.showAbout()
            }
            MenuItem {
                text: qsTr("Check for Updates…")
                enabled: Updater.isAvailable && Updater.canCheck
                onTriggered: Updater.checkForUpdates()
            }
            MenuSeparator {}
            CommandMenuItem {
                action: Action {
                    text: qsTr("Settings…")
                    shortcut: "Ctrl+,"
                    onTriggered: App.openSettings()
                }
            }
            MenuSeparator {}
            CommandMenuItem {
                action: Action {
                    text: qsTr("Quit %1").arg(App.displayName)
                    shortcut: "Ctrl+Q"
                    onTriggered: Qt.quit()
                }
            }
        }
        Menu {
            title: qsTr("File")
            MenuItem {
                text: commands.signInTitle
                onTriggered: commands.signInOrOut()
            }
        }
        Menu {
            title: qsTr("View")
            CommandMenuItem {
                action: Action {
                    text: qsTr("Check for New Files")
                    shortcut: "Ctrl+R"
                    onTriggered: App.checkForNewFiles()
                }
            }
        }
    }

    header: ToolBar {
        visible: content.model.path.length === 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 12
            Label {
                Layout.fillWidth: true
                text: qsTr("Packs")
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            TextField {
                id: search
                objectName: "search"
                Layout.preferredWidth: 220
                placeholderText: qsTr("Search")
                visible: content.model.page === ContentViewModel.Ready && content.model.path.length === 0
            }
        }
    }

    ContentView {
        id: content
        anchors.fill: parent
        query: search.text
    }
}
