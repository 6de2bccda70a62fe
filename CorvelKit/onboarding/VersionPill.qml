import QtQuick
import CorvelKit

// A version change in a capsule: the old version, then, a moment after it is shown, an
// arrow and the new one. Equal versions show just the one.
Rectangle {
    id: root

    property string from
    property string to
    // Spoken instead of the default label when not empty.
    property string accessibilityLabel
    property bool showsNew: false
    readonly property bool changes: VersionPillRules.showsArrow(from, to)

    SystemPalette { id: system }

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.07)
    Accessible.role: Accessible.StaticText
    Accessible.name: VersionPillRules.accessibilityLabel(from, to, accessibilityLabel)

    Timer {
        interval: VersionPillRules.arrivalMilliseconds()
        running: true
        onTriggered: root.showsNew = true
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        Text {
            text: root.changes ? root.from : root.to
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 12
            color: root.changes ? Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.55)
                                : system.windowText
            anchors.verticalCenter: parent.verticalCenter
        }
        ReducibleTransition {
            kind: TransitionEffect.BlurRise
            shown: root.changes && root.showsNew
            anchors.verticalCenter: parent.verticalCenter
            width: shown || visible ? 11 : 0
            height: 11
            KitSymbol {
                name: "arrow.right"
                semibold: true
                width: 11
                height: 11
                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.3)
            }
        }
        ReducibleTransition {
            kind: TransitionEffect.BlurRise
            shown: root.changes && root.showsNew
            anchors.verticalCenter: parent.verticalCenter
            width: shown || visible ? newText.implicitWidth : 0
            height: newText.implicitHeight
            Text {
                id: newText
                text: root.to
                textFormat: Text.PlainText
                font.family: "monospace"
                font.pixelSize: 12
                color: system.windowText
            }
        }
    }
    MotionBehavior on implicitWidth { motion: Motion.standard }
}
