import QtQuick
import QtQuick.Controls

// A page's share of text kept on a capsule: green from 98%, orange below, red below 80%
// (the levels come from the rules); "not rebuilt" without a capsule; nothing while unchecked.
Label {
    id: badge
    property string level: "none"
    visible: text !== ""
    Accessible.name: level === "none" ? text : text + " of the original's text kept"
    leftPadding: level === "none" ? 0 : 6
    rightPadding: leftPadding
    topPadding: 1
    bottomPadding: 1
    font.pointSize: Qt.application.font.pointSize * 0.75
    color: level === "none" ? palette.placeholderText : palette.text
    background: Rectangle {
        visible: badge.level !== "none"
        radius: height / 2
        // Tints over the view's own background, so that they read in light and dark alike.
        color: badge.level === "good" ? Qt.rgba(0.18, 0.62, 0.27, 0.22)
             : badge.level === "warning" ? Qt.rgba(0.85, 0.51, 0.17, 0.28)
             : Qt.rgba(0.82, 0.23, 0.23, 0.30)
        border.width: 1
        border.color: badge.level === "good" ? Qt.rgba(0.18, 0.62, 0.27, 0.6)
                    : badge.level === "warning" ? Qt.rgba(0.85, 0.51, 0.17, 0.7)
                    : Qt.rgba(0.82, 0.23, 0.23, 0.75)
    }
}
