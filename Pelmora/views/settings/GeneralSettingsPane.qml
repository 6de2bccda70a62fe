import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The General tab: opening at login, shuffle and its options, the helper, checking for
// new files and sounds.
SettingsForm {
    id: pane

    GeneralSettingsModel {
        id: general
    }

    SettingsSection {
        SettingsRow {
            first: true
            title: qsTr("Open at login")
            description: qsTr("Starts in the tray, so Shuffle and Focus wallpapers keep working.")
            Switch {
                objectName: "openAtLogin"
                checked: general.opensAtLogin
                Accessible.name: qsTr("Open at login")
                onToggled: {
                    general.opensAtLogin = checked
                    // A switch-on that failed leaves the model as it was, with no change to
                    // announce: the switch shows the model again, not the flip.
                    checked = Qt.binding(() => general.opensAtLogin)
                }
            }
        }
        SettingsRow {
            visible: general.showsLoginApproval
            title: general.approvalTitle
            description: qsTr("Your desktop needs your permission to open it at login.")
            Button {
                text: qsTr("Open Startup Applications")
                onClicked: general.openLoginItems()
            }
        }
    }

    SettingsSection {
        header: qsTr("Shuffle")
        SettingsRow {
            first: true
            title: qsTr("Shuffle wallpapers")
            description: general.shuffleStatus
            Switch {
                objectName: "shuffle"
                checked: general.shuffleIsOn
                Accessible.name: qsTr("Shuffle wallpapers")
                onToggled: general.shuffleIsOn = checked
            }
        }
        SettingsRow {
            title: qsTr("Change")
            enabled: general.shuffleIsOn
            ComboBox {
                objectName: "interval"
                implicitContentWidthPolicy: ComboBox.WidestText
                model: general.intervalTitles
                currentIndex: general.interval
                Accessible.name: qsTr("Change")
                onActivated: index => general.interval = index
            }
        }
        SettingsRow {
            title: qsTr("Shuffle from")
            enabled: general.shuffleIsOn
            ComboBox {
                objectName: "source"
                implicitContentWidthPolicy: ComboBox.WidestText
                model: general.sourceTitles
                currentIndex: general.source
                Accessible.name: qsTr("Shuffle from")
                onActivated: index => general.source = index
            }
        }
        SettingsRow {
            visible: general.showsDifferentOnEachDisplay
            enabled: general.shuffleIsOn
            title: qsTr("Different wallpaper on each display")
            Switch {
                objectName: "differentOnEachDisplay"
                checked: general.differentOnEachDisplay
                Accessible.name: qsTr("Different wallpaper on each display")
                onToggled: general.differentOnEachDisplay = checked
            }
        }
    }

    SettingsSection {
        SettingsRow {
            first: true
            title: qsTr("Use on all virtual desktops")
            description: qsTr("Keeps the wallpaper you set here on every virtual desktop. Turn this off to choose a different one for each virtual desktop in your desktop's settings.")
            Switch {
                objectName: "useOnAllSpaces"
                checked: general.useOnAllSpaces
                Accessible.name: qsTr("Use on all virtual desktops")
                onToggled: general.useOnAllSpaces = checked
            }
        }
        SettingsRow {
            visible: general.showsHelperApproval
            title: general.approvalTitle
            description: qsTr("Your desktop needs your permission for it to run in the background.")
            Button {
                text: qsTr("Open Startup Applications")
                onClicked: general.openLoginItems()
            }
        }
        SettingsRow {
            title: qsTr("Check for new files automatically")
            description: qsTr("Updates your packs when colourways are added or improved.")
            Switch {
                objectName: "checksForNewFiles"
                checked: general.checksForNewFiles
                Accessible.name: qsTr("Check for new files automatically")
                onToggled: general.checksForNewFiles = checked
            }
        }
        SettingsRow {
            title: qsTr("Play sounds")
            Switch {
                objectName: "playsSounds"
                checked: general.playsSounds
                Accessible.name: qsTr("Play sounds")
                onToggled: general.playsSounds = checked
            }
        }
    }
}
