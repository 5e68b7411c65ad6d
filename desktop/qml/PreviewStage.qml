import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Mossferry

// The preview stage: each rebuilt page beside its original, a change request for Claude,
// export and the way on to deployment.
Pane {
    id: stage
    padding: 0

    // A link in either pane selects its page, which both panes then show; a link to another
    // site opens in the browser; any other stays unfollowed.
    function follow(address) {
        if (!rules.followLink(address) && rules.leavesSite(address))
            Qt.openUrlExternally(address)
    }

    PreviewViewRules {
        id: rules
        objectName: "previewRules"
        project: AppBridge.current
    }

    PreviewEmptyState {
        objectName: "previewEmpty"
        anchors.centerIn: parent
        visible: !rules.hasBuiltPages
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: rules.hasBuiltPages

        SplitView {
            id: split
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal

            PreviewPageList {
                viewRules: rules
                SplitView.minimumWidth: 140
                SplitView.preferredWidth: 200
                SplitView.maximumWidth: 280
            }
            // The two panes share what the list leaves; the rebuilt one takes any rest.
            PreviewPane {
                objectName: "originalPane"
                SplitView.minimumWidth: 200
                SplitView.preferredWidth: (split.width - 200) / 2
                title: "Original"
                url: rules.originalURL
                reloadToken: AppBridge.previewReload
                onLinkFollowed: address => stage.follow(address)
            }
            PreviewPane {
                objectName: "rebuiltPane"
                SplitView.minimumWidth: 200
                SplitView.fillWidth: true
                title: "Rebuilt"
                url: rules.rebuiltURL
                siteRoot: rules.siteRoot
                reloadToken: AppBridge.previewReload
                onLinkFollowed: address => stage.follow(address)
            }
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0; visible: contentCheck.visible }

        ContentCheckPanel {
            id: contentCheck
            objectName: "contentCheckPanel"
            viewRules: rules
            Layout.fillWidth: true
            visible: rules.showsContentCheck
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8

            // Grows with its text and wraps, so that a long instruction is seen whole.
            TextArea {
                objectName: "instructionField"
                Accessible.name: "Change request for this page"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                wrapMode: TextEdit.Wrap
                placeholderText: "Ask Claude to change this page…"
                text: rules.instruction
                onTextChanged: if (text !== rules.instruction) rules.instruction = text
                // Tab moves on, as from any field, rather than typing a tab.
                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                // Enter sends, as in a one-line box; Shift+Enter starts a new line.
                Keys.onReturnPressed: (event) => {
                    if (event.modifiers & Qt.ShiftModifier) event.accepted = false
                    else rules.revise()
                }
                Keys.onEnterPressed: (event) => {
                    if (event.modifiers & Qt.ShiftModifier) event.accepted = false
                    else rules.revise()
                }
            }
            Button {
                objectName: "reviseButton"
                Layout.alignment: Qt.AlignTop
                text: "Revise"
                enabled: rules.canRevise
                onClicked: rules.revise()
            }
            Label {
                objectName: "reviseNote"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
                Layout.maximumWidth: 260
                visible: text !== ""
                text: rules.reviseNote
                elide: Text.ElideRight
                color: Theme.muted
            }
            Button {
                objectName: "exportButton"
                text: "Export…"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Copy the generated site folder somewhere"
                onClicked: exportDialog.createObject(stage).open()
            }
            Button {
                objectName: "auditButton"
                text: qsTr("Audit")
                enabled: rules.canAudit
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Measure each page and its original in the browser: weight on a phone, loading, accessibility")
                onClicked: rules.audit()
            }
            Button {
                objectName: "reportButton"
                text: "Report…"
                enabled: AppBridge.current.canSaveReport
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Save the content check as a web page: what each rebuilt page kept of the original"
                onClicked: reportDialog.createObject(stage).ask()
            }
            ProminentButton {
                objectName: "deployButton"
                text: "Deploy →"
                onClicked: rules.goToDeploy()
            }
        }
    }

    Component {
        id: reportDialog
        ReportDialog { objectName: "reportDialog" }
    }

    // The app's own folder chooser, made afresh for each export so that it never answers with
    // an earlier choice. "Export Here" means the folder it shows: the one it has open, never a
    // subfolder merely highlighted in its list (which the chooser does by itself); the desktop's
    // own choosers answer with the highlighted one instead, so they are not asked.
    Component {
        id: exportDialog
        FolderDialog {
            objectName: "exportDialog"
            title: "Choose a folder. The site is copied into a new subfolder."
            acceptLabel: "Export Here"
            options: FolderDialog.DontUseNativeDialog
            currentFolder: RecentFolder.folder
            onAccepted: {
                const copy = rules.exportTo(currentFolder)
                if (copy.toString() !== "") {
                    RecentFolder.remember(currentFolder)
                    exportConfirmation.show(copy)
                }
                destroy()
            }
            onRejected: destroy()
        }
    }

    Dialog {
        id: exportConfirmation
        objectName: "exportConfirmation"
        property url folder
        function show(copy) {
            folder = copy
            open()
        }
        title: "Site exported"
        anchors.centerIn: Overlay.overlay
        modal: true
        width: Math.min(480, stage.width - 80)
        Label {
            objectName: "exportConfirmationText"
            width: parent.width
            text: "The site was copied to " + decodeURIComponent(exportConfirmation.folder.toString().replace(/^file:\/\//, "")) + "."
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "openExportedFolderButton"
                text: "Open Folder"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: rules.openFolder(exportConfirmation.folder)
            }
            Button {
                text: "Done"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }
}
