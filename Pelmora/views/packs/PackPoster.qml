import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// A pack's poster: its artwork tile with the badge, then its name, subtitle and price.
// While the pointer rests on it, the artwork crossfades through the colourways.
PressButton {
    id: poster
    property string packName
    property string packSubtitle
    property string badge
    property bool prominentBadge
    property string priceText
    // The colourways' thumbnails, one per colourway; empty where one has none.
    property var lightArt: []
    property var darkArt: []
    // The scrolling view the poster lies in: its artwork loads only near it.
    property Item viewport: null
    // The packs page's model: the slideshow's steps and timings are its rules.
    property var packs: null
    readonly property int stepMs: packs ? packs.posterSlideshowStepMs : 850
    readonly property int crossfadeMs: packs ? packs.posterCrossfadeMs : 350

    property int index: 0
    readonly property var art: current.dark ? darkArt : lightArt
    readonly property url shownArt: art && art.length > index ? art[index] : ""

    hoverEnabled: true

    Timer {
        interval: poster.stepMs
        repeat: true
        running: poster.hovered && poster.art.length >= 2
        onTriggered: if (poster.packs) poster.index = poster.packs.nextPosterIndex(true, poster.index, poster.art.length)
    }
    onHoveredChanged: if (!hovered && packs) index = packs.nextPosterIndex(false, index, art.length)
    Component.onCompleted: current.url = shownArt

    // The picture going keeps showing under the one coming while they crossfade.
    onShownArtChanged: {
        if (previous.url !== current.url && current.url.toString().length > 0) {
            previous.url = current.url
            previous.opacity = 1
            fadeOut.restart()
        }
        current.url = shownArt
    }

    contentItem: ColumnLayout {
        spacing: 6

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width / 1.6
            radius: 10
            color: poster.palette.mid
            opacity: poster.hovered ? 0.9 : 1

            ArtImage {
                id: previous
                anchors.fill: parent
                radius: 10
                maxPixels: 640
                placeholderColor: "transparent"
                viewport: poster.viewport
                opacity: 0
                NumberAnimation on opacity {
                    id: fadeOut
                    running: false
                    to: 0
                    duration: poster.crossfadeMs
                    easing.type: Easing.InOutQuad
                }
            }
            ArtImage {
                id: current
                anchors.fill: parent
                radius: 10
                maxPixels: 640
                placeholderColor: previous.hasImage ? "transparent" : poster.palette.mid
                viewport: poster.viewport
            }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(poster.palette.windowText.r, poster.palette.windowText.g,
                                      poster.palette.windowText.b, 0.08)
            }

            Badge {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 8
                visible: poster.badge.length > 0
                text: poster.badge
                prominent: poster.prominentBadge
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: poster.packName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.weight: Font.DemiBold
            }
            Label {
                visible: poster.priceText.length > 0
                text: poster.priceText
                textFormat: Text.PlainText
                opacity: 0.7
            }
        }
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: poster.packSubtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            opacity: 0.7
        }
    }
}
