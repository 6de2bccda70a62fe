import QtQuick
import QtQuick.Templates as T
import CorvelKit
import Pelmora

// A text link of the panel's footer: a soft rounded background while the pointer is
// over it or while it is pressed.
T.AbstractButton {
    id: control

    property color textColor: palette.windowText

    hoverEnabled: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font.pixelSize: 13

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.textColor
        verticalAlignment: Text.AlignVCenter
    }

    // Keyboard focus: a ring just outside the button. Return and Enter press it as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: 9
        color: "transparent"
        border.width: 2
        border.color: control.palette.highlight
        visible: control.visualFocus
        z: 1
    }

    background: Rectangle {
        radius: 6
        color: Qt.alpha(control.textColor, 0.1)
        opacity: control.hovered || control.pressed ? 1 : 0

        Behavior on opacity {
            enabled: !control.pressed
            MotionPropertyAnimation { motion: Motion.ease }
        }
    }
}
