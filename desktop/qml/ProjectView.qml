import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// One project: the stage bar, the view of its stage, and the job bar while a job runs.
Pane {
    id: view
    property string projectID
    padding: 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: AppBridge.current.exists

        StageBar {
            Layout.fillWidth: true
        }
        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        Loader {
            id: stageView
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Recreated whenever the stage changes, so a stage's own state starts afresh.
            sourceComponent: [crawlStage, estimateStage, rebuildStage, previewStage,
                              deployStage][AppBridge.current.stage]
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0; visible: AppBridge.jobRunning }
        JobBar {
            Layout.fillWidth: true
            visible: AppBridge.jobRunning
        }
    }

    Component { id: crawlStage; CrawlStage {} }
    Component { id: estimateStage; EstimateStage {} }
    Component { id: rebuildStage; RebuildStage {} }
    Component { id: previewStage; PreviewStage {} }
    Component { id: deployStage; DeployStage {} }
}
