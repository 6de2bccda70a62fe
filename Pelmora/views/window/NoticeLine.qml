import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The shop's transient status on the kit's morphing surface: downloads running, a file
// saved, or a failure. The notice's identity is the surface's, so a new notice morphs and
// progress within one batch updates in place. At most 420 × 60; with no notice nothing
// shows and clicks go through to what lies under it.
Item {
    id: line

    readonly property alias model: notice
    readonly property real maximumWidth: 420

    width: Math.min(maximumWidth, parent ? parent.width - 24 : maximumWidth)
    height: 60
    enabled: notice.isPresent

    NoticeViewModel {
        id: notice
        shop: Shop
    }

    MorphSurface {
        id: surface
        objectName: "noticeSurface"
        anchors.fill: parent
        identity: notice.surfaceId
        cornerRadius: 18
        fill: MorphFill.Glass
        timing: MorphTiming.standard
        seed: Qt.size(56, 28)
        seedIsSolid: false
        anchor: Qt.AlignBottom

        content: Component {
            Item {
                id: body
                // The row's room inside the frame, after its insets (and a point for the
                // layout's rounding).
                readonly property real room: line.width - 32 - 1
                readonly property color primary: surface.model.contentIsDark ? "white" : "#1d1d1f"
                implicitWidth: row.implicitWidth + 32
                implicitHeight: Math.min(line.height, row.implicitHeight + 20)

                RowLayout {
                    id: row
                    anchors.centerIn: parent
                    spacing: 10

                    ProgressCircle {
                        objectName: "noticeProgress"
                        visible: notice.kind === NoticeViewModel.Downloading
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        value: notice.fraction
                        lineWidth: 2.5
                        tint: body.primary
                        track: Qt.alpha(body.primary, 0.2)
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: notice.text
                    }
                    KitSymbol {
                        objectName: "noticeSymbol"
                        visible: notice.kind === NoticeViewModel.Saved || notice.kind === NoticeViewModel.Failed
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        name: notice.kind === NoticeViewModel.Saved ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                        color: notice.kind === NoticeViewModel.Saved ? "#34c759" : "#ffcc00"
                        Accessible.ignored: true
                    }
                    Label {
                        id: message
                        objectName: "noticeText"
                        readonly property real others: 26 + (percent.visible ? percent.implicitWidth + 10 : 0)
                                                       + (reveal.visible ? reveal.implicitWidth + 10 : 0)
                        Layout.preferredWidth: Math.floor(Math.min(implicitWidth, body.room - others))
                        text: notice.text
                        textFormat: Text.PlainText
                        color: body.primary
                        // A saved file's name stays on one line; a failure takes two at most.
                        wrapMode: notice.kind === NoticeViewModel.Failed ? Text.Wrap : Text.NoWrap
                        maximumLineCount: notice.kind === NoticeViewModel.Failed ? 2 : 1
                        elide: Text.ElideRight
                    }
                    Label {
                        id: percent
                        objectName: "noticePercent"
                        visible: notice.percentText.length > 0
                        text: notice.percentText
                        textFormat: Text.PlainText
                        color: body.primary
                        opacity: 0.6
                    }
                    Button {
                        id: reveal
                        objectName: "noticeReveal"
                        visible: notice.actionText.length > 0
                        text: notice.actionText
                        flat: true
                        palette.buttonText: "#0a84ff"
                        onClicked: notice.revealFile()
                    }
                }
            }
        }
    }
}
