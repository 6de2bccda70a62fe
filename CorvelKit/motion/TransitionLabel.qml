import QtQuick
import QtQuick.Controls
import CorvelKit

// A label whose text is its identity: a new text comes in with `kind` (blur-rise) while
// the old one leaves as that kind leaves (a fade), over each other; under Reduce Motion
// both at once. `currentName` names the label that shows the current text.
Item {
    id: root

    property string text
    property font font
    property int horizontalAlignment: Text.AlignHCenter
    property real textOpacity: 1
    property int kind: TransitionEffect.BlurRise
    property motionAnimation animation: Motion.standard
    property string currentName

    property int current: 0
    property string first
    property string second
    property bool ready: false

    // The current text's own size: not the slots', which take the label's width, so a
    // layout that sizes the label from this would follow itself.
    implicitWidth: (current === 0 ? firstLabel : secondLabel).implicitWidth
    implicitHeight: (current === 0 ? firstLabel : secondLabel).implicitHeight

    Component.onCompleted: {
        first = text
        ready = true
    }
    onTextChanged: {
        if (!ready)
            return
        if (current === 0) {
            second = text
            current = 1
        } else {
            first = text
            current = 0
        }
    }

    ReducibleTransition {
        id: one
        width: root.width
        height: firstLabel.implicitHeight
        kind: root.kind
        animation: root.animation
        shown: root.current === 0
        Label {
            id: firstLabel
            objectName: root.current === 0 ? root.currentName : ""
            width: root.width
            text: root.first
            font: root.font
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: root.horizontalAlignment
            opacity: root.textOpacity
        }
    }
    ReducibleTransition {
        id: two
        width: root.width
        height: secondLabel.implicitHeight
        kind: root.kind
        animation: root.animation
        shown: root.current === 1
        Label {
            id: secondLabel
            objectName: root.current === 1 ? root.currentName : ""
            width: root.width
            text: root.second
            font: root.font
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: root.horizontalAlignment
            opacity: root.textOpacity
        }
    }
}
