import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// An open pack: for now its slug and the way back to the packs.
Item {
    id: page
    property string slug
    signal back()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12
        Button {
            text: qsTr("Packs")
            flat: true
            onClicked: page.back()
        }
        Label {
            text: page.slug
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }
        Item { Layout.fillHeight: true }
    }
}
