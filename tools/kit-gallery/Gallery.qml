import QtQuick
import QtQuick.Controls
import CorvelKit

// Sample scenes of the kit's effects, one beside the other; the gallery program sets
// their moments and grabs each one.
Rectangle {
    id: root
    width: 1240
    height: 700
    color: palette.window

    property alias reveal: reveal
    property alias number: number
    property alias welcomeHost: welcomeHost

    Column {
        x: 20
        y: 20
        spacing: 30
        Rectangle {
            objectName: "revealFrame"
            width: 360
            height: 60
            color: palette.base
            TextRevealContent {
                id: reveal
                anchors.centerIn: parent
                text: "Welcome to Pelmora"
                font.pixelSize: 26
                font.weight: Font.DemiBold
                color: palette.windowText
                shown: false
            }
        }
        Rectangle {
            objectName: "numberFrame"
            width: 160
            height: 60
            color: palette.base
            RollingNumber {
                id: number
                anchors.centerIn: parent
                value: 9
                fractionDigits: 0
                font.pixelSize: 32
            }
        }
    }

    Item {
        id: welcomeHost
        objectName: "welcomeHost"
        x: 420
        y: 0
        width: 480
        height: 700
        clip: true
    }
}
