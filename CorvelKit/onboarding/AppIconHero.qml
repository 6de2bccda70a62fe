import QtQuick
import CorvelKit

// The large icon at the top of the kit's greeting screens: it tilts toward the pointer,
// floats slowly, bounces when `celebration` changes and animates tint changes.
Item {
    id: root

    // HeroIcon's kind: 0 image (iconSource), 1 symbol (symbolName), 2 the application's icon.
    property int iconKind: 2
    property string symbolName
    property url iconSource
    property color tint: "#0a84ff"
    property real tilt: 3
    property real depth: 2
    property int celebration: 0
    property real size: 96

    // −1…1 on each axis; (0, 0) is the centre and no pointer.
    property point pointer: Qt.point(0, 0)
    property bool floats: false
    readonly property bool reduceMotion: ViewEnvironment.reduceMotion
    readonly property point effective: HeroGeometry.effectivePointer(Qt.point(pointerX, pointerY), tilt, depth,
                                                                      reduceMotion)
    property real pointerX: pointer.x
    property real pointerY: pointer.y
    property real bounceTime: HeroGeometry.bounceMilliseconds() / 1000

    implicitWidth: HeroGeometry.frameSize(size).width
    implicitHeight: HeroGeometry.frameSize(size).height
    Accessible.ignored: true

    MotionBehavior on pointerX { motion: Motion.gentle }
    MotionBehavior on pointerY { motion: Motion.gentle }
    MotionBehavior on tint { motion: Motion.standard }

    Component.onCompleted: floats = true

    onCelebrationChanged: {
        bounce.stop()
        bounceTime = 0
        bounce.start()
    }
    NumberAnimation {
        id: bounce
        target: root
        property: "bounceTime"
        from: 0
        to: HeroGeometry.bounceMilliseconds() / 1000
        duration: HeroGeometry.bounceMilliseconds()
    }

    property real floatY: HeroGeometry.floatOffset(false, reduceMotion)
    // One drift up and back as it arrives, and again while the pointer is over it; in
    // between it rests where Reduce Motion keeps it, so a still window draws no frame.
    readonly property bool drifts: floats && !reduceMotion && visible
    onDriftsChanged: {
        if (drifts) {
            drift.restart()
        } else {
            drift.stop()
            floatY = HeroGeometry.floatOffset(false, reduceMotion)
        }
    }
    SequentialAnimation {
        id: drift
        onFinished: if (hover.hovered && root.drifts) restart()
        NumberAnimation { target: root; property: "floatY"; to: -3; duration: 2600; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "floatY"; to: 3; duration: 2600; easing.type: Easing.InOutQuad }
    }

    HoverHandler {
        id: hover
        onPointChanged: {
            if (hovered)
                root.pointer = HeroGeometry.normalisedPointer(point.position.x, point.position.y, root.size)
        }
        onHoveredChanged: {
            if (!hovered)
                root.pointer = Qt.point(0, 0)
            else if (root.drifts && !drift.running)
                drift.start()
        }
    }

    Item {
        id: square
        width: root.size
        height: root.size
        anchors.centerIn: parent
        anchors.verticalCenterOffset: root.floatY
        scale: HeroGeometry.bounceScale(root.bounceTime, root.reduceMotion)
        transform: [
            Rotation {
                origin.x: square.width / 2
                origin.y: square.height / 2
                axis { x: 0; y: 1; z: 0 }
                angle: HeroGeometry.yaw(root.effective, root.tilt)
            },
            Rotation {
                origin.x: square.width / 2
                origin.y: square.height / 2
                axis { x: 1; y: 0; z: 0 }
                angle: HeroGeometry.pitch(root.effective, root.tilt)
            }
        ]

        // A ready image or the application's icon, 1.22 × size, overflowing the square.
        Image {
            visible: root.iconKind === 0
            anchors.centerIn: parent
            width: HeroGeometry.imageSide(root.size)
            height: width
            source: root.iconKind === 0 ? root.iconSource : ""
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
            sourceSize: Qt.size(width * 2, height * 2)
        }
        ApplicationIcon {
            visible: root.iconKind === 2
            anchors.centerIn: parent
            width: HeroGeometry.imageSide(root.size)
            height: width
        }

        // The symbol on its tinted tile, made only for that kind: its shadows' layers would
        // be held for nothing by the other kinds.
        Loader {
            active: root.iconKind === 1
            anchors.fill: parent
            sourceComponent: symbolTile
        }
    }

    Component {
        id: symbolTile
        Item {
            KitRoundShadow {
                x: tile.x
                y: tile.y + 10
                width: tile.width
                height: tile.height
                radius: tile.radius
                deviation: 6
                color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.35)
            }
            Rectangle {
                id: tile
                anchors.fill: parent
                radius: HeroGeometry.tileRadius(root.size)
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(root.tint, 1.18) }
                    GradientStop { position: 1; color: root.tint }
                }
            }
            ShaderEffectSource {
                id: glyphShape
                sourceItem: glyph
                hideSource: false
                visible: false
            }
            KitBlur {
                x: glyph.x
                y: glyph.y + 2
                width: glyph.width
                height: glyph.height
                source: glyphShape
                deviation: 1.25
                shadowColor: Qt.rgba(0, 0, 0, 0.18)
            }
            KitSymbol {
                id: glyph
                name: root.symbolName
                color: "white"
                semibold: true
                width: HeroGeometry.symbolPointSize(root.size) * 1.2
                height: width
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: HeroGeometry.symbolSlide(root.effective, root.depth).x
                anchors.verticalCenterOffset: HeroGeometry.symbolSlide(root.effective, root.depth).y
            }
            KitHighlight {
                anchors.fill: parent
                centre: Qt.point(HeroGeometry.highlightCentre(root.effective).x * width,
                                 HeroGeometry.highlightCentre(root.effective).y * height)
                reach: HeroGeometry.highlightRadius(root.size)
                radius: tile.radius
                inner: Qt.rgba(1, 1, 1, 0.45)
                outer: Qt.rgba(1, 1, 1, 0)
            }
            Rectangle {
                anchors.fill: parent
                radius: tile.radius
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.3)
            }
        }
    }
}
