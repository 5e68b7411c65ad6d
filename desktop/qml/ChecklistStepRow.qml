import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A numbered step for moving the domain, its text selectable for copying.
RowLayout {
    required property string modelData
    required property int index
    Layout.fillWidth: true
    spacing: 8
    Label {
        Layout.alignment: Qt.AlignTop
        text: (index + 1) + "."
        font.family: "monospace"
        color: Theme.muted
    }
    TextEdit {
        objectName: "checklistStep" + (index + 1)
        Layout.fillWidth: true
        text: modelData
        readOnly: true
        selectByMouse: true
        wrapMode: Text.Wrap
        // On the window, not in a text field.
        color: palette.windowText
        selectionColor: palette.highlight
        selectedTextColor: palette.highlightedText
        font: Qt.application.font
    }
}
