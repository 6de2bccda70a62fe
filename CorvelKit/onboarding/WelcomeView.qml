import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The kit's first-run checklist: the hero, a greeting, the numbered steps with the
// current one's action, and a celebration once every step is done. The model holds
// every rule; this draws it.
Item {
    id: root

    required property WelcomeModel welcome
    // Shown under the current step's row, given the step's id; none leaves the place empty.
    property Component accessory: null
    property bool reduceMotion: ViewEnvironment.reduceMotion

    implicitWidth: 480
    implicitHeight: content.implicitHeight + 64

    Component.onCompleted: welcome.startEntrance()
    Component.onDestruction: welcome.cancelEntrance()

    // From back to front: the glow, the confetti, the content.
    IconGlow {
        anchors.fill: parent
        tint: root.welcome.heroTint
        strength: 1
        iconCentre: 96
    }
    CelebrationBurst {
        width: 640
        height: 800
        anchors.horizontalCenter: parent.horizontalCenter
        y: -104
        trigger: root.welcome.celebration
        count: 60
        style: CelebrationBurst.Confetti
        origin: Qt.point(0.5, 0.25)
        reduceMotion: root.reduceMotion
        Accessible.ignored: true
    }

    // At most 480 wide with its 32 of padding, centred in a wider window.
    ColumnLayout {
        id: content
        objectName: "welcomeContent"
        readonly property real frameWidth: Math.min(root.width, 480)
        x: (root.width - frameWidth) / 2 + 32
        y: 32
        width: frameWidth - 64
        spacing: 28

        // The hero.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 128
            ReducibleTransition {
                anchors.centerIn: parent
                shown: root.welcome.stage >= 1
                kind: TransitionEffect.Materialize
                animation: Motion.gentle
                AppIconHero {
                    iconKind: root.welcome.heroKind
                    symbolName: root.welcome.heroName
                    tint: root.welcome.heroTint
                    tilt: 3
                    depth: 2
                    celebration: root.welcome.celebration
                    size: 112
                }
            }
        }

        // The header: the title and the message, each leaving and entering when the
        // checklist becomes complete or incomplete.
        Item {
            Layout.fillWidth: true
            Layout.minimumHeight: 56
            Layout.preferredHeight: Math.max(56, header.implicitHeight)
            Column {
                id: header
                width: parent.width
                spacing: 6
                Item {
                    width: parent.width
                    height: Math.max(welcomeTitle.implicitHeight, doneTitle.implicitHeight)
                    TextRevealContent {
                        id: welcomeTitle
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.welcome.welcomeTitle
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        duration: 0.6
                        shown: root.welcome.stage >= 2 && !root.welcome.isFinished
                    }
                    TextRevealContent {
                        id: doneTitle
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.welcome.finishedTitle
                        font.pixelSize: 22
                        font.weight: Font.DemiBold
                        duration: 0.6
                        shown: root.welcome.stage >= 2 && root.welcome.isFinished
                    }
                }
                Item {
                    width: parent.width
                    height: Math.max(subtitle.implicitHeight, finished.implicitHeight)
                    ReducibleTransition {
                        id: subtitle
                        width: parent.width
                        shown: root.welcome.stage >= 2 && !root.welcome.isFinished
                        kind: TransitionEffect.BlurRise
                        animation: Motion.gentle
                        Label {
                            width: parent.width
                            text: root.welcome.subtitle
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            opacity: 0.65
                        }
                    }
                    ReducibleTransition {
                        id: finished
                        width: parent.width
                        shown: root.welcome.stage >= 2 && root.welcome.isFinished
                        kind: TransitionEffect.BlurRise
                        animation: Motion.gentle
                        Label {
                            width: parent.width
                            text: root.welcome.finishedMessage
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            opacity: 0.65
                        }
                    }
                }
            }
        }

        // The steps, or the finish button once every step is done.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: root.welcome.isFinished ? finish.implicitHeight : steps.implicitHeight

            ReducibleTransition {
                id: steps
                width: parent.width
                shown: !root.welcome.isFinished
                kind: TransitionEffect.BlurRise
                animation: Motion.standard
                ColumnLayout {
                    width: parent.width
                    spacing: 20
                    WelcomeStepList {
                        Layout.fillWidth: true
                        welcome: root.welcome
                        accessory: root.accessory
                        reduceMotion: root.reduceMotion
                    }
                    // The skip row: a hidden button keeps its size before the real one arrives.
                    Item {
                        visible: root.welcome.canSkip
                        Layout.fillWidth: true
                        Layout.preferredHeight: placeholder.implicitHeight
                        Button {
                            id: placeholder
                            anchors.right: parent.right
                            text: qsTr("Not Now")
                            opacity: 0
                            enabled: false
                            Accessible.ignored: true
                        }
                        ReducibleTransition {
                            anchors.right: parent.right
                            shown: root.welcome.stage >= 3
                            kind: TransitionEffect.BlurRise
                            animation: Motion.gentle
                            Button {
                                objectName: "notNow"
                                text: qsTr("Not Now")
                                onClicked: root.welcome.skip()
                            }
                        }
                    }
                }
            }

            ReducibleTransition {
                id: finish
                anchors.horizontalCenter: parent.horizontalCenter
                shown: root.welcome.isFinished
                kind: TransitionEffect.BlurRise
                animation: Motion.standard
                Button {
                    text: root.welcome.finishTitle
                    highlighted: true
                    font.pixelSize: 15
                    padding: 10
                    onClicked: root.welcome.finish()
                    Shortcut {
                        sequences: ["Return", "Enter"]
                        enabled: root.welcome.isFinished
                        onActivated: root.welcome.finish()
                    }
                }
            }
        }
    }
}
