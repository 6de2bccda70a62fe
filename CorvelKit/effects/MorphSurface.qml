import QtQuick
import CorvelKit

// A rounded surface for short-lived content such as a banner. Set `identity` to show
// `content` (built by a Loader whose `identity` property the content may read), change
// it to replace the content, clear it (null) to hide the surface. The surface grows out
// of `seed`, keeps the old size while new content is measured, then morphs to it, and
// shrinks back to the seed as it fades out. With `anchor` (alignment flags) it sits at
// that edge of the space it is given; without, centred.
Item {
    id: surface

    property alias identity: surfaceModel.identity
    property alias cornerRadius: surfaceModel.cornerRadius
    property alias fill: surfaceModel.fill
    property alias timing: surfaceModel.timing
    property alias seed: surfaceModel.seed
    property alias seedIsSolid: surfaceModel.seedIsSolid
    property alias reduceMotion: surfaceModel.reduceMotion
    property alias dark: surfaceModel.dark
    property int anchor: 0
    property Component content
    readonly property alias model: surfaceModel

    implicitWidth: surfaceModel.shapeSize.width
    implicitHeight: surfaceModel.shapeSize.height

    MorphSurfaceModel {
        id: surfaceModel
        reduceMotion: ViewEnvironment.reduceMotion
        dark: ViewEnvironment.dark
    }

    // Where the shape is now, as the animations carry it.
    Item {
        id: shape
        objectName: "morphShape"

        width: surfaceModel.shapeSize.width
        height: surfaceModel.shapeSize.height
        x: surfaceModel.place(Qt.size(surface.width, surface.height), Qt.size(width, height), surface.anchor).x
        y: surfaceModel.place(Qt.size(surface.width, surface.height), Qt.size(width, height), surface.anchor).y
        property real radius: surfaceModel.surfaceRadius

        Behavior on width {
            enabled: surfaceModel.sizeAnimation.animates
            MotionPropertyAnimation { motion: surfaceModel.sizeAnimation }
        }
        Behavior on height {
            enabled: surfaceModel.sizeAnimation.animates
            MotionPropertyAnimation { motion: surfaceModel.sizeAnimation }
        }
        Behavior on radius {
            enabled: surfaceModel.sizeAnimation.animates
            MotionPropertyAnimation { motion: surfaceModel.sizeAnimation }
        }
    }

    // The glass stand-in: a translucent pane with a light edge. It never takes pointer
    // events and is not read out.
    Item {
        id: glassLayer

        x: shape.x + (shape.width - glass.width) / 2
        y: shape.y + (shape.height - glass.height) / 2
        width: glass.width
        height: glass.height
        opacity: surfaceModel.hasGlass ? 1 : 0
        visible: opacity > 0
        Accessible.ignored: true

        Behavior on opacity {
            enabled: surfaceModel.morphAnimation.animates
            MotionPropertyAnimation { motion: surfaceModel.morphAnimation }
        }

        Rectangle {
            id: glass

            width: surfaceModel.glassSize.width
            height: surfaceModel.glassSize.height
            radius: surfaceModel.glassRadius
            color: surfaceModel.glassColor
            border.color: surfaceModel.glassEdgeColor
            border.width: 1
            opacity: surfaceModel.glassOpacity

            Behavior on width {
                enabled: surfaceModel.sizeAnimation.animates
                MotionPropertyAnimation { motion: surfaceModel.sizeAnimation }
            }
            Behavior on height {
                enabled: surfaceModel.sizeAnimation.animates
                MotionPropertyAnimation { motion: surfaceModel.sizeAnimation }
            }
            Behavior on radius {
                enabled: surfaceModel.sizeAnimation.animates
                MotionPropertyAnimation { motion: surfaceModel.sizeAnimation }
            }
            Behavior on opacity {
                enabled: surfaceModel.fadeAnimation.animates
                MotionPropertyAnimation { motion: surfaceModel.fadeAnimation }
            }
        }
    }

    // The content layer: black background, content, clipped to the shape.
    Item {
        id: contentLayer
        objectName: "morphContent"

        x: shape.x
        y: shape.y
        width: shape.width
        height: shape.height
        enabled: surfaceModel.isShown
        Accessible.ignored: !surfaceModel.isShown

        Rectangle {
            id: background
            anchors.fill: parent
            radius: shape.radius
            color: "black"
            opacity: surfaceModel.backgroundOpacity

            Behavior on opacity {
                enabled: surfaceModel.fadeAnimation.animates
                MotionPropertyAnimation { motion: surfaceModel.fadeAnimation }
            }
        }

        Item {
            anchors.fill: parent

            Repeater {
                id: slots
                model: surface.model.contents

                delegate: MorphContentSlot {
                    surfaceModel: surface.model
                    content: surface.content
                }
            }
        }

        Rectangle {
            id: clipShape
            anchors.fill: parent
            radius: shape.radius
            visible: false
        }

        // The mask is a shader, which Qt Quick's software renderer cannot run: there it
        // would draw nothing at all, so the content is clipped to the surface's box instead.
        readonly property bool masks: GraphicsInfo.api !== GraphicsInfo.Software
        // Only while there is something to draw: the layer's passes and its mask cost every
        // frame (the first one too, with their shaders to build) even when nothing shows.
        layer.enabled: masks && (background.opacity > 0 || slots.count > 0)
        clip: !masks
        layer.effect: KitOpacityMask {
            maskSource: clipShape
        }
    }
}
