import QtQuick
import Qt5Compat.GraphicalEffects

// The kit's blur as a layer effect: `amount` is the blur radius in points, taken as the
// Gaussian's standard deviation the way the desktop's blur effects do. The blur runs on
// shaders made once: the Gaussian blur builds new shaders for every new deviation, which
// in an animated blur is a shader compiled on every frame.
FastBlur {
    property real amount: 0

    radius: Math.min(64, amount * 2)
    transparentBorder: true
}
