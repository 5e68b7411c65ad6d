import QtQuick
import QtQuick.Controls
import Mossferry

// The one action a view leads to ("Start Crawl", "Deploy to Cloudflare"): filled with the
// accent colour so that it stands apart from the plain buttons beside it.
Button {
    id: control
    leftPadding: 16
    rightPadding: 16
    topPadding: 6
    bottomPadding: 6
    highlighted: true
    // The style presses a button with Space only; Enter is the key people reach for first.
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? control.palette.highlightedText : Theme.muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 80
        implicitHeight: 26
        radius: 3
        color: !control.enabled ? control.palette.button
             : control.down ? Qt.darker(control.palette.highlight, 1.2)
             : control.hovered ? Qt.lighter(control.palette.highlight, 1.1)
             : control.palette.highlight
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? control.palette.highlightedText
                    : control.enabled ? Qt.darker(control.palette.highlight, 1.3) : Theme.separator
    }
}
