import QtQuick
import CorvelKit

// Animates changes of the property it is put on with `motion` (a Motion preset), and not
// at all under Reduce Motion: the change then takes effect at once.
Behavior {
    id: behavior

    property motionAnimation motion: Motion.standard
    property bool reduceMotion: ViewEnvironment.reduceMotion

    enabled: !reduceMotion && motion.animates

    MotionPropertyAnimation {
        motion: behavior.motion
    }
}
