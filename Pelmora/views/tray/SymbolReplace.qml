import QtQuick
import CorvelKit
import Pelmora

// A panel symbol that, when its name changes, replaces itself: the old one shrinks and
// fades as the new one grows in, with `motion` (the kit's quick spring unless the caller
// animates with its own); at once under Reduce Motion.
Item {
    id: root

    property string name
    property color color: "white"
    property motionAnimation motion: Motion.quick
    // Which of the two shows the current name.
    property int current: 0
    property string first
    property string second
    property bool ready: false

    Component.onCompleted: {
        first = name
        ready = true
    }
    onNameChanged: {
        if (!ready)
            return
        if (current === 0) {
            second = name
            current = 1
        } else {
            first = name
            current = 0
        }
    }

    PanelSymbol {
        objectName: root.current === 0 ? "currentSymbol" : ""
        anchors.fill: parent
        name: root.first
        color: root.color
        opacity: root.current === 0 ? 1 : 0
        scale: root.current === 0 ? 1 : 0.5
        visible: opacity > 0
        MotionBehavior on opacity { motion: root.motion }
        MotionBehavior on scale { motion: root.motion }
    }
    PanelSymbol {
        objectName: root.current === 1 ? "currentSymbol" : ""
        anchors.fill: parent
        name: root.second
        color: root.color
        opacity: root.current === 1 ? 1 : 0
        scale: root.current === 1 ? 1 : 0.5
        visible: opacity > 0
        MotionBehavior on opacity { motion: root.motion }
        MotionBehavior on scale { motion: root.motion }
    }
}
