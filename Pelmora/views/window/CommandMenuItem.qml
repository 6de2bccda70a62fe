import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A menu item that shows its action's key beside its title, as desktop menus do.
MenuItem {
    id: item
    readonly property string keys: action && action.shortcut ? String(action.shortcut) : ""

    contentItem: RowLayout {
        spacing: 24
        Label {
            Layout.fillWidth: true
            text: item.text
            textFormat: Text.PlainText
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
        }
        Label {
            objectName: "shortcut"
            visible: text.length > 0
            text: item.keys
            textFormat: Text.PlainText
            color: item.highlighted ? item.palette.highlightedText : item.palette.windowText
            opacity: 0.65
        }
    }
}
