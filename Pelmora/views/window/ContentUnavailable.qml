import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// A centred message for a view that has nothing to show: its symbol, label and
// description, with an optional action.
ColumnLayout {
    id: view
    property string label
    property string systemImage
    property string description
    property string actionText
    signal activated()
    spacing: 8

    KitSymbol {
        objectName: "unavailableSymbol"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 44
        Layout.preferredHeight: 44
        Layout.bottomMargin: 4
        visible: view.systemImage.length > 0
        name: view.systemImage
        color: Qt.alpha(AppTheme.windowText, 0.45)
        Accessible.ignored: true
    }

    Label {
        Layout.alignment: Qt.AlignHCenter
        text: view.label
        textFormat: Text.PlainText
        font.pixelSize: 20
        font.bold: true
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        text: view.description
        textFormat: Text.PlainText
        opacity: 0.7
    }
    Button {
        objectName: "unavailableAction"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        visible: view.actionText.length > 0
        text: view.actionText
        onClicked: view.activated()
    }
}
