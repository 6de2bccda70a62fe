import QtQuick
import QtQuick.Templates as T
import CorvelKit

// A compact secondary text button, 24 px high: its rounded background shows at 0.55
// while the pointer is over it and in full while pressed, fading with Motion.ease on
// hover.
T.AbstractButton {
    id: control

    property alias dark: style.dark
    readonly property alias style: style

    hoverEnabled: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: style.height
    leftPadding: style.horizontalPadding
    rightPadding: style.horizontalPadding
    topPadding: 0
    bottomPadding: 0

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: style.foreground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitHeight: style.height
        radius: style.cornerRadius
        color: style.fill
        opacity: style.backgroundOpacity

        Behavior on opacity {
            enabled: style.animated
            MotionPropertyAnimation { motion: style.animation }
        }
    }

    // Keyboard focus: a ring just outside the button. Return and Enter press it as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: style.cornerRadius + 3
        color: "transparent"
        border.width: 2
        border.color: control.palette.highlight
        visible: control.visualFocus
        z: 1
    }

    HoverButtonStyle {
        id: style
        pressed: control.pressed
        hovered: control.hovered
        dark: ViewEnvironment.dark
    }
}
