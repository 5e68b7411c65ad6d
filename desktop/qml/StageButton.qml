import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A stage in the stage bar, marked while it is the current one.
AbstractButton {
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
        color: stageButton.current ? Theme.accentText : stageButton.palette.windowText
        font.bold: stageButton.current
    }
    background: Rectangle {
        radius: height / 2
        color: stageButton.current ? Theme.accentFill
             : stageButton.hovered ? Theme.panelFill : "transparent"
        border.width: stageButton.visualFocus ? 2 : 0
        border.color: stageButton.palette.highlight
    }
}
