import QtQuick

// A round light over a rounded rectangle that fills this item: `inner` at `centre` (in
// this item's points), fading to `outer` at `reach` points from it, clipped to corners of
// `radius`.
ShaderEffect {
    property color inner: Qt.rgba(1, 1, 1, 0.45)
    property color outer: Qt.rgba(1, 1, 1, 0)
    property point centre: Qt.point(width / 2, height / 2)
    property real reach: Math.max(width, height) / 2
    property real radius: 0
    readonly property size itemSize: Qt.size(width, height)

    fragmentShader: Qt.resolvedUrl("shaders/highlight.frag.qsb")
}
