import QtQuick
import QtQuick.Controls

// A small capsule over a poster: accent-filled when prominent, quiet otherwise.
Label {
    id: badge
    property bool prominent
    textFormat: Text.PlainText
    font.pixelSize: 11
    font.weight: Font.DemiBold
    leftPadding: 8
    rightPadding: 8
    topPadding: 3
    bottomPadding: 3
    color: prominent ? palette.highlightedText : palette.text
    background: Rectangle {
        radius: height / 2
        color: badge.prominent ? badge.palette.highlight : badge.palette.base
        opacity: badge.prominent ? 1 : 0.85
    }
}
