import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The rebuild stage: each call of the current run with its status, then the way on.
StagePage {
    id: stage

    RebuildViewRules {
        id: rules
        project: AppBridge.current
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 12

        Label {
            text: "Rebuild progress"
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.5
        }
        Label {
            visible: rules.showsIdle
            text: "Nothing running. Go to Estimate to start a rebuild."
            color: Theme.muted
        }

        // An economy rebuild waiting for its batch: how far it is, and what the owner can do.
        RowLayout {
            Layout.fillWidth: true
            visible: rules.showsBatch
            spacing: 8
            StatusSymbol { kind: "empty" }
            Label {
                objectName: "batchProgress"
                Layout.fillWidth: true
                text: rules.batchText
                elide: Text.ElideRight
            }
            Button {
                objectName: "checkBatchButton"
                text: qsTr("Check Now")
                leftPadding: 14
                rightPadding: 14
                enabled: rules.canActOnBatch
                onClicked: AppBridge.current.checkBatch()
            }
            Button {
                objectName: "cancelBatchButton"
                text: qsTr("Cancel Batch")
                leftPadding: 14
                rightPadding: 14
                enabled: rules.canActOnBatch
                onClicked: AppBridge.current.cancelBatch()
            }
        }

        // What stopped the last rebuild, and the way to run it again.
        RowLayout {
            Layout.fillWidth: true
            visible: rules.failureText !== ""
            spacing: 8
            StatusSymbol { kind: "failed" }
            Label {
                objectName: "rebuildFailure"
                Layout.fillWidth: true
                text: rules.failureText
                // One line: a wrapping label in a row gets its height from a width it has
                // not been given yet. The whole text is in the log and the failed row.
                elide: Text.ElideRight
            }
            Button {
                objectName: "retryRebuildButton"
                text: "Try Again"
                leftPadding: 14
                rightPadding: 14
                visible: AppBridge.current.hasEstimate
                enabled: rules.canRetry
                onClicked: AppBridge.current.rebuildSite()
                ToolTip.visible: hovered && !enabled && rules.retryBlockedReason !== ""
                ToolTip.text: rules.retryBlockedReason
            }
            Label {
                visible: !AppBridge.current.hasEstimate
                text: "Estimate the cost again to try again."
                color: Theme.muted
            }
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // As tall as its rows, and scrolling once they no longer fit.
            Layout.maximumHeight: list.contentHeight + topPadding + bottomPadding + 2
            Layout.minimumHeight: Math.min(Layout.maximumHeight, 200)
            // The page's own height asks only the minimum; filling gives the rest.
            Layout.preferredHeight: Layout.minimumHeight
            visible: rules.hasBuildStatus
            padding: 0

            ListView {
                id: list
                objectName: "buildList"
                anchors.fill: parent
                clip: true
                model: AppBridge.current.buildStatuses
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                activeFocusOnTab: true
                keyNavigationEnabled: true
                Accessible.role: Accessible.List
                Accessible.name: "Rebuild progress"
                delegate: BuildStatusRow {
                    width: list.width
                }
            }
        }

        ProminentButton {
            objectName: "goToPreviewButton"
            visible: rules.canGoToPreview
            text: "Go to Preview"
            onClicked: AppBridge.current.setStage(AppBridge.Preview)
        }

        Item { Layout.fillHeight: true }
    }
}
