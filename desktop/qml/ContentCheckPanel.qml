import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// Under the panes: what the current page lacks of the original, each item with a button that
// fills the change request with an instruction to restore it.
ColumnLayout {
    id: panel
    required property PreviewViewRules viewRules
    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        spacing: 8
        Label {
            objectName: "missingTitle"
            Layout.fillWidth: true
            text: panel.viewRules.missingTitle
            font.bold: true
            elide: Text.ElideRight
        }
        Button {
            objectName: "restoreAllButton"
            text: "Revise to restore all"
            visible: items.count > 1
            flat: true
            onClicked: panel.viewRules.restoreAll()
        }
    }
    ListView {
        id: items
        objectName: "missingList"
        Layout.fillWidth: true
        // As tall as its rows, up to about five of them, then scrolling.
        Layout.preferredHeight: Math.min(contentHeight, 170)
        visible: count > 0
        clip: true
        model: panel.viewRules.missingItems
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        delegate: MissingItemRow {
            width: ListView.view.width - 16
            x: 8
            viewRules: panel.viewRules
        }
    }
}
