import QtQuick
import CorvelKit

// Shows its content while `shown` and plays `kind` as it enters and leaves, animated
// with `animation`; under Reduce Motion every kind is a plain fade, and the caller's
// animation (a motion of the kit, which Reduce Motion turns off) gives way to
// `reducedAnimation`: by default none, so the content comes and goes at once. The
// content is hidden once it has left.
Item {
    id: root

    property bool shown: true
    property int kind: TransitionEffect.Materialize
    property int edge: TransitionEffect.Bottom
    property motionAnimation animation: Motion.standard
    property motionAnimation reducedAnimation: Motion.none
    property alias reduceMotion: effect.reduceMotion
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    visible: shown || effect.progress > 0

    TransitionEffect {
        id: effect
        kind: root.kind
        edge: root.edge
        removing: !root.shown
        reduceMotion: ViewEnvironment.reduceMotion
        mirrored: root.LayoutMirroring.enabled
        size: Qt.size(root.width, root.height)
        progress: root.shown ? 1 : 0

        Behavior on progress {
            enabled: (effect.reduceMotion ? root.reducedAnimation : root.animation).animates
            MotionPropertyAnimation { motion: effect.reduceMotion ? root.reducedAnimation : root.animation }
        }
    }

    Item {
        id: holder
        anchors.fill: parent
        opacity: effect.opacity
        scale: effect.scale
        transform: Translate {
            x: effect.offsetX
            y: effect.offsetY
        }
        // The blur is a shader, which the software renderer cannot run: there the content
        // comes without it rather than not at all.
        layer.enabled: effect.blur > 0.05 && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: KitBlur { amount: effect.blur }
    }
}
