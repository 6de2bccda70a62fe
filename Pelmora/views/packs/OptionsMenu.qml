import QtQuick
import QtQuick.Controls

// A pack's options: items, section headers and dividers as the page lists them.
Menu {
    id: menu
    property var items: []
    width: 300
    signal triggered(string action, string archive)

    Instantiator {
        model: menu.items
        delegate: MenuItem {
            required property var modelData
            text: modelData.kind === "header" ? modelData.text : (modelData.text || "")
            enabled: modelData.kind === "item" && modelData.enabled
            height: modelData.kind === "divider" ? 9 : implicitHeight
            font.bold: modelData.kind === "header"

            Rectangle {
                visible: parent.modelData.kind === "divider"
                anchors.verticalCenter: parent.verticalCenter
                x: 8
                width: parent.width - 16
                height: 1
                color: parent.palette.mid
            }
            onTriggered: {
                // The action changes the items (a save disables its own entry), which
                // remakes this one: the menu closes first, with what it needs kept.
                const action = modelData.action
                const archive = modelData.archive
                menu.close()
                menu.triggered(action, archive)
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
