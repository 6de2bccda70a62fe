import QtQuick
import CorvelKit

// A step's badge: a numbered ring still to come, a filled numbered circle when
// current, a check mark on green when done ("N.circle", "N.circle.fill",
// "checkmark.circle.fill"). A new symbol replaces the old one, the old shrinking away as
// the new grows in, and the colour follows, both with `motion`; with no motion (Reduce
// Motion, or a change that is not one of the done steps) the new badge is there at once.
Item {
    id: root

    property string symbol
    property color color
    property string label
    property motionAnimation motion: Motion.none

    // Which face shows the current symbol.
    property int current: 0
    property string first
    property string second
    property bool ready: false

    implicitWidth: 28
    implicitHeight: 24
    Accessible.role: Accessible.Graphic
    Accessible.name: label

    Component.onCompleted: {
        first = symbol
        ready = true
    }
    onSymbolChanged: {
        if (!ready)
            return
        if (current === 0) {
            second = symbol
            current = 1
        } else {
            first = symbol
            current = 0
        }
    }

    Face {
        symbol: root.first
        shown: root.current === 0
    }
    Face {
        symbol: root.second
        shown: root.current === 1
    }

    component Face: Rectangle {
        id: face
        property string symbol
        property bool shown
        readonly property bool done: symbol === "checkmark.circle.fill"
        readonly property bool filled: symbol.endsWith(".fill")
        readonly property string number: done ? "" : symbol.split(".")[0]

        objectName: shown ? "badgeFace" : ""
        anchors.centerIn: parent
        width: 22
        height: 22
        radius: 11
        color: filled ? root.color : "transparent"
        border.width: filled ? 0 : 1.5
        border.color: root.color
        opacity: shown ? 1 : 0
        scale: shown ? 1 : 0.5
        visible: opacity > 0
        Behavior on opacity {
            enabled: root.motion.animates
            MotionPropertyAnimation { motion: root.motion }
        }
        Behavior on scale {
            enabled: root.motion.animates
            MotionPropertyAnimation { motion: root.motion }
        }
        Behavior on color {
            enabled: root.motion.animates
            ColorAnimation { duration: root.motion.milliseconds; easing: root.motion.easing }
        }

        Text {
            visible: !face.done
            anchors.centerIn: parent
            text: face.number
            color: face.filled ? "white" : root.color
            font.pixelSize: face.number.length > 1 ? 10 : 12
            font.weight: Font.DemiBold
        }
        Canvas {
            visible: face.done
            anchors.centerIn: parent
            width: 12
            height: 12
            onPaint: {
                const context = getContext("2d")
                context.reset()
                context.strokeStyle = "white"
                context.lineWidth = 2
                context.lineCap = "round"
                context.lineJoin = "round"
                context.beginPath()
                context.moveTo(1.5, 6.5)
                context.lineTo(4.8, 9.8)
                context.lineTo(10.5, 2.5)
                context.stroke()
            }
        }
    }
}
