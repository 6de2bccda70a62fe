import QtQuick
import Qt5Compat.GraphicalEffects

// The kit's blur as a layer effect: `amount` is the blur radius in points, taken as the
// Gaussian's standard deviation the way the desktop's blur effects do.
GaussianBlur {
    property real amount: 0

    deviation: amount
    radius: Math.min(31, Math.ceil(amount * 2))
    samples: radius * 2 + 1
    transparentBorder: true
}
