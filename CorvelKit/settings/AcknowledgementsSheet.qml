import QtQuick
import QtQuick.Controls
import CorvelKit

// The notices of the libraries the application links: a list of names, and the full
// text of the one picked.
Popup {
    id: sheet

    // The pane's model: its acknowledgements (maps of name and path) and their texts.
    property AboutPaneModel model
    readonly property var acknowledgements: model ? model.acknowledgements : []

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 620
    height: 480
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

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

    onClosed: pages.pop(null)

    background: Rectangle {
        color: system.window
        radius: 10
        border.width: 1
        border.color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.15)
    }

    contentItem: Item {
        Rectangle {
            id: bar
            width: parent.width
            height: 44
            color: "transparent"
            Button {
                objectName: "acknowledgementsBack"
                visible: pages.depth > 1
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Back"
                onClicked: pages.pop()
            }
            Text {
                anchors.centerIn: parent
                text: pages.currentItem ? pages.currentItem.title : ""
                Accessible.role: Accessible.Heading
                Accessible.name: text
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Bold
                color: system.windowText
            }
            Button {
                objectName: "acknowledgementsDone"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                highlighted: true
                onClicked: sheet.close()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.12)
            }
        }

        StackView {
            id: pages
            anchors.top: bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            initialItem: listPage
        }
    }

    Component {
        id: listPage
        ListView {
            readonly property string title: "Acknowledgements"
            model: sheet.acknowledgements
            clip: true
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                required property var modelData
                width: ListView.view.width
                leftPadding: 16
                background: Rectangle {
                    color: parent.hovered ? Qt.rgba(system.windowText.r, system.windowText.g, system.windowText.b, 0.06)
                                          : "transparent"
                }
                text: modelData.name
                onClicked: pages.push(detailPage, {title: modelData.name, path: modelData.path})
                contentItem: Text {
                    text: modelData.name
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: system.windowText
                }
            }
        }
    }

    Component {
        id: detailPage
        Flickable {
            id: detail
            property string title
            property string path
            contentWidth: width
            contentHeight: notice.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            TextEdit {
                id: notice
                width: detail.width
                padding: 16
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                text: sheet.model ? sheet.model.noticeText(detail.path) : ""
                font.family: "monospace"
                font.pixelSize: 12
                color: system.windowText
                selectionColor: system.highlight
                selectedTextColor: system.highlightedText
            }
        }
    }
}
