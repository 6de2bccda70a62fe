import QtQuick

// The texture `source` (a layer's, when this is a layer effect) shown where `maskSource`
// is opaque and faded where it is translucent. The mask is an item, commonly hidden
// (visible: false), drawn into a texture of its own, stretched over this item.
ShaderEffect {
    id: root

    property var source
    property Item maskSource
    readonly property var maskTexture: maskDrawn

    ShaderEffectSource {
        id: maskDrawn
        sourceItem: root.maskSource
        hideSource: false
        smooth: true
        visible: false
    }

    fragmentShader: Qt.resolvedUrl("shaders/mask.frag.qsb")
}
