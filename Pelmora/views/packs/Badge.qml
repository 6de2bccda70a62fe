import QtQuick
import QtQuick.Controls

// A pack's status in its poster's title row: the accent colour when prominent, the
// secondary colour otherwise, over a 14 % tint of that colour.
Label {
    id: badge
    property bool prominent
    readonly property color tone: prominent ? palette.highlight : Qt.alpha(palette.windowText, 0.6)
    textFormat: Text.PlainText
    font.pixelSize: 11
    font.weight: Font.DemiBold
    leftPadding: 5
    rightPadding: 5
    topPadding: 1.5
    bottomPadding: 1.5
    color: tone
    background: Rectangle {
        radius: 4
        color: Qt.alpha(badge.tone, 0.14)
    }
}
