import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import CorvelKit

// The sidebar column of a settings split view, held at `sidebarWidth` (NaN: free). In a
// RowLayout or SplitView it asks for exactly that width, and its lock puts the width
// back whenever a layout moves it. It has no collapse control of any kind.
Item {
    id: sidebar

    property alias sidebarWidth: lock.width
    default property alias content: frame.data

    implicitWidth: lock.hasWidth ? lock.width : frame.childrenRect.width
    implicitHeight: frame.childrenRect.height

    Layout.minimumWidth: lock.minimumWidth
    Layout.preferredWidth: lock.preferredWidth
    Layout.maximumWidth: lock.maximumWidth
    Layout.fillWidth: false
    Layout.fillHeight: true
    SplitView.minimumWidth: lock.minimumWidth
    SplitView.preferredWidth: lock.hasWidth ? lock.width : implicitWidth
    SplitView.maximumWidth: lock.maximumWidth
    SplitView.fillWidth: false

    // The content is framed to the column's width.
    Item {
        id: frame
        anchors.fill: parent
    }

    SidebarLock {
        id: lock
        target: sidebar
    }
}
