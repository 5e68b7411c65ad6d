import QtQuick
import QtQuick.Controls
import Mossferry

// A page's share of text kept on a capsule: green from 98%, orange below, red below 80%
// (the levels come from the rules); "not rebuilt" without a capsule; nothing while unchecked.
Label {
    id: badge
    property string level: "none"
    /// What the figure is, for a screen reader.
    property string meaning: " of the original's text kept"
    /// On a selected row: the capsule turns opaque, so that its text reads on the selection.
    property bool selected: false
    readonly property color tone: level === "good" ? Theme.success : level === "warning" ? Theme.warning : Theme.danger
    visible: text !== ""
    Accessible.name: level === "none" ? text : text + meaning
    leftPadding: level === "none" ? 0 : 6
    rightPadding: leftPadding
    topPadding: 1
    bottomPadding: 1
    font.pointSize: Qt.application.font.pointSize * 0.75
    color: level !== "none" ? palette.text : selected ? palette.highlightedText : Theme.muted
    background: Rectangle {
        visible: badge.level !== "none"
        radius: height / 2
        // The theme's tints over the row, with an edge in the level's own colour, so that the
        // three levels tell apart at a glance in light and dark alike.
        color: badge.selected ? badge.palette.base : Qt.rgba(badge.tone.r, badge.tone.g, badge.tone.b, 0.2)
        border.width: 1
        border.color: badge.tone
    }
}
