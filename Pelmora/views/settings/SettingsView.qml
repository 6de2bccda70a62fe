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
    palette.windowText: AppTheme.windowText
    palette.base: AppTheme.base
    palette.alternateBase: AppTheme.alternateBase
    palette.text: AppTheme.text
    palette.button: AppTheme.button
    palette.buttonText: AppTheme.buttonText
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
