import QtQuick
import CorvelKit

// A small spinner that steps: twelve spokes, the lit one moving on a place every twelfth of a
// second, the ones behind it fading. It changes twelve times a second, so a window that only
// waits draws twelve frames a second, not one per refresh (or as many as a renderer without
// vsync can swap, as a continuously rotating indicator makes it).
Item {
    id: root

    property bool running: true
    property color color: palette.windowText
    readonly property int spokes: 12
    property int step: 0

    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.Indicator

    Timer {
        objectName: "spinnerStep"
        interval: Math.round(1000 / root.spokes)
        repeat: true
        running: root.running && root.visible
        onTriggered: root.step = (root.step + 1) % root.spokes
    }

    // One node of plain triangles where shaders run: the first frame of a window with a
    // spinner then builds no shader of its own for it.
    SpinnerSpokes {
        anchors.fill: parent
        visible: GraphicsInfo.api !== GraphicsInfo.Software
        spokes: root.spokes
        step: root.step
        running: root.running
        color: root.color
    }

    // Qt Quick's software renderer draws no custom geometry: there, a rectangle a spoke.
    Repeater {
        model: GraphicsInfo.api === GraphicsInfo.Software ? root.spokes : 0
        delegate: Rectangle {
            required property int index
            // How many places behind the lit spoke this one is.
            readonly property int behind: (root.step - index + root.spokes) % root.spokes

            x: (root.width - width) / 2
            width: Math.max(1.5, root.width * 0.1)
            height: root.height * 0.28
            radius: width / 2
            color: root.color
            opacity: root.running ? 1 - behind * 0.065 : 0.3
            antialiasing: true
            transform: Rotation {
                origin.x: width / 2
                origin.y: root.height / 2
                angle: index * 360 / root.spokes
            }
        }
    }
}
