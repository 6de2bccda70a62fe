import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The floating panel under the tray icon: what each display shows, Previous and Next
// with their previews, the current pack's colourways and editions, the heart, shuffle
// and the footer. Every rule comes from the model; this only lays it out.
Control {
    id: root

    required property MenuBarModel model
    required property ShuffleBlockModel shuffleModel
    // Set by the window: drawn clear at the corners with a compositor, else masked.
    property bool translucent: false
    // The opening and closing: 0 hidden … 1 shown, and the slide still to go.
    property real reveal: 1
    property real revealOffset: 0

    // Escape closes an open pop-up before the panel.
    readonly property bool popupOpen: Overlay.overlay !== null && Overlay.overlay.children.length > 0
    readonly property bool dark: ViewEnvironment.dark
    property bool reduceMotion: ViewEnvironment.reduceMotion
    readonly property color primary: AppTheme.windowText
    readonly property color secondary: Qt.alpha(AppTheme.windowText, 0.6)
    readonly property color quaternary: Qt.alpha(AppTheme.windowText, 0.1)
    readonly property int peekMilliseconds: reduceMotion ? 150 : 200
    // A new current pack brings its colourways, its editions and the heart in with the
    // standard spring (a 0.15 s ease-in-out under Reduce Motion); when there is no pack
    // any more they go at once, as the panel's height does.
    property real packFade: 1
    property string shownPack

    palette.window: AppTheme.window
    // Roles with a disabled colour are set per group: a role set for all groups would
    // draw disabled controls like enabled ones.
    palette.active.windowText: AppTheme.windowText
    palette.inactive.windowText: AppTheme.windowText
    palette.disabled.windowText: AppTheme.disabledWindowText
    palette.base: AppTheme.base
    palette.alternateBase: AppTheme.alternateBase
    palette.active.text: AppTheme.text
    palette.inactive.text: AppTheme.text
    palette.disabled.text: AppTheme.disabledText
    palette.button: AppTheme.button
    palette.active.buttonText: AppTheme.buttonText
    palette.inactive.buttonText: AppTheme.buttonText
    palette.disabled.buttonText: AppTheme.disabledButtonText
    palette.brightText: AppTheme.brightText
    palette.light: AppTheme.light
    palette.midlight: AppTheme.midlight
    palette.mid: AppTheme.mid
    palette.dark: AppTheme.dark
    palette.shadow: AppTheme.shadow
    palette.highlight: AppTheme.highlight
    palette.highlightedText: AppTheme.highlightedText
    palette.toolTipBase: AppTheme.toolTipBase
    palette.toolTipText: AppTheme.toolTipText

    implicitWidth: 360
    padding: 10

    Component.onCompleted: shownPack = model.currentPack
    Connections {
        target: root.model
        function onCurrentChanged() {
            const pack = root.model.currentPack
            if (pack.length === 0) {
                packArrival.stop()
                root.packFade = 1
                // A picture being replaced can leave the display without a placement for
                // a moment; the same pack back within that moment is no new pack.
                Qt.callLater(root.forgetPack)
            } else if (pack !== root.shownPack) {
                root.shownPack = pack
                packArrival.restart()
            }
        }
    }
    function forgetPack() {
        if (root.model.currentPack.length === 0)
            root.shownPack = ""
    }
    MotionPropertyAnimation {
        id: packArrival
        target: root
        property: "packFade"
        from: 0
        to: 1
        motion: Motion.reduced(Motion.standard, root.reduceMotion)
    }

    background: Rectangle {
        radius: 22
        color: root.translucent ? Qt.alpha(AppTheme.window, 0.96) : AppTheme.window
        border.width: 1
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(0, 0, 0, 0.14)
        opacity: root.reveal
    }

    contentItem: ColumnLayout {
        spacing: 0
        opacity: root.reveal
        transform: Translate { y: root.revealOffset }

        // MARK: Preview box
        Item {
            id: preview
            objectName: "preview"
            Layout.fillWidth: true
            Layout.preferredHeight: width / 1.6

            // Drawn without shader effects, so that the software renderer shows it too:
            // the pictures and the shade round their own corners.
            Item {
                id: previewContent
                anchors.fill: parent

                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: root.quaternary
                }

                Row {
                    id: tileRow
                    anchors.fill: parent
                    spacing: 2

                    Repeater {
                        model: root.model.tiles
                        delegate: Item {
                            id: tile
                            objectName: "panelTile-" + key
                            required property string key
                            required property string name
                            required property url url
                            required property real tileOpacity
                            required property bool isTarget
                            width: (tileRow.width - tileRow.spacing * (root.model.tiles.count - 1)) / root.model.tiles.count
                            height: tileRow.height
                            opacity: tile.tileOpacity

                            MotionBehavior on opacity { motion: Motion.ease }

                            PanelArt {
                                anchors.fill: parent
                                url: tile.url
                                maxPixels: 900
                                radius: 12
                                fadeMilliseconds: root.peekMilliseconds
                                placeholder: root.quaternary
                            }
                            TapHandler {
                                onTapped: root.model.selectTile(tile.key)
                            }

                            Accessible.role: Accessible.Button
                            Accessible.name: tile.name
                            Accessible.selected: tile.isTarget
                        }
                    }
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 90
                    radius: 12
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
                    }
                }
            }

            // The caption row over the bottom of the preview, its titles from the target's
            // tile on; from the last of several tiles they run leftwards, Previous and Next
            // changing sides.
            RowLayout {
                id: captionRow
                readonly property int tiles: Math.max(1, root.model.tiles.count)
                readonly property real tileWidth: (preview.width - tileRow.spacing * (tiles - 1)) / tiles
                readonly property real tileLeft: Math.max(0, root.model.targetIndex) * (tileWidth + tileRow.spacing)
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: root.model.buttonsLead ? 14 : tileLeft + 14
                anchors.rightMargin: root.model.buttonsLead ? preview.width - tileLeft - tileWidth + 14 : 14
                anchors.bottomMargin: 12
                layoutDirection: root.model.buttonsLead ? Qt.RightToLeft : Qt.LeftToRight
                spacing: 8

                ColumnLayout {
                    objectName: "captionTitles"
                    // From the target's tile towards the buttons, aligned to the tile's edge.
                    readonly property int align: root.model.buttonsLead ? Text.AlignRight : Text.AlignLeft
                    spacing: 1
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom

                    Text {
                        objectName: "peekLabel"
                        horizontalAlignment: parent.align
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        style: Text.Raised
                        styleColor: Qt.rgba(0, 0, 0, 0.35)
                        visible: root.model.peekLabel.length > 0
                        Layout.fillWidth: true
                        text: root.model.peekLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        font.capitalization: Font.AllUppercase
                        font.letterSpacing: 0.4
                        color: "white"
                        opacity: 0.8
                    }
                    Text {
                        objectName: "title"
                        horizontalAlignment: parent.align
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        style: Text.Raised
                        styleColor: Qt.rgba(0, 0, 0, 0.35)
                        Layout.fillWidth: true
                        text: root.model.title
                        textFormat: Text.PlainText
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: "white"
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Text {
                        objectName: "subtitle"
                        horizontalAlignment: parent.align
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        style: Text.Raised
                        styleColor: Qt.rgba(0, 0, 0, 0.35)
                        Layout.fillWidth: true
                        text: root.model.subtitle
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: "white"
                        opacity: 0.82
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }

                Row {
                    objectName: "navigationButtons"
                    spacing: 8
                    Layout.alignment: Qt.AlignVCenter
                    // Previous stays before Next whichever side they stand on.
                    layoutDirection: Qt.LeftToRight

                    GlassButton {
                        objectName: "previousButton"
                        title: qsTr("Previous")
                        systemImage: "backward.fill"
                        detail: root.model.previousDetail
                        help: root.model.helpTag(title, detail)
                        enabled: root.model.previousEnabled
                        onHovering: inside => root.model.hoverPrevious(inside)
                        onClicked: root.model.goBack()
                    }
                    GlassButton {
                        objectName: "nextButton"
                        title: qsTr("Next")
                        systemImage: root.model.nextSymbol
                        detail: root.model.nextDetail
                        help: root.model.helpTag(title, detail)
                        enabled: root.model.nextEnabled
                        onHovering: inside => root.model.hoverNext(inside)
                        onClicked: root.model.shuffleNow()
                    }
                }
            }

            GlassButton {
                objectName: "favouriteButton"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 10
                visible: root.model.hasCurrent
                opacity: (root.model.peekLabel.length > 0 ? 0 : 1) * root.packFade
                title: root.model.favouriteTitle
                systemImage: root.model.favouriteSymbol
                tint: root.model.isFavourite ? "#ff2d55" : "white"
                onClicked: root.model.toggleFavourite()
            }
        }

        // MARK: Colourways and editions
        RowLayout {
            objectName: "colourwayRow"
            visible: root.model.hasCurrent
            opacity: root.packFade
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            spacing: 6

            Item { Layout.fillWidth: true }
            Repeater {
                model: root.model.colourways
                delegate: PressButton {
                    id: cell
                    required property string key
                    required property string name
                    required property url thumbnail
                    required property bool selectable
                    required property bool isCurrent
                    required property real progress
                    required property bool spinning
                    readonly property real cellWidth: Math.min(54, (root.availableWidth - 8 - 6 * (root.model.colourways.count - 1)) / root.model.colourways.count)
                    Layout.preferredWidth: cellWidth
                    Layout.preferredHeight: cellWidth / 1.5
                    enabled: cell.selectable
                    onClicked: root.model.chooseColourway(cell.key)

                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: cell.name
                    Accessible.name: cell.name
                    Accessible.selected: cell.isCurrent

                    contentItem: Item {
                        PanelArt {
                            anchors.fill: parent
                            url: cell.thumbnail
                            maxPixels: 160
                            radius: 5
                            placeholder: root.quaternary
                        }
                        Rectangle {
                            visible: cell.progress >= 0 || cell.spinning
                            anchors.centerIn: parent
                            width: 22
                            height: 22
                            radius: 11
                            color: Qt.alpha(AppTheme.window, 0.7)
                            PanelProgressRing {
                                anchors.fill: parent
                                anchors.margins: 4
                                visible: cell.progress >= 0
                                fraction: Math.max(0, cell.progress)
                                color: root.primary
                            }
                            PanelProgressRing {
                                anchors.fill: parent
                                anchors.margins: 4
                                visible: cell.progress < 0 && cell.spinning
                                fraction: 0.3
                                color: root.primary
                                RotationAnimator on rotation {
                                    running: cell.progress < 0 && cell.spinning
                                    from: 0
                                    to: 360
                                    duration: 900
                                    loops: Animation.Infinite
                                }
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            anchors.margins: -2.5
                            radius: 7
                            color: "transparent"
                            border.width: 2
                            border.color: AppTheme.highlight
                            opacity: cell.isCurrent ? 1 : 0
                            MotionBehavior on opacity { motion: Motion.ease }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
        }

        Rectangle {
            objectName: "editionPicker"
            visible: root.model.hasCurrent
            opacity: root.packFade
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.preferredHeight: 24
            radius: 7
            color: root.quaternary
            Accessible.name: qsTr("Edition")

            Row {
                id: segments
                anchors.fill: parent
                anchors.margins: 2
                Repeater {
                    model: root.model.editions
                    delegate: Segment {}
                }
            }
        }

        // MARK: Failure line
        RowLayout {
            objectName: "failureLine"
            visible: opacity > 0
            opacity: root.model.failure.length > 0 ? 1 : 0
            Layout.fillWidth: true
            Layout.topMargin: visible ? 10 : 0
            Layout.leftMargin: 6
            Layout.rightMargin: 6
            Layout.preferredHeight: visible ? implicitHeight : 0
            spacing: 6
            MotionBehavior on opacity { motion: Motion.standard }

            PanelSymbol {
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                name: "exclamationmark.triangle.fill"
            }
            Label {
                id: failureText
                Layout.fillWidth: true
                text: root.model.failure.length > 0 ? root.model.failure : failureText.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: root.secondary
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.preferredHeight: 1
            color: root.quaternary
        }

        ShuffleBlock {
            Layout.fillWidth: true
            Layout.margins: 4
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            model: root.shuffleModel
            reduceMotion: root.reduceMotion
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.preferredHeight: 1
            color: root.quaternary
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6

            PanelLink {
                objectName: "openLink"
                text: root.model.openTitle
                textColor: root.primary
                onClicked: root.model.openMain()
            }
            Item { Layout.fillWidth: true }
            PanelLink {
                objectName: "settingsLink"
                visible: root.model.offersSettings
                text: qsTr("Settings…")
                textColor: root.primary
                onClicked: root.model.openSettings()
            }
        }
    }

    component Segment: AbstractButton {
        id: segment
        required property var modelData
        readonly property bool selected: segment.modelData.value === root.model.currentEdition
        width: segments.width / Math.max(1, root.model.editions.length)
        height: segments.height
        onClicked: root.model.chooseEdition(segment.modelData.value)
        Accessible.role: Accessible.RadioButton
        Accessible.name: segment.modelData.title
        Accessible.checked: segment.selected

        background: Rectangle {
            radius: 5
            color: segment.selected ? (root.dark ? "#5a5a5e" : "white") : "transparent"
            border.width: segment.selected && !root.dark ? 1 : 0
            border.color: Qt.rgba(0, 0, 0, 0.08)
        }
        contentItem: Text {
            text: segment.modelData.title
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: root.primary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
