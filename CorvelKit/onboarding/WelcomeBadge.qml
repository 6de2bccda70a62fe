import QtQuick
import CorvelKit

// A step's badge: a numbered ring still to come, a filled numbered circle when
// current, a check mark on green when done ("N.circle", "N.circle.fill",
// "checkmark.circle.fill").
Item {
    id: root

    property string symbol
    property color color
    property string label

    readonly property bool done: symbol === "checkmark.circle.fill"
    readonly property bool filled: symbol.endsWith(".fill")
    readonly property string number: done ? "" : symbol.split(".")[0]

    implicitWidth: 28
    implicitHeight: 24
    Accessible.role: Accessible.Graphic
    Accessible.name: label

    Rectangle {
        id: disc
        anchors.centerIn: parent
        width: 22
        height: 22
        radius: 11
        color: root.filled ? root.color : "transparent"
        border.width: root.filled ? 0 : 1.5
        border.color: root.color
        // With the view's spring for a change of the done steps; at once under Reduce Motion.
        Behavior on color {
            enabled: !ViewEnvironment.reduceMotion
            ColorAnimation { duration: Motion.standard.milliseconds; easing: Motion.standard.easing }
        }

        Text {
            visible: !root.done
            anchors.centerIn: parent
            text: root.number
            color: root.filled ? "white" : root.color
            font.pixelSize: root.number.length > 1 ? 10 : 12
            font.weight: Font.DemiBold
        }
        Canvas {
            visible: root.done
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
