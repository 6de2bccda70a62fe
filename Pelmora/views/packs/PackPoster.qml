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
    property string hint
    // Reduce Motion keeps the slideshow and shortens its crossfade.
    property bool reduceMotion: ViewEnvironment.reduceMotion
    readonly property int crossfadeMs: packs ? (reduceMotion ? packs.posterReducedCrossfadeMs : packs.posterCrossfadeMs)
                                             : (reduceMotion ? 150 : 350)

    property int index: 0
    readonly property var art: current.dark ? darkArt : lightArt
    readonly property url shownArt: art && art.length > index ? art[index] : ""

    hoverEnabled: true
    Accessible.description: hint

    Timer {
        interval: poster.stepMs
        repeat: true
        running: poster.hovered && poster.art.length >= 2
        onTriggered: if (poster.packs) poster.index = poster.packs.nextPosterIndex(true, poster.index, poster.art.length)
    }
    onHoveredChanged: if (!hovered && packs) index = packs.nextPosterIndex(false, index, art.length)
    Component.onCompleted: current.url = shownArt

    // The picture going fades out under the one coming as that one fades in.
    onShownArtChanged: {
        if (current.url === shownArt)
            return
        if (current.url.toString().length > 0) {
            previous.url = current.url
            previous.opacity = current.opacity
            current.opacity = 0
            crossfade.restart()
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
                objectName: "posterPrevious"
                opacity: 0
            }
            ArtImage {
                id: current
                objectName: "posterCurrent"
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

            ParallelAnimation {
                id: crossfade
                NumberAnimation {
                    target: current; property: "opacity"; to: 1
                    duration: poster.crossfadeMs; easing.type: Easing.InOutQuad
                }
                NumberAnimation {
                    target: previous; property: "opacity"; to: 0
                    duration: poster.crossfadeMs; easing.type: Easing.InOutQuad
                }
            }
        }
        // The name, at most one badge, then the price at the trailing end.
        RowLayout {
            id: titleRow
            Layout.fillWidth: true
            spacing: 6
            Label {
                objectName: "posterName"
                // What the badge, the spacer and the price leave; cut short at its end.
                readonly property real others: (badgeItem.visible ? badgeItem.implicitWidth + 6 : 0) + 4 + 6
                                               + (priceLabel.visible ? priceLabel.implicitWidth + 6 : 0)
                Layout.preferredWidth: Math.max(0, Math.min(implicitWidth, titleRow.width - others))
                Layout.alignment: Qt.AlignBaseline
                text: poster.packName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.weight: Font.DemiBold
            }
            Badge {
                id: badgeItem
                Layout.alignment: Qt.AlignBaseline
                visible: poster.badge.length > 0
                text: poster.badge
                prominent: poster.prominentBadge
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 4
            }
            Label {
                id: priceLabel
                Layout.alignment: Qt.AlignBaseline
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
