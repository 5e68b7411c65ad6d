import QtQuick
import QtQuick.Controls
import Mossferry

// The style's menu item with its action's shortcut at the right, as desktop menus show it.
MenuItem {
    id: item
    readonly property string shortcutText: item.action ? ShortcutText.of(item.action.shortcut) : ""
    rightPadding: shortcutLabel.text ? shortcutLabel.implicitWidth + 28 : 6
    Label {
        id: shortcutLabel
        objectName: "shortcutText"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: item.shortcutText
        color: item.highlighted ? item.palette.highlightedText : Theme.muted
        Accessible.ignored: true
    }
}
