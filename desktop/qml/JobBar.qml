import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The running job: a spinner or a progress bar, its title and step, and Cancel.
Pane {
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 8
    background: Rectangle { color: palette.alternateBase }

    RowLayout {
        anchors.fill: parent
        spacing: 12

        BusyIndicator {
            objectName: "jobSpinner"
            padding: 0
            visible: !AppBridge.jobHasProgress
            running: visible
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
        }
        ProgressBar {
            objectName: "jobProgress"
            visible: AppBridge.jobHasProgress
            Layout.preferredWidth: 160
            from: 0
            to: 1
            value: AppBridge.jobProgress
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Label {
                Layout.fillWidth: true
                text: AppBridge.jobTitle
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                Layout.fillWidth: true
                text: AppBridge.jobDetail
                color: Theme.muted
                font.pointSize: Qt.application.font.pointSize * 0.85
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Button {
            objectName: "cancelJobButton"
            text: "Cancel"
            onClicked: AppBridge.cancelJob()
        }
    }
}
