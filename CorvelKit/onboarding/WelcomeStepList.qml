import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The checklist's scrolling column of steps: it keeps the tallest height it has had,
// fades its content at the top and bottom edges, and scrolls to the current step.
Item {
    id: root

    required property WelcomeModel welcome
    property Component accessory: null
    property bool reduceMotion: false

    readonly property real fade: 12
    // The scroll view reaches 12 pt into its neighbours above and below.
    implicitHeight: welcome.minimumStepsHeight
    property bool scrolledOnce: false

    // Content passing the first or last 12 pt of the visible area fades out.
    Column {
        id: edgeFade
        anchors.fill: flick
        visible: false
        Rectangle {
            width: parent.width
            height: root.fade
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 1; color: "black" }
            }
        }
        Rectangle { width: parent.width; height: parent.height - 2 * root.fade; color: "black" }
        Rectangle {
            width: parent.width
            height: root.fade
            gradient: Gradient {
                GradientStop { position: 0; color: "black" }
                GradientStop { position: 1; color: "transparent" }
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.topMargin: -root.fade
        anchors.bottomMargin: -root.fade
        contentWidth: width
        contentHeight: Math.max(root.welcome.minimumStepsHeight, column.height) + 2 * root.fade
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}
        // The fading edge is a shader mask, which the software renderer cannot run (it
        // would draw nothing): there the list ends without a fade.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: KitOpacityMask { maskSource: edgeFade }

        Behavior on contentY {
            enabled: !root.reduceMotion && root.scrolledOnce
            MotionPropertyAnimation { motion: Motion.standard }
        }

        ReducibleTransition {
            y: root.fade
            width: flick.width
            shown: root.welcome.stage >= 3
            kind: TransitionEffect.BlurRise
            animation: Motion.gentle
            Column {
                id: column
                width: flick.width
                spacing: 20
                onHeightChanged: root.welcome.reportStepsHeight(height)
                Repeater {
                    model: root.welcome
                    delegate: Column {
                        id: group
                        required property string stepId
                        required property string title
                        required property string detail
                        required property string actionTitle
                        required property bool isCurrent
                        required property var progress
                        required property string badgeSymbol
                        required property int badgeColor
                        required property string badgeLabel
                        required property int control
                        required property real rowOpacity
                        width: column.width
                        spacing: 20
                        WelcomeStepRow {
                            objectName: "stepRow-" + group.stepId
                            width: parent.width
                            title: group.title
                            detail: group.detail
                            actionTitle: group.actionTitle
                            actionTitles: root.welcome.actionTitles
                            badgeSymbol: group.badgeSymbol
                            badgeColor: group.badgeColor
                            badgeLabel: group.badgeLabel
                            control: group.control
                            progress: group.progress
                            rowOpacity: group.rowOpacity
                            motion: root.welcome.doneStepsChanging && !root.reduceMotion ? Motion.standard : Motion.none
                            onRun: root.welcome.runStep(group.stepId)
                        }
                        Loader {
                            x: 40
                            width: parent.width - 40
                            active: group.isCurrent && root.accessory !== null
                            visible: active
                            sourceComponent: root.accessory
                            property string stepId: group.stepId
                        }
                    }
                }
            }
        }
    }

    // Scroll as little as it takes to show the current step's group: at once the first
    // time, with the standard spring after that.
    function scrollToCurrent() {
        const id = welcome.currentStepId
        if (!id.length || welcome.stage < 3)
            return
        for (let i = 0; i < column.children.length; ++i) {
            const group = column.children[i]
            if (group.stepId !== id)
                continue
            const top = group.y + root.fade
            const bottom = top + group.height
            let y = flick.contentY
            if (top - root.fade < y)
                y = top - root.fade
            else if (bottom + root.fade > y + flick.height)
                y = bottom + root.fade - flick.height
            flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
            break
        }
        scrolledOnce = true
    }
    Connections {
        target: root.welcome
        function onCurrentStepChanged() { Qt.callLater(root.scrollToCurrent) }
        function onStageChanged() { if (root.welcome.stage >= 3 && !root.scrolledOnce) Qt.callLater(root.scrollToCurrent) }
    }
}
