import QtQuick
import QtQuick.Controls
import CorvelKit
import Pelmora

// The panel's round glass button with one symbol. It tells through `hovering` whether
// the pointer is over it, and only while it is enabled.
Item {
    id: control

    property string title
    property string systemImage
    property color tint: "white"
    property string detail
    property string help: title
    signal hovering(bool inside)
    signal clicked()

    implicitWidth: 30
    implicitHeight: 30
    opacity: enabled ? 1 : 0.45

    PressButton {
        id: button
        anchors.fill: parent
        enabled: control.enabled
        onClicked: control.clicked()

        Accessible.role: Accessible.Button
        Accessible.name: control.title
        Accessible.description: control.detail

        contentItem: Item {
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: Qt.rgba(1, 1, 1, button.hovered ? 0.3 : 0.22)
                border.color: Qt.rgba(1, 1, 1, 0.35)
                border.width: 1
            }
            SymbolReplace {
                anchors.centerIn: parent
                width: 13
                height: 13
                name: control.systemImage
                color: control.tint
            }
        }
    }

    HoverHandler {
        id: hover
        onHoveredChanged: control.hovering(hovered && control.enabled)
    }

    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: control.help
}
