import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// A pack's poster: its artwork tile with the badge, then its name, subtitle and price.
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

    contentItem: ColumnLayout {
        spacing: 6

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: width * 10 / 16
            radius: 12
            color: poster.palette.mid
            opacity: poster.hovered ? 0.9 : 1

            ArtImage {
                id: art
                anchors.fill: parent
                radius: 12
                maxPixels: 640
                placeholderColor: poster.palette.mid
                url: {
                    const list = art.dark ? poster.darkArt : poster.lightArt
                    return list && list.length > 0 ? list[0] : ""
                }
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
