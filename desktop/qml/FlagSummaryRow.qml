import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A feature of the site: whether it is migrated, what that means, and the pages that have it.
Row {
    id: flagRow
    required property string label
    required property bool migrated
    required property string note
    required property string pages
    spacing: 8
    StatusSymbol {
        y: 2
        kind: flagRow.migrated ? "check" : "warning"
    }
    Column {
        width: flagRow.width - 24
        spacing: 1
        Label { text: flagRow.label; font.bold: true }
        Label {
            width: parent.width
            text: flagRow.note
            wrapMode: Text.Wrap
            color: Theme.muted
        }
        Label {
            width: parent.width
            text: flagRow.pages
            wrapMode: Text.Wrap
            color: Theme.muted
            font.pointSize: Qt.application.font.pointSize * 0.85
        }
    }
}
