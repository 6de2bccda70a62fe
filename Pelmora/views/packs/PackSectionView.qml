import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelmora

// One section of the packs page: its title and count, then its posters in as many
// columns of 200 to 320 wide as fit, 20 apart.
ColumnLayout {
    id: view
    property var section
    property var packsModel: null
    property Item viewport: null
    signal open(string slug)
    spacing: 12

    readonly property real available: Layout.preferredWidth > 0 ? Layout.preferredWidth : width
    readonly property int columns: Math.max(1, Math.floor((available + 20) / (200 + 20)))
    readonly property real cellWidth: Math.min(320, (available - (columns - 1) * 20) / columns)

    RowLayout {
        spacing: 6
        Label {
            text: view.section.title
            textFormat: Text.PlainText
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Label {
            Layout.alignment: Qt.AlignBaseline
            text: view.section.countText
            textFormat: Text.PlainText
            opacity: 0.6
        }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: view.columns
        columnSpacing: 20
        rowSpacing: 22

        Repeater {
            model: view.section.packs
            delegate: PackPoster {
                required property string slug
                required property string name
                required property string subtitle
                required property string badgeText
                required property bool badgeProminent
                required property string price
                required property bool showsPrice
                required property string accessibleName
                required property string accessibilityHint
                required property var lightThumbnails
                required property var darkThumbnails
                Layout.preferredWidth: view.cellWidth
                Layout.alignment: Qt.AlignTop | Qt.AlignHCenter
                packName: name
                packs: view.packsModel
                viewport: view.viewport
                lightArt: lightThumbnails
                darkArt: darkThumbnails
                packSubtitle: subtitle
                badge: badgeText
                prominentBadge: badgeProminent
                priceText: showsPrice ? price : ""
                Accessible.name: accessibleName
                hint: accessibilityHint
                onClicked: view.open(slug)
            }
        }
    }
}
