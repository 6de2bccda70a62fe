import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit

// The one form style of every settings pane: grouped sections on the window's own
// background, the first one 8 px below the top of the scrolling content.
ScrollView {
    id: form

    default property alias sections: column.data
    property real sectionSpacing: 18

    contentWidth: availableWidth
    contentHeight: column.implicitHeight + SettingsStyle.paneTopMargin + 20
    clip: true
    background: null

    ColumnLayout {
        id: column
        x: 20
        y: SettingsStyle.paneTopMargin
        width: form.availableWidth - 40
        spacing: form.sectionSpacing
    }
}
