import QtQuick
import QtQuick.Templates as T
import CorvelKit

// A button whose label presses in: while pressed it shrinks to `pressedScale` (0.96),
// or, under Reduce Motion, keeps its size and dims to 0.7. Press changes animate with
// Motion.press. Give it a contentItem (and a background if it wants one).
T.AbstractButton {
    id: control

    property alias pressedScale: style.scale
    property alias reduceMotion: style.reduceMotion
    readonly property alias style: style

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 0

    scale: style.labelScale
    opacity: style.labelOpacity

    Behavior on scale {
        MotionPropertyAnimation { motion: style.animation }
    }
    Behavior on opacity {
        MotionPropertyAnimation { motion: style.animation }
    }

    // Keyboard focus: a ring just outside the button. Return and Enter press it as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: 8
        color: "transparent"
        border.width: 2
        border.color: control.palette.highlight
        visible: control.visualFocus
        z: 1
    }

    PressButtonStyle {
        id: style
        pressed: control.pressed
        reduceMotion: ViewEnvironment.reduceMotion
    }
}
