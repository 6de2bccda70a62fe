import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// One step of the welcome checklist: badge, title and detail, and an action area as
// wide as the widest action button of the list, so texts never move sideways. What a
// change of the done steps brings (the badge's symbol and colour, the row's dimming, the
// control) is played with `motion`; every other change shows at once.
RowLayout {
    id: root

    property string title
    property string detail
    property string actionTitle
    property var actionTitles: []
    property string badgeSymbol
    property int badgeColor: WelcomeModel.Secondary
    property string badgeLabel
    property int control: WelcomeModel.DisabledButton
    property var progress
    property real rowOpacity: 1
    property motionAnimation motion: Motion.none
    signal run()

    spacing: 12
    opacity: rowOpacity
    Behavior on opacity {
        enabled: root.motion.animates
        MotionPropertyAnimation { motion: root.motion }
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: title

    WelcomeBadge {
        Layout.preferredWidth: 28
        Layout.alignment: Qt.AlignVCenter
        symbol: root.badgeSymbol
        label: root.badgeLabel
        motion: root.motion
        color: root.badgeColor === WelcomeModel.Green ? "#34c759"
             : root.badgeColor === WelcomeModel.Accent ? palette.highlight
             : palette.placeholderText
    }

    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        Label {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            text: root.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.65
        }
    }

    Item { Layout.minimumWidth: 16; Layout.fillWidth: false }

    // The hidden buttons give the area the width of the widest title; the visible
    // control sits on top of them at the trailing edge.
    Item {
        id: area
        Layout.alignment: Qt.AlignVCenter
        Layout.minimumWidth: 100
        Layout.preferredWidth: Math.max(100, sizing.width)
        Layout.preferredHeight: Math.max(sizing.height, action.implicitHeight)

        Item {
            id: sizing
            visible: false
            width: childrenRect.width
            height: childrenRect.height
            Repeater {
                model: {
                    const titles = root.actionTitles.slice()
                    if (titles.indexOf(root.actionTitle) < 0)
                        titles.push(root.actionTitle)
                    return titles
                }
                Button { text: modelData; highlighted: true }
            }
        }

        ProgressBar {
            objectName: "stepProgress"
            opacity: root.control === WelcomeModel.ProgressBar ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                enabled: root.motion.animates
                MotionPropertyAnimation { motion: root.motion }
            }
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 100
            from: 0
            to: 1
            value: root.progress === undefined ? 0 : root.progress
            Accessible.name: root.title
        }
        StepSpinner {
            objectName: "stepSpinner"
            opacity: root.control === WelcomeModel.Spinner ? 1 : 0
            visible: opacity > 0
            running: visible
            Behavior on opacity {
                enabled: root.motion.animates
                MotionPropertyAnimation { motion: root.motion }
            }
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 22
        }
        Button {
            id: action
            objectName: "stepAction"
            opacity: root.control === WelcomeModel.ProminentButton || root.control === WelcomeModel.DisabledButton ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                enabled: root.motion.animates
                MotionPropertyAnimation { motion: root.motion }
            }
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.actionTitle
            highlighted: root.control === WelcomeModel.ProminentButton
            enabled: root.control === WelcomeModel.ProminentButton
            onClicked: root.run()
        }
    }
}
