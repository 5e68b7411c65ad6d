import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The deploy stage: the Pages project name and the contact-form addresses, the deploy button,
// the addresses of the last deployment and, once deployed, the steps for moving the domain.
StagePage {
    id: stage

    readonly property real captionSize: Qt.application.font.pointSize * 0.85

    DeployViewRules {
        id: rules
        objectName: "deployRules"
        project: AppBridge.current
    }

    Component {
        id: reportDialog
        ReportDialog { objectName: "deployReportDialog" }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 16

        GroupBox {
            title: "Cloudflare Pages"
            Layout.fillWidth: true
            GridLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                columns: 2
                columnSpacing: 12
                rowSpacing: 8

                Label { text: "Project name" }
                TextField {
                    objectName: "projectNameField"
                    Accessible.name: "Pages project name"
                    Layout.fillWidth: true
                    text: rules.projectName
                    onTextEdited: rules.projectName = text
                    onEditingFinished: rules.saveEdits()
                }
                // A name that breaks the rule is never shown as an address: its reason takes the
                // address's place, so that nothing below moves.
                Label { text: "Will be live at" }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(liveAddress.implicitHeight, nameHint.implicitHeight)
                    Label {
                        id: liveAddress
                        objectName: "liveAddress"
                        width: parent.width
                        visible: rules.nameHint === ""
                        text: rules.liveAddress
                        elide: Text.ElideRight
                    }
                    Label {
                        id: nameHint
                        objectName: "nameHint"
                        width: parent.width
                        visible: rules.nameHint !== ""
                        text: rules.nameHint
                        color: Theme.danger
                        wrapMode: Text.Wrap
                    }
                }
                Label {
                    objectName: "renameNote"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    visible: rules.renameNote !== ""
                    text: rules.renameNote
                    color: Theme.warning
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    Layout.columnSpan: 2
                    visible: rules.cloudflareHint !== ""
                    spacing: 6
                    DeploySymbol { kind: "key"; color: Theme.warning }
                    Label {
                        objectName: "cloudflareHint"
                        Layout.fillWidth: true
                        text: rules.cloudflareHint
                        color: Theme.warning
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        GroupBox {
            objectName: "contactSection"
            title: "Contact form (Resend)"
            Layout.fillWidth: true
            visible: rules.showsContactSection
            GridLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                columns: 2
                columnSpacing: 12
                rowSpacing: 8

                Label { text: "Send form submissions to" }
                TextField {
                    objectName: "contactToField"
                    Accessible.name: "Send form submissions to"
                    Layout.fillWidth: true
                    placeholderText: "you@example.com"
                    text: rules.contactTo
                    onTextEdited: rules.contactTo = text
                    onEditingFinished: rules.saveEdits()
                }
                Item { implicitWidth: 1 }
                // Always there, so that the field below does not move when a reason comes or goes.
                Label {
                    objectName: "contactToHint"
                    Layout.fillWidth: true
                    text: rules.contactToHint !== "" ? rules.contactToHint : " "
                    color: Theme.danger
                    wrapMode: Text.Wrap
                    font.pointSize: stage.captionSize
                    Accessible.ignored: rules.contactToHint === ""
                }
                Label { text: "From address" }
                TextField {
                    objectName: "contactFromField"
                    Accessible.name: "From address"
                    Layout.fillWidth: true
                    placeholderText: "Website <hello@example.com>"
                    text: rules.contactFrom
                    onTextEdited: rules.contactFrom = text
                    onEditingFinished: rules.saveEdits()
                }
                Item { implicitWidth: 1 }
                // Always there, so that the field below does not move when a reason comes or goes.
                Label {
                    objectName: "contactFromHint"
                    Layout.fillWidth: true
                    text: rules.contactFromHint !== "" ? rules.contactFromHint : " "
                    color: Theme.danger
                    wrapMode: Text.Wrap
                    font.pointSize: stage.captionSize
                    Accessible.ignored: rules.contactFromHint === ""
                }
                RowLayout {
                    Layout.columnSpan: 2
                    visible: rules.resendHint !== ""
                    spacing: 6
                    DeploySymbol { kind: "envelope"; color: Theme.warning }
                    Label {
                        objectName: "resendHint"
                        Layout.fillWidth: true
                        text: rules.resendHint
                        color: Theme.warning
                        wrapMode: Text.Wrap
                    }
                }
                Label {
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    text: "The From address must be on a domain you've verified in Resend. Until then, leave it blank to use Resend's test sender (it only delivers to your own Resend account email)."
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.pointSize: stage.captionSize
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            // A warning, never a block: the owner may judge the missing text unimportant.
            RowLayout {
                Layout.fillWidth: true
                visible: rules.contentWarning !== ""
                spacing: 6
                DeploySymbol { kind: "warning"; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "contentWarning"
                    Layout.fillWidth: true
                    text: rules.contentWarning
                    color: Theme.warning
                    wrapMode: Text.Wrap
                }
                Button {
                    objectName: "deployReportButton"
                    text: "Report\u2026"
                    flat: true
                    enabled: AppBridge.current.canSaveReport
                    onClicked: reportDialog.createObject(stage).ask()
                }
            }
            // Links to pages beyond the page limit would lead visitors nowhere; told, not blocked.
            RowLayout {
                Layout.fillWidth: true
                visible: rules.unmigratedWarning !== ""
                spacing: 6
                DeploySymbol { kind: "warning"; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "unmigratedWarning"
                    Layout.fillWidth: true
                    text: rules.unmigratedWarning
                    color: Theme.warning
                    wrapMode: Text.Wrap
                }
            }
            // The owner may accept a heavier or slower page (a richer gallery): told, not blocked.
            RowLayout {
                Layout.fillWidth: true
                visible: rules.auditWarning !== ""
                spacing: 6
                DeploySymbol { kind: "warning"; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "auditWarning"
                    Layout.fillWidth: true
                    text: rules.auditWarning
                    color: Theme.warning
                    wrapMode: Text.Wrap
                }
            }
            ProminentButton {
                objectName: "deployToCloudflareButton"
                text: "Deploy to Cloudflare"
                enabled: rules.canDeploy
                onClicked: rules.deploy()
            }
            Label {
                objectName: "deployHint"
                // While the button cannot be used, why; otherwise what it does.
                text: rules.deployBlockedReason !== "" ? rules.deployBlockedReason
                      : "Uploads only files that changed since the last deploy."
                color: Theme.muted
                font.pointSize: stage.captionSize
            }
            RowLayout {
                Layout.fillWidth: true
                visible: rules.recipientWarning !== ""
                spacing: 6
                DeploySymbol { kind: "warning"; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "recipientWarning"
                    Layout.fillWidth: true
                    text: rules.recipientWarning
                    color: Theme.warning
                    wrapMode: Text.Wrap
                }
            }
            // A failed deploy stays in view with its reason until the next one ends.
            RowLayout {
                Layout.fillWidth: true
                visible: rules.lastDeployFailure !== ""
                spacing: 6
                DeploySymbol { kind: "warning"; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "lastDeployFailure"
                    Layout.fillWidth: true
                    text: rules.lastDeployFailure
                    color: Theme.danger
                    wrapMode: Text.Wrap
                }
            }
            GridLayout {
                columns: 2
                columnSpacing: 12
                rowSpacing: 4
                Label { text: rules.productionLabel; visible: productionLink.visible }
                Label {
                    id: productionLink
                    objectName: "productionLink"
                    visible: rules.productionURL !== ""
                    text: "<a href=\"" + rules.productionURL + "\">" + rules.productionURL + "</a>"
                    textFormat: Text.StyledText
                    linkColor: palette.link
                    onLinkActivated: link => rules.openAddress(link)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    // A link the keyboard can reach and open, and a screen reader can press.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: rules.productionLabel + ": " + rules.productionURL
                    Accessible.onPressAction: rules.openAddress(rules.productionURL)
                    Keys.onSpacePressed: rules.openAddress(rules.productionURL)
                    Keys.onReturnPressed: rules.openAddress(rules.productionURL)
                    Keys.onEnterPressed: rules.openAddress(rules.productionURL)
                    Rectangle { anchors.fill: parent; anchors.margins: -2; color: "transparent"; border.color: palette.highlight; visible: parent.activeFocus }
                }
                Label { text: rules.deploymentLabel; visible: deploymentLink.visible }
                Label {
                    id: deploymentLink
                    objectName: "deploymentLink"
                    visible: rules.deploymentURL !== ""
                    text: "<a href=\"" + rules.deploymentURL + "\">" + rules.deploymentURL + "</a>"
                    textFormat: Text.StyledText
                    linkColor: palette.link
                    onLinkActivated: link => rules.openAddress(link)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: rules.deploymentLabel + ": " + rules.deploymentURL
                    Accessible.onPressAction: rules.openAddress(rules.deploymentURL)
                    Keys.onSpacePressed: rules.openAddress(rules.deploymentURL)
                    Keys.onReturnPressed: rules.openAddress(rules.deploymentURL)
                    Keys.onEnterPressed: rules.openAddress(rules.deploymentURL)
                    Rectangle { anchors.fill: parent; anchors.margins: -2; color: "transparent"; border.color: palette.highlight; visible: parent.activeFocus }
                }
            }
        }

        GroupBox {
            objectName: "domainSection"
            title: "Switch your domain over"
            Layout.fillWidth: true
            visible: rules.showsDomainSection
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8
                Repeater {
                    model: rules.checklistSteps
                    delegate: ChecklistStepRow {}
                }
            }
        }
    }
}
