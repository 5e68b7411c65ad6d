import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The main window: the migration list beside the selected migration, the toolbar, the menus,
// the new-migration sheet, the settings window and the error alert.
ThemedWindow {
    id: window
    width: 1440
    height: 900
    minimumWidth: 1000
    minimumHeight: 640
    visible: true
    title: AppBridge.current.exists ? AppBridge.current.displayName : "Mossferry"

    function openNewMigration() {
        if (!AppBridge.jobRunning)
            newSheet.createObject(window).open()
    }
    function openSettings() {
        settingsWindow.createObject(window).show()
    }

    menuBar: MenuBar {
        id: menus
        // Once its menu closes (Esc included), a title stays marked only while another menu
        // is open, and the keyboard goes back to the window so that its shortcuts work.
        function menuClosed() {
            for (let m = 0; m < menus.count; ++m)
                if (menus.menuAt(m).visible)
                    return
            for (let i = 0; i < menus.count; ++i)
                menus.itemAt(i).highlighted = false
            if (menus.activeFocus)
                window.contentItem.forceActiveFocus()
        }
        Menu {
            objectName: "appMenu"
            title: "&Mossferry"
            onClosed: menus.menuClosed()
            ShortcutMenuItem {
                action: Action {
                    text: "&New Migration…"
                    shortcut: "Ctrl+N"
                    enabled: !AppBridge.jobRunning
                    onTriggered: window.openNewMigration()
                }
            }
            ShortcutMenuItem {
                action: Action {
                    text: "&Settings…"
                    shortcut: AppBridge.settingsShortcut
                    onTriggered: window.openSettings()
                }
            }
            MenuSeparator {}
            ShortcutMenuItem {
                action: Action {
                    text: "&Quit"
                    shortcut: StandardKey.Quit
                    onTriggered: window.close()
                }
            }
        }
        Menu {
            objectName: "helpMenu"
            onClosed: menus.menuClosed()
            title: "&Help"
            Action { text: "Mossferry Support"; onTriggered: AppBridge.openSupportPage() }
            Action { text: "Privacy Policy"; onTriggered: AppBridge.openPrivacyPage() }
        }
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 12
            spacing: 12
            ToolButton {
                objectName: "newMigrationButton"
                text: "+  New Migration"
                enabled: !AppBridge.jobRunning
                onClicked: window.openNewMigration()
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                visible: AppBridge.current.exists
                Label {
                    Layout.fillWidth: true
                    text: AppBridge.current.displayName
                    font.bold: true
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    text: AppBridge.current.sourceAddress
                    font.pointSize: Qt.application.font.pointSize * 0.85
                    color: Theme.muted
                    elide: Text.ElideMiddle
                }
            }
        }
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        Pane {
            SplitView.minimumWidth: 200
            SplitView.preferredWidth: 240
            padding: 0
            background: Rectangle { color: palette.base }

            ListView {
                id: sidebar
                objectName: "sidebar"
                anchors.fill: parent
                clip: true
                model: AppBridge.projects
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: ProjectListRow {}
            }
        }

        Item {
            SplitView.fillWidth: true
            SplitView.minimumWidth: 600

            // One view per selected id, made afresh whenever the selection changes.
            Repeater {
                model: AppBridge.hasSelection ? [AppBridge.selectedID] : []
                delegate: ProjectView {
                    required property string modelData
                    width: parent ? parent.width : 0
                    height: parent ? parent.height : 0
                    projectID: modelData
                }
            }

            ColumnLayout {
                anchors.centerIn: parent
                visible: !AppBridge.hasSelection
                spacing: 10
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    width: 44; height: 56; radius: 4
                    color: "transparent"
                    border.color: Theme.muted
                    border.width: 2
                    Label {
                        anchors.centerIn: parent
                        text: "→"
                        font.pointSize: Qt.application.font.pointSize * 1.6
                        color: Theme.muted
                    }
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "No migration selected"
                    font.bold: true
                    font.pointSize: Qt.application.font.pointSize * 1.4
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Click + to move a " + AppBridge.builderNames + " site to Cloudflare."
                    color: Theme.muted
                }
            }
        }
    }

    // The last deletion, undoable for a few seconds.
    Pane {
        id: undoBar
        objectName: "undoDeleteBar"
        visible: AppBridge.undoDeleteText !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        z: 10
        leftPadding: 16
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
        background: Rectangle {
            radius: 6
            color: undoBar.palette.toolTipBase
            border.color: Theme.separator
        }
        RowLayout {
            spacing: 16
            Label {
                objectName: "undoDeleteText"
                text: AppBridge.undoDeleteText
                color: undoBar.palette.toolTipText
            }
            Button {
                objectName: "undoDeleteButton"
                text: "Undo"
                onClicked: AppBridge.undoDelete()
            }
        }
        Shortcut {
            sequences: [StandardKey.Undo]
            enabled: undoBar.visible
            onActivated: AppBridge.undoDelete()
        }
    }

    Component { id: newSheet; NewProjectSheet {} }
    Component { id: settingsWindow; SettingsView {} }

    Dialog {
        id: alert
        objectName: "errorAlert"
        title: "Something went wrong"
        anchors.centerIn: Overlay.overlay
        modal: true
        width: Math.min(440, window.width - 80)
        visible: AppBridge.hasError
        standardButtons: Dialog.Ok
        // Closed by the model's own dismissal too: only a user's close dismisses.
        onClosed: if (AppBridge.hasError) AppBridge.dismissError()
        Label {
            width: parent.width
            text: AppBridge.errorMessage
            wrapMode: Text.Wrap
        }
    }
}
