import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelmora

// What the window shows from the shop's state: a spinner while it loads, a way to try
// again when it can't be reached, the packs once it is ready.
Item {
    id: content

    ContentViewModel {
        id: model
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: visible
        visible: model.page === ContentViewModel.Loading
    }

    ContentUnavailable {
        anchors.centerIn: parent
        visible: model.page === ContentViewModel.Failed
        label: qsTr("Can't reach the shop")
        description: qsTr("Check your connection and try again.")
        actionText: qsTr("Try Again")
        onActivated: model.tryAgain()
    }

    Label {
        anchors.centerIn: parent
        visible: model.page === ContentViewModel.Ready
        text: qsTr("Packs")
        font.pixelSize: 22
    }
}
