import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One grouped section of a settings form: an optional header over a rounded group of
// rows, with hairlines between the rows that are shown.
ColumnLayout {
    id: section

    property string header
    default property alias rows: group.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        visible: section.header.length > 0
        text: section.header
        textFormat: Text.PlainText
        font.weight: Font.DemiBold
        leftPadding: 4
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: group.implicitHeight + 4
        radius: 8
        color: Qt.alpha(palette.windowText, 0.045)
        border.color: Qt.alpha(palette.windowText, 0.09)
        border.width: 1

        ColumnLayout {
            id: group
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 2
            spacing: 0
        }
    }
}
