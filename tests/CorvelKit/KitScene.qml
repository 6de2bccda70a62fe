import QtQuick
import CorvelKit

// The kit's buttons and morph surfaces for tst_KitScene, which presses, hovers and
// animates them and photographs each state.
Rectangle {
    width: 760
    height: 300
    color: "#eef0f4"

    Column {
        x: 24
        y: 24
        spacing: 24

        Row {
            spacing: 24
            PressButton {
                objectName: "press"
                reduceMotion: false
                contentItem: Rectangle {
                    implicitWidth: 132
                    implicitHeight: 44
                    radius: 12
                    color: "#3a6ff0"
                    Text {
                        anchors.centerIn: parent
                        text: "Set wallpaper"
                        color: "white"
                        font.pixelSize: 14
                    }
                }
            }
            PressButton {
                objectName: "pressReduced"
                reduceMotion: true
                contentItem: Rectangle {
                    implicitWidth: 132
                    implicitHeight: 44
                    radius: 12
                    color: "#3a6ff0"
                    Text {
                        anchors.centerIn: parent
                        text: "Set wallpaper"
                        color: "white"
                        font.pixelSize: 14
                    }
                }
            }
            HoverButton {
                objectName: "hover"
                text: "Show in Files"
                dark: false
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Row {
            spacing: 24
            MorphSurface {
                objectName: "morphBlack"
                width: 340
                height: 64
                fill: MorphFill.Black
                cornerRadius: 18
                timing: MorphTiming.standard
                seed: Qt.size(56, 28)
                anchor: Qt.AlignBottom
                reduceMotion: false
                content: Component {
                    Text {
                        padding: 14
                        font.pixelSize: 14
                        color: "white"
                        text: "Wallpaper set on 2 displays"
                        textFormat: Text.PlainText
                    }
                }
            }
            MorphSurface {
                objectName: "morphReduced"
                width: 340
                height: 64
                fill: MorphFill.Black
                cornerRadius: 18
                timing: MorphTiming.standard
                seed: Qt.size(56, 28)
                anchor: Qt.AlignBottom
                reduceMotion: true
                content: Component {
                    Text {
                        padding: 14
                        font.pixelSize: 14
                        color: "white"
                        text: "Wallpaper set on 2 displays"
                        textFormat: Text.PlainText
                    }
                }
            }
        }

        Rectangle {
            objectName: "glassBackdrop"
            width: 340
            height: 84
            radius: 12
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: "#f0a35e" }
                GradientStop { position: 1; color: "#7c5cd6" }
            }
            MorphSurface {
                objectName: "morphGlass"
                anchors.fill: parent
                anchors.margins: 10
                fill: MorphFill.Glass
                cornerRadius: 18
                timing: MorphTiming.standard
                seed: Qt.size(56, 28)
                anchor: Qt.AlignBottom
                reduceMotion: false
                dark: false
                content: Component {
                    Text {
                        padding: 14
                        font.pixelSize: 14
                        text: "Downloading 3 files…"
                        textFormat: Text.PlainText
                    }
                }
            }
        }
    }
}
