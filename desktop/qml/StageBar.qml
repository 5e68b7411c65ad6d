import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The five stages as buttons, the current one marked, and what Claude has cost so far.
Pane {
    id: bar
    property bool logToggleVisible: true
    leftPadding: 12
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8

    RowLayout {
        anchors.fill: parent
        spacing: 4

        Repeater {
            model: AppBridge.stageLabels
            delegate: AbstractButton {
                id: stageButton
                required property int index
                required property string modelData
                readonly property bool current: AppBridge.current.stage === index
                objectName: "stageButton" + index
                text: modelData
                leftPadding: 12
                rightPadding: 12
                topPadding: 6
                bottomPadding: 6
                onClicked: AppBridge.current.setStage(index)
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.selected: current
                Accessible.onPressAction: AppBridge.current.setStage(index)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                contentItem: Label {
                    text: stageButton.text
                    color: stageButton.current ? Theme.accentText : bar.palette.windowText
                    font.bold: stageButton.current
                }
                background: Rectangle {
                    radius: height / 2
                    color: stageButton.current ? Theme.accentFill
                         : stageButton.hovered ? Theme.panelFill : "transparent"
                    border.width: stageButton.visualFocus ? 2 : 0
                    border.color: bar.palette.highlight
                }
            }
        }

        Item { Layout.fillWidth: true }

        ToolButton {
            objectName: "logToggle"
            visible: bar.logToggleVisible
            text: AppBridge.logShown ? "Hide Log" : "Show Log"
            checkable: true
            checked: AppBridge.logShown
            onToggled: AppBridge.logShown = checked
        }

        Label {
            objectName: "spendText"
            visible: AppBridge.current.spendText !== ""
            text: AppBridge.current.spendText
            color: Theme.muted
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
    }
}
