import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The sign-in sheet: a spinner while a code is requested, the code to compare while the
// browser approval is pending, the message after a failure.
Dialog {
    id: sheet
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: 420
    padding: 24

    SignInSheetModel {
        id: model
        account: Account
    }

    visible: model.isPresented
    onRejected: model.dismissed()

    contentItem: ColumnLayout {
        id: body
        objectName: "signInContent"
        spacing: 14

        // Each new state, a new code included, brings its content in with the standard spring.
        Connections {
            target: model
            function onRevisionChanged() {
                if (ViewEnvironment.reduceMotion)
                    return
                body.opacity = 0
                swap.restart()
            }
        }
        MotionPropertyAnimation {
            id: swap
            target: body
            property: "opacity"
            to: 1
            motion: Motion.standard
        }

        Label {
            Layout.fillWidth: true
            text: model.title
            textFormat: Text.PlainText
            font.pixelSize: 18
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        StepSpinner {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            visible: model.content === SignInSheetModel.Requesting
            running: visible
        }
        // Selectable, so the code can be copied to another device.
        TextEdit {
            objectName: "signInCode"
            Layout.alignment: Qt.AlignHCenter
            visible: model.content === SignInSheetModel.Waiting
            text: model.code
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            color: sheet.palette.text
            selectionColor: sheet.palette.highlight
            selectedTextColor: sheet.palette.highlightedText
            font.pixelSize: 30
            font.family: "monospace"
            font.letterSpacing: 3
            Accessible.role: Accessible.StaticText
            Accessible.name: model.codeAccessibleName
        }
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: model.message
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            opacity: 0.8
        }
        Label {
            objectName: "signInAddressNote"
            Layout.fillWidth: true
            visible: text.length > 0
            text: model.addressNote
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            opacity: 0.8
        }
        TextEdit {
            objectName: "signInAddress"
            Layout.fillWidth: true
            visible: text.length > 0
            text: model.address
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            wrapMode: TextEdit.WrapAnywhere
            horizontalAlignment: TextEdit.AlignHCenter
            color: sheet.palette.text
            selectionColor: sheet.palette.highlight
            selectedTextColor: sheet.palette.highlightedText
            font.family: "monospace"
            Accessible.role: Accessible.StaticText
            Accessible.name: model.address
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            visible: model.content === SignInSheetModel.Waiting
            text: model.waitingText
            textFormat: Text.PlainText
            opacity: 0.6
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            Button {
                objectName: "signInCancel"
                text: model.cancelText
                onClicked: model.cancel()
            }
            Button {
                visible: model.secondaryButtonText.length > 0
                text: model.secondaryButtonText
                highlighted: model.secondaryButtonIsDefault
                onClicked: model.activateSecondary()
            }
        }
        // Return presses the default button, "Start Again".
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: sheet.visible && model.secondaryButtonIsDefault
            onActivated: model.startAgain()
        }
    }
}
