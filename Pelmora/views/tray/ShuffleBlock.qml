import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The panel's shuffle section: state, what comes next, the switch (or Resume), and how
// often and from where. When the pause state flips, the symbol, the title, the status and
// the control change together with the standard spring; at once under Reduce Motion, and
// at once too for any other change (a new next-change time is no event).
ColumnLayout {
    id: block

    required property ShuffleBlockModel model
    property color primary: palette.windowText
    property color secondary: Qt.alpha(palette.windowText, 0.6)
    property color fill: Qt.alpha(palette.windowText, 0.08)
    property bool reduceMotion: ViewEnvironment.reduceMotion

    // What the block shows, taken from the model in one step, after the animation for
    // that step is chosen: the bindings below then all see the same animation.
    property bool shownPaused: false
    property string shownTitle
    property string shownStatus
    property string shownSymbol
    property motionAnimation pauseMotion: Motion.none

    function follow(animate) {
        const flips = block.model.paused !== block.shownPaused
        block.pauseMotion = animate && flips && !block.reduceMotion ? Motion.standard : Motion.none
        block.shownPaused = block.model.paused
        block.shownTitle = block.model.title
        block.shownStatus = block.model.status
        block.shownSymbol = block.model.symbol
    }
    Component.onCompleted: follow(false)
    Connections {
        target: block.model
        function onChanged() { block.follow(true) }
    }

    spacing: 10

    RowLayout {
        spacing: 10
        Layout.fillWidth: true

        Rectangle {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Layout.alignment: Qt.AlignVCenter
            radius: 8
            color: block.fill

            SymbolReplace {
                objectName: "shuffleSymbol"
                anchors.centerIn: parent
                width: 14
                height: 14
                name: block.shownSymbol
                motion: block.pauseMotion
                color: block.shownPaused ? block.secondary : block.primary
                Behavior on color {
                    enabled: block.pauseMotion.animates
                    ColorAnimation { duration: block.pauseMotion.milliseconds; easing: block.pauseMotion.easing }
                }
            }
        }

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Layout.preferredWidth: 1

            TransitionLabel {
                objectName: "shuffleTitle"
                currentName: "shuffleTitleText"
                Layout.fillWidth: true
                text: block.shownTitle
                kind: TransitionEffect.Opacity
                animation: block.pauseMotion
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            TransitionLabel {
                objectName: "shuffleStatus"
                currentName: "shuffleStatusText"
                Layout.fillWidth: true
                text: block.shownStatus
                kind: TransitionEffect.Opacity
                animation: block.pauseMotion
                horizontalAlignment: Text.AlignLeft
                font.pixelSize: 11
                textOpacity: 0.6
            }
        }

        // Resume and the switch share one place and cross-fade in it.
        Item {
            id: control
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: block.shownPaused ? resume.implicitWidth : toggle.implicitWidth
            implicitHeight: Math.max(resume.implicitHeight, toggle.implicitHeight)

            Button {
                id: resume
                objectName: "resumeButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                opacity: block.shownPaused ? 1 : 0
                visible: opacity > 0
                enabled: block.shownPaused
                text: qsTr("Resume")
                highlighted: true
                font.pixelSize: 11
                onClicked: block.model.resume()
                Behavior on opacity {
                    enabled: block.pauseMotion.animates
                    MotionPropertyAnimation { motion: block.pauseMotion }
                }
            }

            Switch {
                id: toggle
                objectName: "shuffleSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                opacity: block.shownPaused ? 0 : 1
                visible: opacity > 0
                enabled: !block.shownPaused
                checked: block.model.isOn
                onToggled: block.model.isOn = checked
                Accessible.name: qsTr("Shuffle")
                padding: 0
                Behavior on opacity {
                    enabled: block.pauseMotion.animates
                    MotionPropertyAnimation { motion: block.pauseMotion }
                }
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 38
        enabled: block.model.isOn

        ComboBox {
            objectName: "intervalPicker"
            model: block.model.intervalTitles
            currentIndex: block.model.interval
            onActivated: index => block.model.interval = index
            font.pixelSize: 11
            implicitContentWidthPolicy: ComboBox.WidestText
            Accessible.name: qsTr("Change")
        }
        ComboBox {
            objectName: "sourcePicker"
            model: block.model.sourceTitles
            currentIndex: block.model.source
            onActivated: index => block.model.source = index
            font.pixelSize: 11
            implicitContentWidthPolicy: ComboBox.WidestText
            Accessible.name: qsTr("Shuffle from")
        }
        Item {
            Layout.fillWidth: true
        }
    }
}
