import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The screen that greets the user after an update: the hero, the title with the version
// change, the notes of every release since, and Continue. The parts arrive in stages.
Item {
    id: root

    property string appName
    // HeroIcon: kind (0 image, 1 symbol, 2 the application's icon), symbol name, image.
    property int iconKind: 2
    property string symbolName
    property url iconSource
    property color tint: "#0a84ff"
    property string from
    property string to
    // A list of changelog releases, as C++ hands them over.
    property var releases
    readonly property alias stage: entrance.stage
    signal continueClicked()
    // The window keeps this size whatever the screen: the notes scroll inside it.
    readonly property bool fixedHeight: true

    implicitWidth: 460
    implicitHeight: 640

    SystemPalette { id: system }
    // The desktop's colours for the controls, light or dark.
    palette.window: system.window
    palette.windowText: system.windowText
    palette.base: system.base
    palette.alternateBase: system.alternateBase
    palette.text: system.text
    palette.button: system.button
    palette.buttonText: system.buttonText
    palette.light: system.light
    palette.midlight: system.midlight
    palette.mid: system.mid
    palette.dark: system.dark
    palette.shadow: system.shadow
    palette.highlight: system.highlight
    palette.highlightedText: system.highlightedText

    WhatsNewEntrance {
        id: entrance
        releases: root.releases
    }
    Component.onCompleted: entrance.start()
    Component.onDestruction: entrance.cancel()

    IconGlow {
        anchors.fill: parent
        tint: root.tint
        strength: 1
        iconCentre: 84
    }

    ColumnLayout {
        width: Math.min(460, parent.width)
        height: parent.height
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0

        Column {
            Layout.fillWidth: true
            topPadding: 36
            bottomPadding: 12
            spacing: 16

            Item {
                width: parent.width
                height: 112
                ReducibleTransition {
                    objectName: "heroSlot"
                    anchors.centerIn: parent
                    width: hero.implicitWidth
                    height: hero.implicitHeight
                    kind: TransitionEffect.Materialize
                    animation: Motion.gentle
                    shown: root.stage >= 1
                    AppIconHero {
                        id: hero
                        iconKind: root.iconKind
                        symbolName: root.symbolName
                        iconSource: root.iconSource
                        tint: root.tint
                        tilt: 3
                        depth: 2
                        celebration: 0
                        size: 96
                    }
                }
            }

            Item {
                width: parent.width
                height: 72
                ReducibleTransition {
                    objectName: "titleSlot"
                    anchors.centerIn: parent
                    width: titleBlock.implicitWidth
                    height: titleBlock.implicitHeight
                    kind: TransitionEffect.BlurRise
                    animation: Motion.gentle
                    shown: root.stage >= 2
                    Column {
                        id: titleBlock
                        spacing: 8
                        Text {
                            objectName: "whatsNewTitle"
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: "What’s New in " + root.appName
                            textFormat: Text.PlainText
                            font.pixelSize: 20
                            font.weight: Font.DemiBold
                            color: system.windowText
                        }
                        Loader {
                            // A new pill when the title arrives, so its own delay starts then.
                            anchors.horizontalCenter: parent.horizontalCenter
                            active: root.stage >= 2
                            sourceComponent: VersionPill {
                                objectName: "versionPill"
                                from: root.from
                                to: root.to
                            }
                        }
                    }
                }
            }
        }

        ReleaseNotesList {
            objectName: "notesList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            releases: root.releases
            revealed: root.stage - 2
            animation: Motion.gentle
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.12)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Item { Layout.fillWidth: true }
            Button {
                objectName: "continueButton"
                text: "Continue"
                highlighted: true
                font.pixelSize: 14
                implicitHeight: 32
                leftPadding: 18
                rightPadding: 18
                onClicked: root.continueClicked()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.continueClicked()
    }
}
