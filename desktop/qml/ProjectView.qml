import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// One project: the stage bar, the view of its stage, the log panel when shown, and the job
// bar while a job runs.
Pane {
    id: view
    property string projectID
    padding: 0
    // The crawl stage shows the log itself until something is captured.
    readonly property bool stageShowsLog: AppBridge.current.stage === AppBridge.Crawl && !AppBridge.current.hasCaptures

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: AppBridge.current.exists

        StageBar {
            Layout.fillWidth: true
            logToggleVisible: !view.stageShowsLog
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

        LogView {
            objectName: "logPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            Layout.margins: 8
            visible: AppBridge.logShown && !view.stageShowsLog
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
