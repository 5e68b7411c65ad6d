import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A rebuilt page in the preview list: its path, the share of its text kept and, once audited,
// its weight on a phone beside the original's.
ItemDelegate {
    id: row
    required property string path
    required property string badgeText
    required property string level
    required property string weightText
    required property string weightLevel
    required property int index
    required property PreviewViewRules viewRules
    objectName: "page:" + path
    // A tab stop, so that a page can be chosen from the keyboard.
    focusPolicy: Qt.StrongFocus
    width: ListView.view.width
    highlighted: index === row.viewRules.currentIndex
    text: path
    onClicked: row.viewRules.selectedPath = path
    FocusRing {
        control: row
    }
    contentItem: RowLayout {
        spacing: 6
        Label {
            Layout.fillWidth: true
            text: row.path
            elide: Text.ElideMiddle
            color: row.highlighted ? row.palette.highlightedText : row.palette.text
        }
        TextKeptBadge {
            objectName: "badge:" + row.path
            text: row.badgeText
            level: row.level
            selected: row.highlighted
        }
        TextKeptBadge {
            objectName: "weightBadge:" + row.path
            text: row.weightText
            level: row.weightLevel
            meaning: qsTr(" of the original's weight on a phone")
        }
    }
}
