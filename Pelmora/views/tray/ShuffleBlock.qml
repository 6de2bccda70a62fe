import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvelKit
import Pelmora

// The panel's shuffle section: state, what comes next, the switch (or Resume), and how
// often and from where.
ColumnLayout {
    id: block

    required property ShuffleBlockModel model
    property color primary: palette.windowText
    property color secondary: Qt.alpha(palette.windowText, 0.6)
    property color fill: Qt.alpha(palette.windowText, 0.08)

    spacing: 10

    RowLayout {
        spacing: 10
        Layout.fillWidth: true

        Rectangle {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Layout.alignment: Qt.AlignVCenter
            radius: 8
            color: block.fill

            SymbolReplace {
                objectName: "shuffleSymbol"
                anchors.centerIn: parent
                width: 14
                height: 14
                name: block.model.symbol
                color: block.model.paused ? block.secondary : block.primary
            }
        }

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true

            Label {
                text: block.model.title
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: block.primary
            }
            Label {
                objectName: "shuffleStatus"
                Layout.fillWidth: true
                text: block.model.status
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: block.secondary
            }
        }

        Button {
            visible: block.model.paused
            text: qsTr("Resume")
            highlighted: true
            font.pixelSize: 11
            onClicked: block.model.resume()
        }

        Switch {
            objectName: "shuffleSwitch"
            visible: !block.model.paused
            checked: block.model.isOn
            onToggled: block.model.isOn = checked
            Accessible.name: qsTr("Shuffle")
            padding: 0
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 38
        enabled: block.model.isOn

        ComboBox {
            objectName: "intervalPicker"
            model: block.model.intervalTitles
            currentIndex: block.model.interval
            onActivated: index => block.model.interval = index
            font.pixelSize: 11
            implicitContentWidthPolicy: ComboBox.WidestText
            Accessible.name: qsTr("Change")
        }
        ComboBox {
            objectName: "sourcePicker"
            model: block.model.sourceTitles
            currentIndex: block.model.source
            onActivated: index => block.model.source = index
            font.pixelSize: 11
            implicitContentWidthPolicy: ComboBox.WidestText
            Accessible.name: qsTr("Shuffle from")
        }
        Item {
            Layout.fillWidth: true
        }
    }
}
