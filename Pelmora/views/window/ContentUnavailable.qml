import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A centred message for a view that has nothing to show, with an optional action.
ColumnLayout {
    id: view
    property string label
    property string description
    property string actionText
    signal activated()
    spacing: 8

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
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        visible: view.actionText.length > 0
        text: view.actionText
        onClicked: view.activated()
    }
}
