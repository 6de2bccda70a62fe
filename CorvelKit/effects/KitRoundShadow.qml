import QtQuick

// The soft shadow of a rounded rectangle, worked out in a shader rather than blurred from
// a copy: set this item's geometry to the shape's box. The shadow is the box with corners
// of `radius`, blurred by a Gaussian of deviation `deviation`, in `color`; it draws past
// this item's edges as far as the blur reaches.
Item {
    id: root

    property real radius: 0
    property real deviation: 8
    property color color: Qt.rgba(0, 0, 0, 0.2)

    readonly property real reach: Math.ceil(3 * deviation)

    ShaderEffect {
        x: -root.reach
        y: -root.reach
        width: root.width + 2 * root.reach
        height: root.height + 2 * root.reach

        property color color: root.color
        property vector4d box: Qt.vector4d(root.reach, root.reach, root.width, root.height)
        property size itemSize: Qt.size(width, height)
        property real radius: root.radius
        property real sigma: root.deviation
        fragmentShader: Qt.resolvedUrl("shaders/roundshadow.frag.qsb")
    }
}
