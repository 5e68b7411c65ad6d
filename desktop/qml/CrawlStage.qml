import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The crawl stage: what the crawl does, its button, and the captured pages (or the log).
StagePage {
    id: stage

    CrawlViewRules {
        id: rules
        project: AppBridge.current
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 12

        Label {
            objectName: "crawlTitle"
            Layout.fillWidth: true
            text: rules.title
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.5
            elide: Text.ElideRight
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: -8
            text: "Loads each page in a hidden browser, records its content and a screenshot, and downloads full-resolution images. Re-crawling later only rebuilds pages that changed."
            wrapMode: Text.Wrap
            color: Theme.muted
        }

        // The limit of the next crawl, what the last one left out, and the buttons: one row
        // under the text, so that a button that comes or goes never reflows the text.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label { text: "Page limit" }
            SpinBox {
                objectName: "crawlPageLimit"
                Accessible.name: "Page limit"
                from: 1
                to: 200
                stepSize: 5
                editable: true
                value: AppBridge.current.pageLimit
                enabled: !AppBridge.jobRunning
                onValueModified: AppBridge.current.setPageLimit(value)
            }
            StatusSymbol {
                kind: "warning"
                visible: rules.overLimitText !== ""
                Layout.leftMargin: 8
            }
            Label {
                objectName: "overLimit"
                Layout.fillWidth: true
                visible: rules.overLimitText !== ""
                text: rules.overLimitText
                color: Theme.warning
                elide: Text.ElideRight
            }
            Item { Layout.fillWidth: true; visible: rules.overLimitText === "" }
            Button {
                objectName: "resumeCrawlButton"
                text: rules.resumeText
                visible: AppBridge.current.canResumeCrawl
                leftPadding: 14
                rightPadding: 14
                enabled: !AppBridge.jobRunning
                onClicked: AppBridge.current.resumeCrawl()
            }
            ProminentButton {
                objectName: "crawlButton"
                text: rules.buttonText
                enabled: !AppBridge.jobRunning
                onClicked: AppBridge.current.crawl()
            }
        }

        Frame {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // As tall as its rows, and scrolling once they no longer fit.
            Layout.maximumHeight: table.contentHeight + topPadding + bottomPadding + 2
            Layout.minimumHeight: Math.min(Layout.maximumHeight, 200)
            // The page's own height asks only the minimum; filling gives the rest.
            Layout.preferredHeight: Layout.minimumHeight
            visible: AppBridge.current.hasCaptures
            padding: 0

            ListView {
                id: table
                objectName: "captureTable"
                anchors.fill: parent
                clip: true
                model: AppBridge.current.captures
                // Rows are made only when shown: a row still being made in the background
                // when the project changes would be abandoned with a warning.
                cacheBuffer: 0
                boundsBehavior: Flickable.StopAtBounds
                headerPositioning: ListView.OverlayHeader
                ScrollBar.vertical: ScrollBar {}
                activeFocusOnTab: true
                keyNavigationEnabled: true
                Accessible.role: Accessible.Table
                Accessible.name: "Captured pages"
                readonly property int pathWidth: Math.max(120, Math.min(240, width * 0.22))
                readonly property int featuresWidth: Math.max(160, width * 0.3)

                header: Rectangle {
                    z: 2
                    width: table.width
                    height: headerRow.implicitHeight + 12
                    color: stage.palette.button
                    RowLayout {
                        id: headerRow
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 12
                        Label { text: "Path"; font.bold: true; Layout.preferredWidth: table.pathWidth }
                        Label { text: "Title"; font.bold: true; Layout.fillWidth: true }
                        Label { text: "Features"; font.bold: true; Layout.preferredWidth: table.featuresWidth }
                        Label { text: "Built"; font.bold: true; Layout.preferredWidth: 50 }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator }
                }

                delegate: CaptureRow {
                    width: table.width
                    pathWidth: table.pathWidth
                    featuresWidth: table.featuresWidth
                }
            }
        }

        RowLayout {
            visible: rules.failedAssetsText !== ""
            spacing: 6
            StatusSymbol { kind: "warning" }
            Label {
                objectName: "failedAssets"
                text: rules.failedAssetsText
                color: Theme.warning
            }
        }

        ProminentButton {
            objectName: "goToEstimateButton"
            visible: rules.canGoToEstimate
            text: qsTr("Go to Estimate")
            onClicked: AppBridge.current.setStage(AppBridge.Estimate)
        }

        // Until something is captured the log is the stage's content; after that it is the
        // project view's log panel.
        LogView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 160
            Layout.preferredHeight: 160
            visible: !AppBridge.current.hasCaptures
        }

        Item { Layout.fillHeight: true; visible: AppBridge.current.hasCaptures }
    }
}
