import QtQuick
import CorvelKit

// Animates changes of the property it is put on with `animation`, and not at all under
// Reduce Motion: the change then takes effect at once.
Behavior {
    id: behavior

    property motionAnimation animation: Motion.standard
    property bool reduceMotion: ViewEnvironment.reduceMotion

    enabled: !reduceMotion && animation.animates

    MotionPropertyAnimation {
        motion: behavior.animation
    }
}
