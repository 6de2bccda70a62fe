import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelmora

// The shop's transient status: downloads running, a file saved, or a failure.
Pane {
    id: line
    visible: notice.isPresent
    padding: 8
    leftPadding: 14
    rightPadding: 14

    NoticeViewModel {
        id: notice
        shop: Shop
    }

    background: Rectangle {
        radius: height / 2
        color: line.palette.window
        border.color: line.palette.mid
    }

    RowLayout {
        spacing: 10
        ProgressBar {
            visible: notice.kind === NoticeViewModel.Downloading
            Layout.preferredWidth: 120
            value: notice.fraction
        }
        Label {
            text: notice.text
            textFormat: Text.PlainText
        }
        Label {
            visible: notice.percentText.length > 0
            text: notice.percentText
            textFormat: Text.PlainText
            opacity: 0.7
        }
        Button {
            visible: notice.actionText.length > 0
            text: notice.actionText
            flat: true
            onClicked: notice.revealFile()
        }
    }
}
