import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The preview's page list: each rebuilt page with the share of its text kept, by path or
// worst first; choosing one shows it in the panes.
ColumnLayout {
    id: list
    required property PreviewViewRules viewRules
    spacing: 0

    OutlinedCheckBox {
        objectName: "worstFirstBox"
        Layout.fillWidth: true
        text: "Worst first"
        checked: list.viewRules.worstFirst
        onToggled: list.viewRules.worstFirst = checked
        font.pointSize: Qt.application.font.pointSize * 0.85
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: "Put the pages that kept the least of the original's text first"
    }
    ListView {
        objectName: "pageList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        model: list.viewRules.pages
        currentIndex: list.viewRules.currentIndex
        ScrollBar.vertical: ScrollBar {}
        delegate: PreviewPageRow {
            viewRules: list.viewRules
        }
    }
}
