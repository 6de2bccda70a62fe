import QtQuick

// A fraction from 0 to 1 as a ring filling clockwise from the top.
Canvas {
    id: circle
    property real value: 0
    onValueChanged: requestPaint()
    onPaint: {
        const context = getContext("2d")
        context.reset()
        const r = Math.min(width, height) / 2 - 1.5
        context.lineWidth = 3
        context.strokeStyle = Qt.rgba(1, 1, 1, 0.35)
        context.beginPath()
        context.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
        context.stroke()
        context.strokeStyle = "white"
        context.beginPath()
        context.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(1, value)))
        context.stroke()
    }
}
