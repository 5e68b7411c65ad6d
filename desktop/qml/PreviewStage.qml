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

            ListView {
                objectName: "pageList"
                SplitView.minimumWidth: 120
                SplitView.preferredWidth: 160
                SplitView.maximumWidth: 240
                clip: true
                model: rules.pagePaths
                currentIndex: rules.currentIndex
                ScrollBar.vertical: ScrollBar {}
                delegate: ItemDelegate {
                    required property string modelData
                    required property int index
                    objectName: "page:" + modelData
                    width: ListView.view.width
                    text: modelData
                    highlighted: index === rules.currentIndex
                    onClicked: rules.selectedPath = modelData
                }
            }
            // The two panes share what the list leaves; the rebuilt one takes any rest.
            PreviewPane {
                objectName: "originalPane"
                SplitView.minimumWidth: 200
                SplitView.preferredWidth: (split.width - 160) / 2
                title: "Original"
                url: rules.originalURL
                reloadToken: AppBridge.previewReload
            }
            PreviewPane {
                objectName: "rebuiltPane"
                SplitView.minimumWidth: 200
                SplitView.fillWidth: true
                title: "Rebuilt"
                url: rules.rebuiltURL
                siteRoot: rules.siteRoot
                reloadToken: AppBridge.previewReload
            }
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8

            TextField {
                objectName: "instructionField"
                Layout.fillWidth: true
                placeholderText: "Ask Claude to change this page…"
                text: rules.instruction
                onTextEdited: rules.instruction = text
                onAccepted: rules.revise()
            }
            Button {
                objectName: "reviseButton"
                text: "Revise"
                enabled: rules.canRevise
                onClicked: rules.revise()
            }
            Button {
                objectName: "exportButton"
                text: "Export…"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Copy the generated site folder somewhere"
                onClicked: exportDialog.open()
            }
            Button {
                objectName: "deployButton"
                text: "Deploy →"
                highlighted: true
                onClicked: rules.goToDeploy()
            }
        }
    }

    FolderDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: "Choose a folder. The site is copied into a new subfolder."
        acceptLabel: "Export Here"
        onAccepted: rules.exportTo(selectedFolder)
    }
}
