import QtQuick

// A fraction from 0 to 1 as a ring filling clockwise from the top.
Canvas {
    id: circle
    property real value: 0
    property color tint: "white"
    property color track: Qt.rgba(1, 1, 1, 0.35)
    property real lineWidth: 3
    onValueChanged: requestPaint()
    onTintChanged: requestPaint()
    onTrackChanged: requestPaint()
    onPaint: {
        const context = getContext("2d")
        context.reset()
        const r = Math.min(width, height) / 2 - lineWidth / 2
        context.lineWidth = lineWidth
        context.strokeStyle = track
        context.beginPath()
        context.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
        context.stroke()
        context.strokeStyle = tint
        context.beginPath()
        context.arc(width / 2, height / 2, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.max(0, Math.min(1, value)))
        context.stroke()
    }
}
