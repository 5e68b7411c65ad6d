import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A migration in the sidebar: its name and detail, chosen by click or key, with its menu.
ItemDelegate {
    id: row
    objectName: "sidebarRow"
    // A tab stop, so that a migration can be chosen from the keyboard.
    focusPolicy: Qt.StrongFocus
    required property string projectID
    required property string name
    required property string detail
    width: ListView.view.width
    highlighted: projectID === AppBridge.selectedID
    topPadding: 8
    bottomPadding: 8
    leftPadding: 12
    rightPadding: 12
    onClicked: AppBridge.select(projectID)
    Accessible.role: Accessible.ListItem
    Accessible.name: row.name + ", " + row.detail
    Accessible.selected: row.highlighted
    Accessible.onPressAction: AppBridge.select(projectID)
    Keys.onReturnPressed: AppBridge.select(projectID)
    Keys.onEnterPressed: AppBridge.select(projectID)
    // The row's menu from the keyboard: the menu key or Shift+F10.
    Keys.onMenuPressed: rowMenu.popup(row, 0, row.height)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            rowMenu.popup(row, 0, row.height)
            event.accepted = true
        }
    }
    contentItem: ColumnLayout {
        spacing: 2
        Label {
            Layout.fillWidth: true
            text: row.name
            font.bold: true
            elide: Text.ElideRight
            color: row.highlighted ? row.palette.highlightedText : row.palette.windowText
        }
        Label {
            Layout.fillWidth: true
            text: row.detail
            font.pointSize: Qt.application.font.pointSize * 0.85
            elide: Text.ElideRight
            color: row.highlighted ? row.palette.highlightedText : Theme.muted
        }
    }
    FocusRing {
        control: row
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: rowMenu.popup()
    }
    Menu {
        id: rowMenu
        // Deletes at once; the message at the bottom offers Undo for a while.
        MenuItem {
            objectName: "deleteMigrationItem"
            text: "Delete Migration"
            enabled: !AppBridge.jobRunning
            palette.text: Theme.danger
            palette.highlight: Theme.danger
            onTriggered: AppBridge.deleteProject(row.projectID)
        }
    }
}
