import QtQuick
import QtQuick.Controls
import CorvelKit
import CorvelKitUpdates
import Pelmora

// The settings window's content: the four tabs in the kit's split view, the selected
// one kept in "settingsTab".
Pane {
    id: root
    padding: 0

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

    readonly property alias splitView: split

    SettingsViewModel {
        id: settings
    }

    SettingsSplitView {
        id: split
        anchors.fill: parent
        groups: settings.groups
        selection: settings.tab
        paneTitle: tab => settings.title(tab)
        paneSymbol: tab => settings.systemImage(tab)
        paneTint: tab => settings.tint(tab)
        detail: tab => {
            switch (tab) {
            case SettingsTab.Account: return accountPane
            case SettingsTab.Storage: return storagePane
            case SettingsTab.About: return aboutPane
            default: return generalPane
            }
        }
        onSelectionWritten: tab => settings.tab = tab
    }

    Component {
        id: generalPane
        GeneralSettingsPane {}
    }
    Component {
        id: accountPane
        AccountSettingsPane {}
    }
    Component {
        id: storagePane
        StorageSettingsPane {}
    }
    Component {
        id: aboutPane
        AboutPane {
            links: settings.aboutLinks
            UpdatesSection {}
        }
    }
}
