import QtQuick
import CorvelKit

// A horizontal shake for `transform:`. Each change of `trigger` by k swings the item
// 2|k| times by 7 px within 0.45 s, coming to rest where it started; under Reduce Motion
// it stays still.
Translate {
    id: shake

    property int trigger: 0
    property bool reduceMotion: ViewEnvironment.reduceMotion
    property real travel: shake.modifier.travel

    readonly property ShakeModifier modifier: ShakeModifier {
        trigger: shake.trigger
        reduceMotion: shake.reduceMotion
    }

    x: Motion.shakeOffset(travel)

    Behavior on travel {
        enabled: shake.modifier.animated
        NumberAnimation {
            duration: Motion.shakeMilliseconds
            easing.type: Easing.Linear
        }
    }
}
