import QtQuick
import CorvelKit

// One content on a MorphSurface: built by its Loader at its natural size, reported to the
// surface's model, brought in after the content delay and taken out again when it leaves.
Item {
    id: slot

    required property var identity
    required property int key
    required property bool leaving
    property MorphSurfaceModel surfaceModel
    property Component content

    anchors.centerIn: parent
    width: loader.width
    height: loader.height
    opacity: effect.opacity
    scale: effect.scale
    // The blur is a shader, which the software renderer cannot run: there the content
    // comes without it rather than not at all.
    layer.enabled: effect.blur > 0.05 && GraphicsInfo.api !== GraphicsInfo.Software
    layer.effect: KitBlur { amount: effect.blur }

    MorphContentEffect {
        id: effect
        timing: slot.surfaceModel.timing
        removing: slot.leaving
        reduceMotion: slot.surfaceModel.reduceMotion
    }

    Loader {
        id: loader

        property var identity: slot.identity
        readonly property bool dark: slot.surfaceModel.contentIsDark

        sourceComponent: slot.content
        onImplicitWidthChanged: slot.report()
        onImplicitHeightChanged: slot.report()
        onLoaded: slot.report()
    }

    function report() {
        if (!leaving && loader.item)
            surfaceModel.reportSize(key, Qt.size(loader.implicitWidth, loader.implicitHeight));
    }

    SequentialAnimation {
        id: entering
        PauseAnimation { duration: slot.surfaceModel.insertionAnimation.delayMilliseconds }
        MotionPropertyAnimation {
            target: effect
            property: "progress"
            to: 1
            motion: slot.surfaceModel.insertionAnimation
        }
    }

    MotionPropertyAnimation {
        id: removing
        target: effect
        property: "progress"
        to: 0
        motion: slot.surfaceModel.removalAnimation
        onFinished: slot.surfaceModel.finishRemoval(slot.key)
    }

    Component.onCompleted: entering.start()
    onLeavingChanged: {
        if (leaving) {
            entering.stop();
            removing.start();
        }
    }
}
