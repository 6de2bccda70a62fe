import QtQuick
import CorvelKit

// A text that reveals itself slice by slice when it is shown and fades out quickly
// when it is hidden. Without `animated` a change is drawn at once.
Item {
    id: root

    property string text
    property font font
    property color color: palette.windowText
    property int horizontalAlignment: Text.AlignLeft
    // Lines wrap at this width; 0 keeps each paragraph on one line.
    property real wrapWidth: 0
    property real duration: 0.8
    property bool shown: true
    property bool animated: true
    property bool reduceMotion: ViewEnvironment.reduceMotion
    readonly property alias elapsed: renderer.elapsed

    implicitWidth: renderer.implicitWidth
    implicitHeight: renderer.implicitHeight
    visible: shown || opacity > 0

    function play(phase) {
        const motion = TextRevealPhase.animation(phase, duration, !animated)
        reveal.stop()
        fade.stop()
        if (phase === TextRevealPhase.DidDisappear) {
            renderer.elapsed = duration
            fade.motion = motion
            fade.to = 0
            if (motion.animates)
                fade.start()
            else
                root.opacity = 0
            return
        }
        // Insertion starts from the will-appear phase and animates to the identity.
        root.opacity = 1
        renderer.elapsed = motion.animates ? TextRevealPhase.elapsed(TextRevealPhase.WillAppear, duration)
                                           : duration
        reveal.motion = motion
        reveal.to = TextRevealPhase.elapsed(TextRevealPhase.Identity, duration)
        if (motion.animates)
            reveal.start()
    }

    onShownChanged: play(shown ? TextRevealPhase.Identity : TextRevealPhase.DidDisappear)
    Component.onCompleted: if (shown) play(TextRevealPhase.Identity); else opacity = 0

    TextRevealRenderer {
        id: renderer
        width: root.width
        height: root.height
        text: root.text
        font: root.font
        color: root.color
        horizontalAlignment: root.horizontalAlignment
        wrapWidth: root.wrapWidth
        duration: root.duration
        reduceMotion: root.reduceMotion
    }

    MotionPropertyAnimation { id: reveal; target: renderer; property: "elapsed" }
    MotionPropertyAnimation { id: fade; target: root; property: "opacity" }
}
