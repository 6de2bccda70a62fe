import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// An open pack: the displays as they stand on the desk with the preview on the target,
// the colourways, the edition picker and the set buttons, and the pack's options.
Item {
    id: page
    property string slug
    readonly property string title: desk.title
    signal back()
    signal switchTo(string slug)

    DeskViewModel {
        id: desk
        slug: page.slug
        onSwitchRequested: slug => page.switchTo(slug)
        // Heard from the model, not the page: the page's own handler can run before this
        // binding has handed the new pack over.
        onSlugChanged: page.appearIfShown()
    }

    function appearIfShown() {
        if (visible && desk.slug.length > 0) {
            page.appearing = true
            desk.appear()
            page.appearing = false
        }
    }
    onVisibleChanged: appearIfShown()

    // A change of edition moves the page with the standard spring: the phase strip comes
    // or goes and the arrangement makes or gives back its room. Under Reduce Motion the
    // strip only fades, in 0.15 s. What the page shows as it appears, or for a pack of
    // its own, or for any other change, is there at once.
    property bool reduceMotion: ViewEnvironment.reduceMotion
    property bool appearing: false
    property string shownSlug
    property int shownEdition: -1
    property bool stripShown: false
    // A leaving strip keeps the chips it had.
    property var stripChips: []
    property string stripLabel
    property motionAnimation editionMotion: Motion.none

    function followEdition(animate) {
        const samePage = desk.slug === page.shownSlug
        const moves = animate && samePage && !page.appearing && desk.edition !== page.shownEdition
        page.editionMotion = moves ? Motion.reduced(Motion.standard, page.reduceMotion) : Motion.none
        page.shownSlug = desk.slug
        page.shownEdition = desk.edition
        page.stripShown = desk.showsPhaseStrip
        if (page.stripShown) {
            page.stripChips = desk.phaseChips
            page.stripLabel = desk.phaseLabel
        }
    }
    Component.onCompleted: {
        followEdition(false)
        // Made when a pack opens, already shown.
        appearIfShown()
    }
    Connections {
        target: desk
        function onChanged() { page.followEdition(true) }
    }

    Shortcut {
        sequence: "Esc"
        enabled: page.visible
        onActivated: desk.exitCommand()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: page.visible && !desk.setsWithMenu && desk.isOwned && desk.canSet
        onActivated: desk.setOnTarget()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The title bar of the page: the way back, the pack switcher and the options.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            Button {
                text: qsTr("Packs")
                flat: true
                onClicked: page.back()
            }
            Item { Layout.fillWidth: true }
            ColumnLayout {
                spacing: 0
                visible: desk.hasPack
                Button {
                    id: titleButton
                    objectName: "packSwitcher"
                    Layout.alignment: Qt.AlignHCenter
                    flat: true
                    text: desk.title + "  \u25be"
                    font.weight: Font.DemiBold
                    font.pixelSize: 15
                    Accessible.name: desk.title
                    onClicked: switcherMenu.popup(titleButton, 0, titleButton.height)
                    Menu {
                        id: switcherMenu
                        Instantiator {
                            model: desk.switcher
                            delegate: MenuItem {
                                required property var modelData
                                text: modelData.name
                                enabled: modelData.enabled
                                onTriggered: desk.switchTo(modelData.slug)
                            }
                            onObjectAdded: (index, object) => switcherMenu.insertItem(index, object)
                            onObjectRemoved: (index, object) => switcherMenu.removeItem(object)
                        }
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    visible: desk.subtitle.length > 0
                    text: desk.subtitle
                    textFormat: Text.PlainText
                    opacity: 0.7
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                id: optionsButton
                objectName: "packOptions"
                visible: desk.hasPack
                text: "\u2026"
                font.pixelSize: 16
                Accessible.name: desk.optionsTitle
                ToolTip.visible: hovered
                ToolTip.text: desk.optionsHelp
                onClicked: optionsMenu.popup(optionsButton, 0, optionsButton.height)
                OptionsMenu {
                    id: optionsMenu
                    items: desk.options
                    onTriggered: (action, archive) => desk.trigger(action, archive)
                }
            }
        }

        // The preview area.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: desk.hasPack
            color: Qt.darker(page.palette.window, AppTheme.window.hslLightness < 0.5 ? 0.85 : 1.04)

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 28
                anchors.rightMargin: 28
                anchors.topMargin: 22
                anchors.bottomMargin: 22
                spacing: 0

                DisplayArrangementView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 220
                    tiles: desk.tiles
                    onAreaChanged: desk.arrangementSize = area
                    onSelect: id => desk.select(id)
                }
                // The strip and the 14 pt above it, as much of them as `reach` asks.
                Item {
                    id: stripSlot
                    objectName: "phaseStripSlot"
                    Layout.fillWidth: true
                    Layout.preferredHeight: (strip.implicitHeight + 14) * reach
                    visible: reach > 0 || strip.opacity > 0
                    // Under Reduce Motion the room stays while the strip fades out.
                    property real reach: page.stripShown || (page.reduceMotion && strip.opacity > 0) ? 1 : 0
                    Behavior on reach {
                        enabled: page.editionMotion.animates && !page.reduceMotion
                        MotionPropertyAnimation { motion: page.editionMotion }
                    }

                    PhaseStrip {
                        id: strip
                        objectName: "phaseStrip"
                        anchors.bottom: parent.bottom
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, 420, parent.width)
                        visible: opacity > 0
                        opacity: page.stripShown ? 1 : 0
                        Behavior on opacity {
                            enabled: page.editionMotion.animates
                            MotionPropertyAnimation { motion: page.editionMotion }
                        }
                        chips: page.stripChips
                        label: page.stripLabel
                        onChoose: id => desk.phase = id
                    }
                }
            }

            NoticeLine {
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottomMargin: 18
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            visible: desk.hasPack
            color: page.palette.mid
        }

        // The controls.
        ColumnLayout {
            Layout.fillWidth: true
            visible: desk.hasPack
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            spacing: 14

            Label {
                Layout.fillWidth: true
                visible: desk.note.length > 0
                text: desk.note
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                opacity: 0.7
            }

            ColourwayGrid {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(implicitHeight, 260)
                cells: desk.cellModel
                onChoose: slug => desk.choose(slug)
                onToggleFavourite: slug => desk.toggleFavourite(slug)
                onHoverEnter: slug => desk.hoverEnter(slug)
                onHoverLeave: slug => desk.hoverLeave(slug)
            }

            // The row lays itself out: inside the column, a row whose size stays the same
            // is not laid out again when one of its buttons is shown, and Cancel would be
            // left over the editions.
            Item {
                Layout.fillWidth: true
                implicitWidth: buttonRow.implicitWidth
                implicitHeight: buttonRow.implicitHeight

                RowLayout {
                    id: buttonRow
                    anchors.fill: parent
                    spacing: 12

                    Row {
                        spacing: 0
                        Accessible.name: qsTr("Edition")
                        Repeater {
                            model: desk.editionChoices
                            delegate: Button {
                                required property var modelData
                                text: modelData.title
                                objectName: "editionSegment"
                                // Not checkable: a click on the chosen segment must not toggle it off.
                                checked: desk.edition === modelData.edition
                                Accessible.checkable: true
                                Accessible.checked: checked
                                highlighted: checked
                                onClicked: desk.chooseEdition(modelData.edition)
                            }
                        }
                    }

                    Item { Layout.fillWidth: true }

                    Button {
                        visible: desk.isPreviewing
                        text: qsTr("Cancel")
                        onClicked: desk.exitCommand()
                    }

                    Button {
                        objectName: "setButton"
                        visible: desk.isOwned
                        text: desk.setTitle
                        enabled: desk.canSet
                        highlighted: true
                        onClicked: desk.setOnTarget()
                    }
                    Button {
                        id: setMenuButton
                        objectName: "setMenuButton"
                        visible: desk.isOwned && desk.setsWithMenu
                        text: "\u25be"
                        enabled: desk.canSet
                        highlighted: true
                        Accessible.name: qsTr("More ways to set")
                        // Above the button and ending with it: the row sits at the window's
                        // bottom right, where a menu below would be pushed back over the button.
                        onClicked: setMenu.popup(setMenuButton, setMenuButton.width - setMenu.width, -setMenu.height - 4)
                        Menu {
                            id: setMenu
                            MenuItem {
                                text: qsTr("Set on All Displays")
                                onTriggered: desk.setOnAllDisplays()
                            }
                        }
                    }
                    Button {
                        objectName: "buy"
                        visible: !desk.isOwned
                        text: desk.buyTitle
                        highlighted: true
                        onClicked: desk.openShopPage()
                    }
                }
            }
        }
    }
}
