import QtQuick
import QtQuick.Controls
import CorvelKit

// The kit's About page for a settings window: the application's icon, name and version
// (a click copies the version), the application's own sections, then its links, the
// acknowledgements and the copyright line.
Item {
    id: root

    // Maps of title and url, in the order shown.
    property alias links: about.links
    // The application's own form sections, placed between the header and the links.
    property Component extraContent
    readonly property alias model: about

    implicitWidth: 520
    implicitHeight: form.implicitHeight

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
    palette.placeholderText: system.placeholderText

    AboutPaneModel {
        id: about
        shown: root.visible
    }

    component Group: Rectangle {
        default property alias rows: groupColumn.data
        width: form.width - 40
        x: 20
        implicitHeight: groupColumn.implicitHeight
        radius: 8
        color: ViewEnvironment.dark ? Qt.rgba(1, 1, 1, 0.05) : Qt.rgba(1, 1, 1, 0.75)
        border.width: 1
        border.color: ViewEnvironment.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.07)
        Column {
            id: groupColumn
            width: parent.width
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: form
            width: parent.width
            topPadding: 20
            bottomPadding: 20
            spacing: 16

            Group {
                Column {
                    width: parent.width
                    topPadding: 16
                    bottomPadding: 16
                    spacing: 8

                    ApplicationIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 96
                        height: 96
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "aboutName"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 32
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: about.displayName
                        textFormat: Text.PlainText
                        font.pixelSize: 22
                        color: system.windowText
                    }
                    AbstractButton {
                        id: versionButton
                        objectName: "versionButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        implicitWidth: Math.max(160, versionLabel.implicitWidth + 16)
                        implicitHeight: 28
                        Accessible.name: "Copy version"
                        Accessible.description: about.versionLabel
                        onClicked: about.copyVersion()
                        contentItem: Item {
                            Text {
                                id: versionLabel
                                anchors.centerIn: parent
                                text: about.versionLabel
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.6)
                                opacity: fade.running ? fade.value : 1
                            }
                        }
                        background: Item {}
                    }
                }
            }

            Loader {
                width: form.width
                active: root.extraContent !== null
                sourceComponent: root.extraContent
            }

            Column {
                visible: about.showsLinksSection
                width: form.width
                spacing: 6

                Group {
                    visible: linkRepeater.count > 0 || about.acknowledgements.length > 0
                    Repeater {
                        id: linkRepeater
                        model: about.links
                        delegate: ItemDelegate {
                            required property var modelData
                            background: Rectangle {
                                color: parent.hovered ? Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.06)
                                                      : "transparent"
                            }
                            width: parent ? parent.width : 0
                            text: modelData.title
                            onClicked: about.openLink(modelData.url)
                            contentItem: Item {
                                implicitHeight: 20
                                Text {
                                    anchors.left: parent.left
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.title
                                    textFormat: Text.PlainText
                                    font.pixelSize: 13
                                    color: system.windowText
                                }
                                KitSymbol {
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 12
                                    height: 12
                                    name: "arrow.up.right"
                                    color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.5)
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                    ItemDelegate {
                        objectName: "acknowledgementsButton"
                        visible: about.acknowledgements.length > 0
                        width: parent ? parent.width : 0
                        text: "Acknowledgements"
                        onClicked: sheet.open()
                        background: Rectangle {
                            color: parent.hovered ? Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.06)
                                                  : "transparent"
                        }
                        contentItem: Text {
                            text: "Acknowledgements"
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: system.highlight
                        }
                    }
                }

                Text {
                    objectName: "aboutCopyright"
                    visible: about.copyright.length > 0
                    x: 28
                    width: form.width - 56
                    wrapMode: Text.Wrap
                    text: about.copyright
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.55)
                }
            }
        }
    }

    AcknowledgementsSheet {
        id: sheet
        model: about
    }

    // "Copied" and the version cross-fade.
    NumberAnimation {
        id: fade
        property real value: 1
        target: fade
        property: "value"
        from: 0
        to: 1
        duration: ViewEnvironment.reduceMotion ? 0 : Motion.ease.milliseconds
    }
    Connections {
        target: about
        function onCopiedChanged() { fade.restart() }
    }
}
