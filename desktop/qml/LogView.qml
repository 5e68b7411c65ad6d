import QtQuick
import QtQuick.Controls
import Mossferry

// The current project's last log lines as one block of text that can be selected and copied.
ScrollView {
    id: logView
    clip: true
    background: Rectangle {
        radius: 6
        color: Theme.panelFill
    }

    TextArea {
        id: logText
        objectName: "logText"
        Accessible.name: "Log"
        text: AppBridge.current.logText
        placeholderText: "Nothing logged for this migration yet. Each job adds its steps and errors here."
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        // Wrapped: following the newest line would otherwise scroll a long one's start, and
        // every line before it, out of view to the left.
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        padding: 8
        font.family: "monospace"
        font.pointSize: Qt.application.font.pointSize * 0.85
        background: null
        // Follow the newest line, unless the reader is selecting text.
        onTextChanged: if (selectedText === "") cursorPosition = length
    }
}
