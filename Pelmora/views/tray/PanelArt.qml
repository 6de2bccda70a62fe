import QtQuick
import Pelmora

// Artwork of the panel from the shared thumbnail cache. A new address fades in over the
// picture it replaces once it has loaded.
Item {
    id: art

    property url url
    property int maxPixels: 160
    property int fadeMilliseconds: 200
    property color placeholder: "#30808080"
    property real radius: 0
    // The layer that shows the latest address.
    property Item front: a

    onUrlChanged: {
        const next = art.front === a ? b : a
        next.z = 1
        art.front.z = 0
        next.opacity = 0
        art.front = next
        // A layer that holds the address already has nothing more to load.
        if (next.url.toString() === art.url.toString())
            fade.restart()
        else
            next.url = art.url
    }
    Component.onCompleted: a.url = art.url

    ArtImage {
        id: a
        anchors.fill: parent
        maxPixels: art.maxPixels
        radius: art.radius
        placeholderColor: art.placeholder
        onLoaded: if (art.front === a) fade.restart()
    }
    ArtImage {
        id: b
        anchors.fill: parent
        opacity: 0
        maxPixels: art.maxPixels
        radius: art.radius
        placeholderColor: art.placeholder
        onLoaded: if (art.front === b) fade.restart()
    }

    NumberAnimation {
        id: fade
        target: art.front
        property: "opacity"
        to: 1
        duration: art.fadeMilliseconds
        easing.type: Easing.OutCubic
    }
}
