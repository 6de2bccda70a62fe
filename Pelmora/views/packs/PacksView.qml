import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pelmora

// The packs page: the sign-in banner while not signed in, then "Yours", "Free" and
// "In the shop", each a grid of posters filtered by the search text, with the shop's
// notice line over the bottom edge.
Item {
    id: page
    property alias query: packs.query
    signal open(string slug)

    PacksViewModel {
        id: packs
        shop: Shop
        account: Account
        onPackOpened: slug => page.open(slug)
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 28

            Item { Layout.preferredHeight: 24 - 28 } // the page's top inset

            SignInBanner {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                visible: packs.showsSignInBanner
            }

            Repeater {
                model: packs.sections
                delegate: PackSectionView {
                    required property var modelData
                    section: modelData
                    packsModel: packs
                    viewport: scroll
                    Layout.preferredWidth: scroll.availableWidth - 48
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    onOpen: slug => packs.open(slug)
                }
            }

            ContentUnavailable {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 80
                visible: packs.showsNoResults
                label: packs.noResultsTitle
                description: packs.noResultsDetail
            }

            Item { Layout.preferredHeight: 24 + 40 - 28 } // the bottom inset, clear of the notice line
        }
    }

    NoticeLine {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 18
    }
}
