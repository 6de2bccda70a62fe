import QtQuick
import CorvelKit

// A property animation that plays one of the kit's animations (a Motion preset or any
// motionAnimation): its duration and easing, springs included.
PropertyAnimation {
    property motionAnimation motion: Motion.standard

    duration: motion.milliseconds
    easing: motion.easing
}
