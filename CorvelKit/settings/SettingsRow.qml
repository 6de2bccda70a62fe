import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row of a settings section: a title, an optional description in smaller secondary
// text under it, and trailing controls (the row's children). `first` hides the hairline
// above it.
Item {
    id: row

    property string title
    property string description
    property bool first: false
    default property alias trailing: controls.data
    readonly property alias titleLabel: titleLabel

    Layout.fillWidth: true
    implicitHeight: Math.max(texts.implicitHeight, controls.implicitHeight) + 20

    Rectangle {
        visible: !row.first
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        height: 1
        color: Qt.alpha(palette.windowText, 0.09)
    }
    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.right: controls.left
        anchors.leftMargin: 12
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Label {
            id: titleLabel
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: row.enabled ? 1 : 0.5
        }
        Label {
            Layout.fillWidth: true
            visible: row.description.length > 0
            text: row.description
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: titleLabel.font.pixelSize - 1
            opacity: row.enabled ? 0.62 : 0.35
        }
    }
    RowLayout {
        id: controls
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
