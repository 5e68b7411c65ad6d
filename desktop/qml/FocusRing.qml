import QtQuick
import QtQuick.Controls
import Mossferry

// An edge around a list row reached from the keyboard: the style draws none on rows. The
// accent on a plain row, the selected text's colour on a selected one, so that it shows on both.
Rectangle {
    required property ItemDelegate control
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: 1
    z: 1
    radius: 2
    color: "transparent"
    border.width: 2
    border.color: control.highlighted ? control.palette.highlightedText : Theme.accentText
    visible: control.visualFocus
}
