import QtQuick
import Pelmora

// A picture of the panel at thumbnail size over its placeholder. A new address fades in
// over the picture it replaces.
Item {
    id: art

    property url url
    property int maxPixels: 160
    property int fadeMilliseconds: 200
    property color placeholder: "#30808080"

    Rectangle {
        anchors.fill: parent
        color: art.placeholder
    }

    // Two layers take turns: the newer one fades in over the older.
    property bool frontIsA: true
    onUrlChanged: {
        const next = art.frontIsA ? b : a
        next.source = art.url
        next.z = 1
        (art.frontIsA ? a : b).z = 0
        next.opacity = 0
        fade.target = next
        fade.restart()
        art.frontIsA = !art.frontIsA
    }

    Image {
        id: a
        anchors.fill: parent
        source: art.url
        sourceSize: Qt.size(art.maxPixels, art.maxPixels)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
    }
    Image {
        id: b
        anchors.fill: parent
        opacity: 0
        sourceSize: Qt.size(art.maxPixels, art.maxPixels)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        smooth: true
    }

    NumberAnimation {
        id: fade
        property: "opacity"
        to: 1
        duration: art.fadeMilliseconds
        easing.type: Easing.OutCubic
    }
}
