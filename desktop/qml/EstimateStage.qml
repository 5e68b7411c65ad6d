import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The estimate stage: what will be migrated, and what Claude will cost before anything is
// generated.
StagePage {
    id: stage

    EstimateViewRules {
        id: rules
        project: AppBridge.current
        forceAll: forceAllBox.checked
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 16

        Label {
            text: "Review before spending"
            font.bold: true
            font.pointSize: Qt.application.font.pointSize * 1.5
        }

        GroupBox {
            id: flagsBox
            title: "What will be migrated"
            Layout.fillWidth: true
            // Positioners rather than layouts here: wrapped lines then get their height from
            // the width they are given.
            Column {
                width: flagsBox.availableWidth
                padding: 4
                spacing: 6

                Label {
                    visible: AppBridge.current.plainContentOnly
                    text: "Plain content pages only."
                    color: Theme.muted
                }
                Repeater {
                    model: AppBridge.current.flagSummary
                    delegate: FlagSummaryRow {
                        width: flagsBox.availableWidth - 8
                    }
                }
                Row {
                    visible: AppBridge.current.truncatedText !== ""
                    width: flagsBox.availableWidth - 8
                    spacing: 8
                    StatusSymbol { kind: "scissors"; y: 1 }
                    Label {
                        width: parent.width - 24
                        text: AppBridge.current.truncatedText
                        wrapMode: Text.Wrap
                        color: Theme.warning
                    }
                }
            }
        }

        GroupBox {
            title: "Claude cost"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8

                CheckBox {
                    id: forceAllBox
                    objectName: "forceAllBox"
                    text: "Rebuild every page (ignore unchanged pages from the last run)"
                }
                RowLayout {
                    spacing: 10
                    Button {
                        objectName: "estimateButton"
                        text: "Estimate Cost"
                        leftPadding: 14
                        rightPadding: 14
                        enabled: rules.estimateEnabled
                        onClicked: rules.estimate()
                    }
                    Label {
                        objectName: "estimateHint"
                        // While the button cannot be used, why; otherwise what it costs.
                        text: rules.estimateBlockedReason !== "" ? rules.estimateBlockedReason
                              : "Uses the free token-counting endpoint. Nothing is generated yet."
                        color: Theme.muted
                        font.pointSize: Qt.application.font.pointSize * 0.85
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    visible: AppBridge.current.hasEstimate
                    spacing: 8
                    MenuSeparator { Layout.fillWidth: true; padding: 0 }
                    Label {
                        Layout.fillWidth: true
                        text: AppBridge.current.estimateSummary
                        wrapMode: Text.Wrap
                    }
                    Label {
                        text: AppBridge.current.estimateRange
                        font.bold: true
                        font.pointSize: Qt.application.font.pointSize * 1.25
                    }
                    Label {
                        objectName: "economyLine"
                        text: AppBridge.current.estimateEconomy
                        font.bold: true
                        font.pointSize: Qt.application.font.pointSize * 1.25
                    }
                    Label {
                        Layout.fillWidth: true
                        text: AppBridge.current.estimateDetail
                        wrapMode: Text.Wrap
                        color: Theme.muted
                        font.pointSize: Qt.application.font.pointSize * 0.85
                    }
                    ProminentButton {
                        objectName: "rebuildButton"
                        text: "Rebuild with Claude"
                        enabled: rules.rebuildEnabled
                        onClicked: AppBridge.current.rebuildSite()
                    }
                    Label {
                        objectName: "rebuildBlockedReason"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: rules.rebuildBlockedReason
                        wrapMode: Text.Wrap
                        color: Theme.muted
                        font.pointSize: Qt.application.font.pointSize * 0.85
                    }
                    Label {
                        objectName: "rerunHint"
                        visible: rules.showsRerunHint
                        text: "Re-run the estimate after changing the option above."
                        color: Theme.warning
                        font.pointSize: Qt.application.font.pointSize * 0.85
                    }
                }
            }
        }
    }
}
