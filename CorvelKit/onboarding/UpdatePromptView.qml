import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The update window's screen. Every text and rule comes from `prompt` (UpdatePromptView
// in C++); this file only lays them out and animates.
Item {
    id: root

    required property UpdatePromptModel prompt
    property color tint: systemPalette.highlight
    readonly property bool reduceMotion: ViewEnvironment.reduceMotion

    implicitWidth: 460
    // The onboarding window follows this height with its own spring.
    implicitHeight: prompt.height

    SystemPalette { id: systemPalette }
    SystemPalette { id: disabledPalette; colorGroup: SystemPalette.Disabled }
    // The window's controls take the desktop's light or dark colours. Roles with a
    // disabled colour are set per group: a role set for all groups would draw disabled
    // controls like enabled ones.
    palette.window: systemPalette.window
    palette.active.windowText: systemPalette.windowText
    palette.inactive.windowText: systemPalette.windowText
    palette.disabled.windowText: disabledPalette.windowText
    palette.base: systemPalette.base
    palette.alternateBase: systemPalette.alternateBase
    palette.active.text: systemPalette.text
    palette.inactive.text: systemPalette.text
    palette.disabled.text: disabledPalette.text
    palette.button: systemPalette.button
    palette.active.buttonText: systemPalette.buttonText
    palette.inactive.buttonText: systemPalette.buttonText
    palette.disabled.buttonText: disabledPalette.buttonText
    palette.light: systemPalette.light
    palette.midlight: systemPalette.midlight
    palette.mid: systemPalette.mid
    palette.dark: systemPalette.dark
    palette.shadow: systemPalette.shadow
    palette.highlight: systemPalette.highlight
    palette.highlightedText: systemPalette.highlightedText

    Component.onCompleted: prompt.appeared()
    Component.onDestruction: prompt.disappeared()

    Rectangle {
        anchors.fill: parent
        color: systemPalette.window
    }

    IconGlow {
        anchors.fill: parent
        tint: root.tint
        strength: 1
        iconCentre: 84
    }

    Text {
        id: announcer
        visible: false
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
        Connections {
            target: root.prompt
            function onAnnouncement(text) { announcer.text = text }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 36
            Layout.bottomMargin: 12
            spacing: 16

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 112
                ReducibleTransition {
                    objectName: "heroSlot"
                    anchors.centerIn: parent
                    width: hero.implicitWidth
                    height: hero.implicitHeight
                    kind: TransitionEffect.Materialize
                    // Its stage comes as the screen appears: the window's first frame already
                    // shows the hero rather than an empty header.
                    animation: Motion.none
                    shown: root.prompt.stage >= 1
                    AppIconHero {
                        id: hero
                        iconKind: 2
                        tint: root.tint
                        tilt: 3
                        depth: 2
                        celebration: 0
                        size: 96
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumHeight: 72
                Layout.preferredHeight: Math.max(72, titleBlock.implicitHeight)
                ReducibleTransition {
                    objectName: "titleSlot"
                    anchors.top: parent.top
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - 48
                    height: titleBlock.implicitHeight
                    kind: TransitionEffect.BlurRise
                    animation: Motion.gentle
                    shown: root.prompt.stage >= 2
                    Column {
                        id: titleBlock
                        width: parent.width
                        spacing: 8
                        // Each text is its own identity: a new one rises in as the old fades.
                        TransitionLabel {
                            objectName: "titleSwap"
                            currentName: "updateTitle"
                            width: parent.width
                            text: root.prompt.title
                            font.pixelSize: 22
                            font.weight: Font.DemiBold
                            animation: Motion.gentle
                        }
                        TransitionLabel {
                            objectName: "subtitleSwap"
                            currentName: "updateSubtitle"
                            width: parent.width
                            visible: !root.prompt.showsPill
                            text: root.prompt.subtitle
                            textOpacity: 0.7
                            animation: Motion.gentle
                        }
                        VersionPill {
                            objectName: "versionPill"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: root.prompt.showsPill
                            from: root.prompt.pillFrom
                            to: root.prompt.pillTo
                            accessibilityLabel: root.prompt.pillAccessibilityLabel
                        }
                    }
                }
            }
        }

        // Notes, or the room they leave
        ReleaseNotesList {
            objectName: "releaseNotes"
            Layout.fillWidth: true
            Layout.fillHeight: true
            shown: root.prompt.showsNotes
            releases: root.prompt.releases
            revealed: root.prompt.revealed
            // The groups a hidden list reveals come in at once: nothing animates unseen.
            animation: root.prompt.showsNotes ? Motion.gentle : Motion.none
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: systemPalette.mid
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 10

            FooterButton {
                objectName: "skipButton"
                visible: !root.prompt.showsOKOnly && !root.prompt.showsChecking
                text: "Skip This Version"
                opacity: root.prompt.skipVisible ? 1 : 0
                enabled: root.prompt.skipVisible
                onClicked: root.prompt.skip()
            }
            Item { Layout.fillWidth: true }
            // The kit's stepping spinner: a window that waits on a check costs little.
            StepSpinner {
                objectName: "checkingSpinner"
                visible: root.prompt.showsChecking
                running: visible
                color: systemPalette.windowText
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            FooterButton {
                objectName: "secondaryButton"
                text: root.prompt.secondaryTitle
                visible: !root.prompt.showsOKOnly
                enabled: root.prompt.secondaryEnabled
                onClicked: root.prompt.pressSecondary()
            }
            Button {
                id: mainButton
                objectName: "mainButton"
                visible: !root.prompt.showsChecking
                text: root.prompt.showsOKOnly ? "OK" : root.prompt.mainTitle
                // Prominent: the accent fill behind white text, the bar or the spinner.
                background: Rectangle {
                    implicitWidth: 120
                    implicitHeight: 30
                    radius: 6
                    color: mainButton.down ? Qt.darker(root.tint, 1.15) : root.tint
                }
                Accessible.name: root.prompt.showsOKOnly ? "OK" : root.prompt.mainAccessibleName
                Accessible.role: root.prompt.mainTakesClicks || root.prompt.showsOKOnly ? Accessible.Button
                                                                                        : Accessible.ProgressBar
                // The download's percentage while it shows the bar (Qt Quick Controls keep
                // a button's own role, so the percentage goes with its description).
                Accessible.description: root.prompt.mainAccessibleValue
                contentItem: Item {
                    implicitWidth: Math.max(120, label.implicitWidth)
                    implicitHeight: label.implicitHeight
                    Label {
                        id: label
                        anchors.centerIn: parent
                        text: mainButton.text
                        color: "white"
                        font.weight: Font.DemiBold
                        opacity: root.prompt.mainLabelVisible || root.prompt.showsOKOnly ? 1 : 0
                        textFormat: Text.PlainText
                    }
                    Rectangle {
                        objectName: "progressBar"
                        anchors.centerIn: parent
                        visible: root.prompt.mainOverlay === UpdatePromptModel.ProgressBar
                        width: 96; height: 4; radius: 2
                        color: Qt.rgba(1, 1, 1, 0.3)
                        Rectangle {
                            width: root.prompt.barFillWidth; height: 4; radius: 2
                            color: "white"
                        }
                    }
                    StepSpinner {
                        objectName: "mainSpinner"
                        anchors.centerIn: parent
                        visible: root.prompt.mainOverlay === UpdatePromptModel.Spinner
                        running: visible
                        width: 16; height: 16
                        color: "white"
                        // The button itself reads "Installing Update".
                        Accessible.ignored: true
                    }
                }
                onClicked: if (root.prompt.mainTakesClicks || root.prompt.showsOKOnly) root.prompt.pressMain()
            }
        }
    }

    // A plain button of the footer. The style draws a disabled button's frame a shade off
    // the window's colour, which a dark window all but hides: it is drawn halfway between
    // the disabled text's colour and the window's, so the button still reads as a button
    // that can't be pressed.
    component FooterButton: Button {
        id: footerButton
        Rectangle {
            objectName: "disabledFrame"
            anchors.fill: parent
            visible: !footerButton.enabled
            radius: 2
            color: "transparent"
            border.width: 1
            border.color: Qt.tint(disabledPalette.buttonText, Qt.alpha(systemPalette.window, 0.5))
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.prompt.pressMain()
    }
    Shortcut {
        sequence: "Escape"
        enabled: root.prompt.secondaryIsCancel
        onActivated: root.prompt.cancel()
    }
}
