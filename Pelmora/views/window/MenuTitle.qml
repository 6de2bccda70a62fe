import QtQuick
import QtQuick.Controls

// A title of the window's menu bar. The bar forgets its open menu on a close only while
// the pointer is off the title: a click on the title that closed the menu reaches the bar
// as that click. Escape, or an entry chosen by its keys, closes the menu with the pointer
// still resting on the title, and the bar would take the next click on it for a close.
// Such a close is told to the bar as a click on the title would, once the close is done.
MenuBarItem {
    id: title
    // While the bar handles a click of its own (our handler runs before the bar's).
    property bool clicking: false
    property bool closeUnheard: false

    onTriggered: {
        title.closeUnheard = false
        title.clicking = true
        Qt.callLater(title.clickHandled)
    }
    function clickHandled() {
        title.clicking = false
    }

    Connections {
        target: title.menu
        function onAboutToHide() {
            if (!title.clicking && title.hovered && title.highlighted) {
                title.closeUnheard = true
                Qt.callLater(title.tellBar)
            }
        }
    }
    function tellBar() {
        // A press on the title closed it: its release tells the bar.
        if (!title.closeUnheard || title.pressed || !title.menu || title.menu.visible || !title.highlighted)
            return
        title.closeUnheard = false
        // The bar gives its title the focus; it goes back where the menu left it.
        const focused = Window.activeFocusItem
        title.triggered()
        if (focused && focused !== title)
            focused.forceActiveFocus()
    }
}
