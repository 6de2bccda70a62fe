import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The update window's screen. Every text and rule comes from `prompt` (UpdatePromptView
// in C++); this file only lays them out and animates.
Item {
    id: root

    required property UpdatePromptView prompt
    property color tint: palette.highlight
    property url iconSource: "qrc:/Pelmora/data/app-icon.svg"
    readonly property bool reduceMotion: ViewEnvironment.reduceMotion

    implicitWidth: 460
    implicitHeight: prompt.height
    Behavior on implicitHeight {
        enabled: !root.reduceMotion
        NumberAnimation { duration: 320; easing.type: Easing.OutCubic }
    }

    Component.onCompleted: prompt.appeared()
    Component.onDestruction: prompt.disappeared()

    Rectangle {
        anchors.fill: parent
        color: palette.window
    }

    // The glow behind the hero icon.
    Rectangle {
        width: 150; height: 150; radius: 75
        x: (parent.width - width) / 2
        y: 36 + 56 - height / 2
        color: root.tint
        opacity: 0.5 * (root.prompt.stage >= 1 ? 1 : 0)
        layer.enabled: true
        Accessible.ignored: true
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
                Image {
                    id: hero
                    anchors.centerIn: parent
                    width: 96; height: 96
                    source: root.iconSource
                    sourceSize: Qt.size(192, 192)
                    opacity: root.prompt.stage >= 1 ? 1 : 0
                    scale: root.prompt.stage >= 1 ? 1 : 0.96
                    Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: 420 } }
                    Behavior on scale { enabled: !root.reduceMotion; NumberAnimation { duration: 420 } }
                    Accessible.ignored: true
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumHeight: 72
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.alignment: Qt.AlignTop
                spacing: 8
                opacity: root.prompt.stage >= 2 ? 1 : 0
                Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: 420 } }

                Label {
                    objectName: "updateTitle"
                    Layout.fillWidth: true
                    text: root.prompt.title
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "updateSubtitle"
                    Layout.fillWidth: true
                    visible: !root.prompt.showsPill
                    text: root.prompt.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    opacity: 0.7
                }
                Rectangle {
                    objectName: "versionPill"
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.prompt.showsPill
                    implicitWidth: pillText.implicitWidth + 20
                    implicitHeight: pillText.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.08)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: root.prompt.pillAccessibilityLabel !== "" ? root.prompt.pillAccessibilityLabel
                                     : root.prompt.pillFrom === root.prompt.pillTo ? "Version " + root.prompt.pillTo
                                     : "Updated from " + root.prompt.pillFrom + " to " + root.prompt.pillTo
                    Label {
                        id: pillText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: root.prompt.pillFrom === root.prompt.pillTo ? root.prompt.pillFrom
                              : root.prompt.pillFrom + "  →  " + root.prompt.pillTo
                        font.family: "monospace"
                        Accessible.ignored: true
                    }
                }
            }
        }

        // Notes
        ListView {
            id: notes
            objectName: "releaseNotes"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            visible: root.prompt.showsNotes
            clip: true
            spacing: 12
            model: root.prompt.groups
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                width: ListView.view.width
                spacing: 4
                visible: index < root.prompt.revealed
                opacity: visible ? 1 : 0
                Behavior on opacity { enabled: !root.reduceMotion; NumberAnimation { duration: 320 } }
                Label {
                    text: ["Important", "New Features", "Improvements", "Fixes"][modelData.kind]
                    font.weight: Font.DemiBold
                    textFormat: Text.PlainText
                }
                Repeater {
                    model: modelData.notes
                    Label {
                        required property string modelData
                        Layout.fillWidth: true
                        text: "•  " + modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                    }
                }
            }
        }
        Item {
            Layout.fillHeight: true
            visible: !root.prompt.showsNotes
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: palette.mid
        }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 10

            Button {
                objectName: "skipButton"
                visible: !root.prompt.showsOKOnly && !root.prompt.showsChecking
                text: "Skip This Version"
                opacity: root.prompt.skipVisible ? 1 : 0
                enabled: root.prompt.skipVisible
                onClicked: root.prompt.skip()
            }
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: root.prompt.showsChecking
                running: visible
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
            }
            Button {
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
                highlighted: true
                text: root.prompt.showsOKOnly ? "OK" : root.prompt.mainTitle
                Accessible.name: root.prompt.showsOKOnly ? "OK" : root.prompt.mainAccessibleName
                Accessible.role: root.prompt.mainTakesClicks || root.prompt.showsOKOnly ? Accessible.Button
                                                                                        : Accessible.ProgressBar
                contentItem: Item {
                    implicitWidth: Math.max(120, label.implicitWidth)
                    implicitHeight: label.implicitHeight
                    Label {
                        id: label
                        anchors.centerIn: parent
                        text: mainButton.text
                        color: palette.highlightedText
                        opacity: root.prompt.mainLabelVisible || root.prompt.showsOKOnly ? 1 : 0
                        textFormat: Text.PlainText
                    }
                    Rectangle {
                        objectName: "progressBar"
                        anchors.centerIn: parent
                        visible: root.prompt.mainOverlay === UpdatePromptView.ProgressBar
                        width: 96; height: 4; radius: 2
                        color: Qt.rgba(1, 1, 1, 0.3)
                        Rectangle {
                            width: root.prompt.barFillWidth; height: 4; radius: 2
                            color: "white"
                        }
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: root.prompt.mainOverlay === UpdatePromptView.Spinner
                        running: visible
                        width: 18; height: 18
                        palette.dark: "white"
                    }
                }
                onClicked: if (root.prompt.mainTakesClicks || root.prompt.showsOKOnly) root.prompt.pressMain()
            }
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
