import QtQuick
import CorvelKit

// A number whose digits roll to the new value when it changes (a cross-fade under
// Reduce Motion), with digits of equal width so the text does not jitter.
Item {
    id: root

    property real value
    // -1: the locale's standard format; 0 for an integer.
    property int fractionDigits: -1
    property font font
    property color color: palette.windowText
    property bool reduceMotion: ViewEnvironment.reduceMotion
    // 0 → 1 over one change; the gallery sets it to show a change midway.
    property real progress: 1
    readonly property alias text: model.text

    implicitWidth: row.implicitWidth
    implicitHeight: metrics.height

    RollingNumberModel {
        id: model
        value: root.value
        fractionDigits: root.fractionDigits
        onChangesChanged: {
            change.stop()
            root.progress = 0
            change.motion = model.animation(root.reduceMotion)
            change.start()
        }
    }

    MotionPropertyAnimation {
        id: change
        target: root
        property: "progress"
        to: 1
        onFinished: model.settle()
    }

    FontMetrics {
        id: metrics
        font: root.font
        // advanceWidth() is a call, which no binding follows: reading `font` makes these
        // follow a new font.
        readonly property real digitWidth: {
            metrics.font
            return Math.max(advanceWidth("0"), advanceWidth("1"), advanceWidth("2"), advanceWidth("3"),
                            advanceWidth("4"), advanceWidth("5"), advanceWidth("6"), advanceWidth("7"),
                            advanceWidth("8"), advanceWidth("9"))
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: model.text

    Row {
        id: row
        anchors.right: parent.right
        Repeater {
            model: model.cells
            delegate: Item {
                id: cell
                required property var modelData
                readonly property real shift: root.reduceMotion || !modelData.rolls ? 0 : metrics.height
                readonly property int direction: model.increasing ? 1 : -1
                width: {
                    metrics.font // a new font, new widths
                    return modelData.isDigit ? metrics.digitWidth
                                             : metrics.advanceWidth(modelData.to.length ? modelData.to : modelData.from)
                }
                height: metrics.height
                clip: modelData.rolls

                Text {
                    visible: cell.modelData.rolls && cell.modelData.from.length > 0
                    text: cell.modelData.from
                    font: root.font
                    color: root.color
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: -cell.direction * cell.shift * root.progress
                    opacity: 1 - root.progress
                }
                Text {
                    text: cell.modelData.to
                    font: root.font
                    color: root.color
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: cell.direction * cell.shift * (1 - root.progress)
                    opacity: cell.modelData.rolls ? root.progress : 1
                }
            }
        }
    }
}
