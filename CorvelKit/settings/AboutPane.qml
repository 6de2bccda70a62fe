import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The kit's About page for a settings window: the application's icon, name and version
// (a click copies the version), the caller's own sections, then its links, the
// acknowledgements and the copyright line. `links` is a list of { title, url }.
SettingsForm {
    id: pane

    property alias links: about.links
    // Closer than the other panes: with an application's section between header and links,
    // the copyright line still shows whole in a settings window of the usual height.
    sectionSpacing: 12
    default property alias content: extra.data
    readonly property alias model: about

    SystemPalette { id: system }

    AboutPaneModel {
        id: about
        shown: pane.visible
    }

    SettingsSection {
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            spacing: 8

            ApplicationIcon {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 96
                implicitHeight: 96
                Accessible.ignored: true
            }
            Label {
                objectName: "aboutName"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: about.displayName
                textFormat: Text.PlainText
                font.pixelSize: 22
            }
            AbstractButton {
                objectName: "versionButton"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: Math.max(160, versionLabel.implicitWidth + 16)
                implicitHeight: 28
                Accessible.name: "Copy version"
                Accessible.description: about.versionLabel
                onClicked: about.copyVersion()
                contentItem: Item {
                    Label {
                        id: versionLabel
                        anchors.centerIn: parent
                        text: about.versionLabel
                        textFormat: Text.PlainText
                        opacity: 0.62 * fade.value
                    }
                }
                background: Item {}
            }
        }
    }

    ColumnLayout {
        id: extra
        Layout.fillWidth: true
        visible: children.length > 0
        spacing: pane.sectionSpacing
    }

    ColumnLayout {
        visible: about.showsLinksSection
        Layout.fillWidth: true
        spacing: 6

        SettingsSection {
            visible: linkRows.count > 0 || about.acknowledgements.length > 0
            Repeater {
                id: linkRows
                model: about.links
                delegate: SettingsRow {
                    id: linkRow
                    required property var modelData
                    required property int index
                    objectName: "aboutLink-" + index
                    first: index === 0
                    title: modelData.title
                    // Opens with the mouse, with Space or Return once it has focus, and
                    // through its accessible press.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: modelData.title
                    Accessible.focusable: true
                    Accessible.focused: activeFocus
                    Accessible.onPressAction: about.openLink(modelData.url)
                    Keys.onSpacePressed: about.openLink(modelData.url)
                    Keys.onReturnPressed: about.openLink(modelData.url)
                    Keys.onEnterPressed: about.openLink(modelData.url)
                    Rectangle {
                        objectName: "focusRing"
                        parent: linkRow
                        anchors.fill: parent
                        anchors.margins: 2
                        radius: 6
                        color: "transparent"
                        border.width: 2
                        border.color: system.highlight
                        visible: linkRow.activeFocus
                    }
                    KitSymbol {
                        implicitWidth: 12
                        implicitHeight: 12
                        name: "arrow.up.right"
                        color: Qt.alpha(system.windowText, 0.55)
                        Accessible.ignored: true
                    }
                    TapHandler {
                        onTapped: about.openLink(modelData.url)
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
            SettingsRow {
                objectName: "acknowledgementsRow"
                visible: about.acknowledgements.length > 0
                first: linkRows.count === 0
                Button {
                    objectName: "acknowledgementsButton"
                    text: "Acknowledgements"
                    onClicked: sheet.open()
                }
            }
        }

        Label {
            objectName: "aboutCopyright"
            visible: about.copyright.length > 0
            Layout.fillWidth: true
            leftPadding: 4
            wrapMode: Text.Wrap
            text: about.copyright
            textFormat: Text.PlainText
            font.pixelSize: 11
            opacity: 0.62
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
