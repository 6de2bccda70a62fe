import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// What the window shows from the shop's state: a spinner while it loads, a way to try
// again when it can't be reached, the packs once it is ready, and a pack's page when
// one is open.
Item {
    id: content
    property alias model: model
    property string query
    readonly property string pageTitle: packPage.item ? packPage.item.title : ""

    ContentViewModel {
        id: model
    }

    // Steps rather than spins, so the window draws a few frames a second while it waits.
    // The loading and failed views are the root's: an open pack's page stands over them.
    StepSpinner {
        anchors.centerIn: parent
        width: 32
        height: 32
        running: visible
        visible: model.page === ContentViewModel.Loading && model.path.length === 0
    }

    ContentUnavailable {
        anchors.centerIn: parent
        visible: model.page === ContentViewModel.Failed && model.path.length === 0
        label: qsTr("Can't reach the shop")
        systemImage: "wifi.exclamationmark"
        description: qsTr("Check your connection and try again.")
        actionText: qsTr("Try Again")
        onActivated: model.tryAgain()
    }

    PacksView {
        anchors.fill: parent
        visible: model.page === ContentViewModel.Ready && model.path.length === 0
        query: content.query
        onOpen: slug => model.open(slug)
    }

    // A pack's page exists only while one is open: the packs page alone builds nothing
    // of it, and going back lets its pictures go. It follows the path alone, so a reload
    // of the shop, whatever state it passes through, keeps the page the user is on.
    Loader {
        id: packPage
        anchors.fill: parent
        active: model.path.length > 0
        sourceComponent: PackPage {
            objectName: "packPage"
            slug: model.path.length > 0 ? model.path[0] : ""
            onBack: model.goBack()
            onSwitchTo: slug => model.open(slug)
        }
    }

    SignInSheet {}
}
