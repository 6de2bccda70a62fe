import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelmora

// The invitation to sign in at the top of the packs page.
Pane {
    id: banner
    padding: 14

    SignInBannerModel {
        id: model
        account: Account
    }

    background: Rectangle {
        radius: 12
        color: banner.palette.alternateBase
        border.color: banner.palette.mid
    }

    RowLayout {
        anchors.fill: parent
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: model.title
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "signInBannerDetail"
                Layout.fillWidth: true
                text: model.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                opacity: 0.7
            }
        }
        Button {
            text: model.buttonText
            highlighted: true
            onClicked: model.signIn()
        }
    }
}
