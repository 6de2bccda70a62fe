import QtQuick
import CorvelKit

// The tinted light behind a hero: a wide wash and a soft halo, both centred
// `iconCentre` points below the top. It takes all the room it is given and no clicks.
IconGlowLayer {
    Accessible.ignored: true
    enabled: false
    tint: "#0a84ff"
    strength: 1
    iconCentre: 84
}
