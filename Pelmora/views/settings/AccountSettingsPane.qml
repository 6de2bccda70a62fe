import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The Account tab: who is signed in on this computer, and signing out or in.
SettingsForm {
    id: pane

    AccountSettingsModel {
        id: account
    }

    SettingsSection {
        SettingsRow {
            first: true
            visible: account.isSignedIn
            title: qsTr("Signed in as")
            Label {
                objectName: "email"
                text: account.emailText
                textFormat: Text.PlainText
                opacity: 0.7
            }
        }
        SettingsRow {
            visible: account.isSignedIn
            title: qsTr("Sign out of this computer")
            description: qsTr("Your packs stay yours. Sign in again any time.")
            Button {
                objectName: "signOut"
                text: qsTr("Sign Out")
                onClicked: account.signOut()
            }
        }
        SettingsRow {
            visible: account.isSignedIn
            title: qsTr("Lost or sold a computer?")
            description: qsTr("Sign out of the app on every computer from your library on the website.")
            Button {
                objectName: "openLibrary"
                text: qsTr("Open Library")
                onClicked: account.openLibrary()
            }
        }
        SettingsRow {
            objectName: "libraryBrowserNote"
            visible: account.isSignedIn && account.browserNote.length > 0
            title: account.browserNote
        }
        SettingsRow {
            first: true
            visible: !account.isSignedIn
            title: qsTr("Not signed in")
            description: qsTr("Sign in with the email address you bought with to use your packs.")
            Button {
                objectName: "signIn"
                text: qsTr("Sign In…")
                onClicked: account.signIn()
            }
        }
    }
}
