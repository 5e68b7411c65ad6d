import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// One thing the current page lacks of the original: its kind, its text, and the button that
// asks for it back.
RowLayout {
    id: item
    required property var modelData
    required property int index
    required property PreviewViewRules viewRules
    spacing: 10
    Label {
        Layout.preferredWidth: 44
        text: item.modelData.kind
        color: Theme.muted
        font.pointSize: Qt.application.font.pointSize * 0.85
    }
    Label {
        objectName: "missingText" + item.index
        Layout.fillWidth: true
        text: item.modelData.kind === "Text" ? "\u201C" + item.modelData.text + "\u201D" : item.modelData.text
        elide: Text.ElideRight
        maximumLineCount: 1
        ToolTip.visible: textHover.hovered && truncated
        ToolTip.delay: 400
        ToolTip.text: item.modelData.text
        HoverHandler { id: textHover }
    }
    Button {
        objectName: "restoreButton" + item.index
        text: "Revise to restore"
        flat: true
        onClicked: item.viewRules.restore(item.index)
    }
}
