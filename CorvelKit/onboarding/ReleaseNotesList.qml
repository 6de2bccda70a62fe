import QtQuick
import QtQuick.Controls
import CorvelKit

// The notes of some releases, one grouped box per kind of note. Sections appear one by
// one as `revealed` rises (blur-rise in, fade out, played with `animation`); the user
// can collapse each one. The whole list comes and goes with `shown`, by the blur-replace
// (growing in, shrinking away) played with `shownAnimation`; under Reduce Motion at once.
Item {
    id: root

    // A list of changelog releases, as C++ hands them over.
    property var releases
    property int revealed: 0
    // What the caller animates its reveal count with.
    property motionAnimation animation: Motion.gentle
    property bool shown: true
    property motionAnimation shownAnimation: Motion.standard
    readonly property alias model: notes

    SystemPalette { id: system }

    ReleaseNotesModel {
        id: notes
        releases: root.releases
        revealed: root.revealed
        dark: ViewEnvironment.dark
    }

    ReducibleTransition {
        objectName: "notesTransition"
        anchors.fill: parent
        shown: root.shown
        kind: TransitionEffect.BlurReplace
        animation: root.shownAnimation

        Flickable {
            id: flick
            anchors.fill: parent
            contentWidth: width
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // The fading edge is a shader mask, which the software renderer cannot run (it
            // would draw nothing): there the list ends without a fade.
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: KitOpacityMask {
                maskSource: Item {
                    width: flick.width
                    height: flick.height
                    Rectangle {
                        width: parent.width
                        height: 20
                        gradient: Gradient {
                            GradientStop { position: 0; color: "transparent" }
                            GradientStop { position: 1; color: "black" }
                        }
                    }
                    Rectangle {
                        y: 20
                        width: parent.width
                        height: parent.height - 20
                        color: "black"
                    }
                }
            }

            Column {
                id: column
                width: flick.width
                topPadding: 12
                bottomPadding: 16
                spacing: 12

                Repeater {
                    model: 4
                    delegate: ReducibleTransition {
                        id: slot
                        required property int index
                        readonly property var section: notes.sections[index]
                        objectName: "notesSection" + index
                        kind: TransitionEffect.BlurRise
                        animation: root.animation
                        shown: section.shown
                        x: 20
                        width: column.width - 40
                        height: box.implicitHeight

                        Rectangle {
                            id: box
                            width: slot.width
                            implicitHeight: content.implicitHeight
                            radius: 10
                            color: ViewEnvironment.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(1, 1, 1, 0.7)
                            border.width: 1
                            border.color: ViewEnvironment.dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0, 0, 0, 0.06)

                            Column {
                                id: content
                                width: parent.width
                                leftPadding: 12
                                rightPadding: 12

                                NotesHeader {
                                    objectName: "notesHeader" + slot.index
                                    width: content.width - 24
                                    kind: slot.section.kind
                                    title: slot.section.title
                                    symbol: slot.section.symbol
                                    tint: slot.section.tint
                                    isExpanded: slot.section.expanded
                                    accessibleValue: slot.section.accessibleValue
                                    onToggle: notes.toggle(slot.section.kind)
                                }

                                Item {
                                    id: rows
                                    width: content.width - 24
                                    height: slot.section.expanded ? noteColumn.implicitHeight : 0
                                    clip: true
                                    MotionBehavior on height { motion: Motion.standard }

                                    Column {
                                        id: noteColumn
                                        width: parent.width
                                        bottomPadding: 10
                                        spacing: 8
                                        Repeater {
                                            model: slot.section.notes
                                            delegate: Row {
                                                required property string modelData
                                                spacing: 10
                                                width: noteColumn.width
                                                KitSymbol {
                                                    name: "sparkle"
                                                    width: 22
                                                    height: 10
                                                    y: 3
                                                    color: Qt.rgba(system.windowText.r, system.windowText.g,
                                                                   system.windowText.b, 0.5)
                                                    Accessible.ignored: true
                                                }
                                                Text {
                                                    width: parent.width - 32
                                                    // Read out as the plain sentence, without the markup.
                                                    Accessible.role: Accessible.StaticText
                                                    Accessible.name: modelData.replace(/<[^>]*>/g, "").replace(/&lt;/g, "<")
                                                                              .replace(/&gt;/g, ">").replace(/&quot;/g, "\"")
                                                                              .replace(/&#39;/g, "'").replace(/&amp;/g, "&")
                                                    // Our own markup over escaped text: see ReleaseNotes::markup.
                                                    textFormat: Text.StyledText
                                                    text: modelData
                                                    wrapMode: Text.Wrap
                                                    font.pixelSize: 13
                                                    color: system.windowText
                                                    linkColor: system.highlight
                                                    onLinkActivated: link => notes.openLink(link)
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
