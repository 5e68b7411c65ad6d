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
            delegate: StageButton {}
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
