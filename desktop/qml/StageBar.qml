import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The five stages as buttons, the current one marked, and what Claude has cost so far.
Pane {
    id: bar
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
                contentItem: Label {
                    text: stageButton.text
                    color: stageButton.current ? bar.palette.highlight : bar.palette.windowText
                    font.bold: stageButton.current
                }
                background: Rectangle {
                    radius: height / 2
                    color: stageButton.current
                           ? Qt.rgba(bar.palette.highlight.r, bar.palette.highlight.g, bar.palette.highlight.b, 0.18)
                           : stageButton.hovered ? Qt.rgba(bar.palette.windowText.r, bar.palette.windowText.g,
                                                          bar.palette.windowText.b, 0.06)
                                                 : "transparent"
                }
            }
        }

        Item { Layout.fillWidth: true }

        Label {
            objectName: "spendText"
            visible: AppBridge.current.spendText !== ""
            text: AppBridge.current.spendText
            color: palette.placeholderText
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
    }
}
