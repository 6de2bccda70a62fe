import QtQuick

// The kit's blur, as a layer effect or over any texture `source`: `amount` is the blur
// the kit's transitions ask for, in points, drawn as a Gaussian of a deviation of 0.35 ×
// `amount` (set `deviation` to ask for one directly); it reaches past the source's edges
// into transparency. With a
// `shadowColor` it draws that colour through the blurred shape instead (a soft shadow).
// Three passes of shaders baked at build time: the source padded and, for the wider
// blurs, shrunk; then a fixed row of taps across and one down, spaced for the deviation,
// so an animated amount builds nothing new as it changes.
Item {
    id: root

    property var source
    property real amount: 0
    property color shadowColor: "transparent"

    property real deviation: 0.35 * amount
    readonly property int pad: Math.ceil(3 * Math.max(0, deviation))
    readonly property int factor: deviation <= 4 ? 1 : deviation <= 8 ? 2 : 4
    readonly property size area: Qt.size(width + 2 * pad, height + 2 * pad)
    readonly property size texture: Qt.size(Math.max(1, Math.ceil(area.width / factor)),
                                            Math.max(1, Math.ceil(area.height / factor)))
    readonly property real deviationInTexels: Math.max(0, deviation) / factor
    readonly property real step: Math.max(1, deviationInTexels / 2)

    ShaderEffect {
        id: padded
        x: -root.pad
        y: -root.pad
        width: root.area.width
        height: root.area.height
        visible: false
        layer.enabled: true
        layer.smooth: true
        layer.textureSize: root.texture

        property var source: root.source
        property vector4d area: Qt.vector4d(-root.pad / Math.max(1, root.width), -root.pad / Math.max(1, root.height),
                                            root.area.width / Math.max(1, root.width),
                                            root.area.height / Math.max(1, root.height))
        // Four bilinear taps average a factor × factor block into one texel.
        property point tap: root.factor > 1 ? Qt.point(root.factor / 4 / Math.max(1, root.width),
                                                       root.factor / 4 / Math.max(1, root.height))
                                            : Qt.point(0, 0)
        fragmentShader: Qt.resolvedUrl("shaders/downsample.frag.qsb")
    }

    ShaderEffect {
        id: across
        anchors.fill: padded
        visible: false
        layer.enabled: true
        layer.smooth: true
        layer.textureSize: root.texture

        property var source: padded
        property point delta: Qt.point(root.step / root.texture.width, 0)
        property real spread: root.deviationInTexels / root.step
        property real colorize: 0
        property color tint: "transparent"
        fragmentShader: Qt.resolvedUrl("shaders/blur.frag.qsb")
    }

    ShaderEffect {
        objectName: "kitBlurOutput"
        anchors.fill: padded

        property var source: across
        property point delta: Qt.point(0, root.step / root.texture.height)
        property real spread: root.deviationInTexels / root.step
        property real colorize: root.shadowColor.a > 0 ? 1 : 0
        property color tint: root.shadowColor
        fragmentShader: Qt.resolvedUrl("shaders/blur.frag.qsb")
    }
}
