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
    title: App.displayName

    MainCommands {
        id: commands
    }

    menuBar: MenuBar {
        Menu {
            title: App.displayName
            MenuItem {
                text: qsTr("Check for Updates…")
                enabled: Updater.isAvailable && Updater.canCheck
                onTriggered: Updater.checkForUpdates()
            }
            MenuSeparator {}
            MenuItem {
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
            MenuItem {
                action: Action {
                    text: qsTr("Check for New Files")
                    shortcut: "Ctrl+R"
                    onTriggered: App.checkForNewFiles()
                }
            }
        }
    }

    ContentView {
        anchors.fill: parent
    }
}
