import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// A settings window's layout: a pinned sidebar of panes in sections, the selected pane
// beside it under its title, and Back and Forward through the panes visited.
//
// The caller binds `selection` and writes it back on `selectionWritten(item)`; the pane
// protocol comes as three functions of an item (`paneTitle`, `paneSymbol`, `paneTint`),
// and `detail(item)` gives the Component a pane is drawn with.
Item {
    id: view

    property var groups: []
    property var selection
    property var paneTitle: function (item) { return String(item) }
    property var paneSymbol: function (item) { return "" }
    property var paneTint: function (item) { return "gray" }
    property var detail: function (item) { return null }
    // A toolbar accessory for the selected pane; `item` is set on it.
    property Component accessory: null
    property real sidebarWidth: 200

    readonly property alias history: history
    readonly property string title: history.hasSubpage ? history.subpageTitle : paneTitle(selection)
    readonly property alias pane: detailLoader.item

    signal selectionWritten(var item)

    SettingsHistory {
        id: history
        selection: view.selection
        onSelectionWritten: item => view.selectionWritten(item)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        PinnedSidebar {
            id: sidebar
            sidebarWidth: view.sidebarWidth
            Layout.fillHeight: true

            Rectangle {
                anchors.fill: parent
                color: Qt.darker(palette.window, 1.04)
            }
            Flickable {
                anchors.fill: parent
                contentHeight: sections.implicitHeight + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: sections
                    x: 8
                    y: 12
                    width: sidebar.width - 16
                    spacing: 14

                    Repeater {
                        model: view.groups
                        delegate: ColumnLayout {
                            id: group
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 2

                            Repeater {
                                model: group.modelData
                                delegate: ItemDelegate {
                                    id: row
                                    required property var modelData
                                    readonly property bool isSelected: modelData === view.selection

                                    Layout.fillWidth: true
                                    objectName: "sidebar-" + view.paneTitle(modelData)
                                    highlighted: isSelected
                                    leftPadding: 8
                                    topPadding: 5
                                    bottomPadding: 5
                                    Accessible.name: view.paneTitle(modelData)
                                    Accessible.selected: isSelected
                                    onClicked: view.selectionWritten(modelData)

                                    background: Rectangle {
                                        radius: 6
                                        color: row.isSelected ? Qt.alpha(palette.highlight, 0.85)
                                                              : row.hovered ? Qt.alpha(palette.windowText, 0.06)
                                                                            : "transparent"
                                    }
                                    contentItem: RowLayout {
                                        spacing: 8
                                        SettingsIcon {
                                            systemImage: view.paneSymbol(row.modelData)
                                            tint: view.paneTint(row.modelData)
                                            size: SettingsStyle.sidebarIconSize
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: view.paneTitle(row.modelData)
                                            textFormat: Text.PlainText
                                            color: row.isSelected ? palette.highlightedText : palette.windowText
                                            elide: Text.ElideRight
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Qt.alpha(palette.windowText, 0.12)
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 10
                Layout.rightMargin: 12
                Layout.topMargin: 8
                Layout.bottomMargin: 6
                spacing: 2

                ToolButton {
                    objectName: "back"
                    enabled: history.canGoBack
                    icon.source: SettingsStyle.symbolSource("chevron.left")
                    icon.color: palette.windowText
                    icon.width: 14
                    icon.height: 14
                    opacity: enabled ? 1 : 0.35
                    Accessible.name: qsTr("Back")
                    ToolTip.text: qsTr("Back")
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: history.goBack()
                }
                ToolButton {
                    objectName: "forward"
                    enabled: history.canGoForward
                    icon.source: SettingsStyle.symbolSource("chevron.right")
                    icon.color: palette.windowText
                    icon.width: 14
                    icon.height: 14
                    opacity: enabled ? 1 : 0.35
                    Accessible.name: qsTr("Forward")
                    ToolTip.text: qsTr("Forward")
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    onClicked: history.goForward()
                }
                Label {
                    Layout.fillWidth: true
                    Layout.leftMargin: 6
                    text: view.title
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Loader {
                    active: view.accessory !== null
                    sourceComponent: view.accessory
                    onLoaded: item.item = Qt.binding(() => view.selection)
                }
            }

            Loader {
                id: detailLoader
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: view.detail(view.selection)
            }
        }
    }

    Shortcut {
        sequence: "Ctrl+["
        enabled: history.canGoBack
        onActivated: history.goBack()
    }
    Shortcut {
        sequence: "Ctrl+]"
        enabled: history.canGoForward
        onActivated: history.goForward()
    }
    // Escape closes a subpage and means nothing otherwise.
    Shortcut {
        sequence: "Escape"
        enabled: history.hasSubpage
        onActivated: history.goBack()
    }
}
