import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The deploy stage: the Pages project name and the contact-form addresses, the deploy button,
// the addresses of the last deployment and, once deployed, the steps for moving the domain.
ScrollView {
    id: stage
    contentWidth: availableWidth
    clip: true

    readonly property color orange: "#d9822b"
    readonly property color red: "#d03b3b"
    readonly property real captionSize: Qt.application.font.pointSize * 0.85

    DeployViewRules {
        id: rules
        objectName: "deployRules"
        project: AppBridge.current
    }

    ColumnLayout {
        x: 20
        y: 20
        width: stage.availableWidth - 40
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
                    Layout.fillWidth: true
                    text: rules.projectName
                    onTextEdited: rules.projectName = text
                    onEditingFinished: rules.saveEdits()
                }
                Item { visible: nameHint.visible }
                Label {
                    id: nameHint
                    objectName: "nameHint"
                    visible: rules.nameHint !== ""
                    text: rules.nameHint
                    color: stage.red
                    font.pointSize: stage.captionSize
                }
                Label { text: "Will be live at" }
                Label {
                    objectName: "liveAddress"
                    Layout.fillWidth: true
                    text: rules.liveAddress
                    elide: Text.ElideRight
                }
                RowLayout {
                    Layout.columnSpan: 2
                    visible: rules.cloudflareHint !== ""
                    spacing: 6
                    DeploySymbol { kind: "key"; color: stage.orange }
                    Label {
                        objectName: "cloudflareHint"
                        Layout.fillWidth: true
                        text: rules.cloudflareHint
                        color: stage.orange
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
                    Layout.fillWidth: true
                    placeholderText: "you@example.com"
                    text: rules.contactTo
                    onTextEdited: rules.contactTo = text
                    onEditingFinished: rules.saveEdits()
                }
                Label { text: "From address" }
                TextField {
                    objectName: "contactFromField"
                    Layout.fillWidth: true
                    placeholderText: "Website <hello@example.com>"
                    text: rules.contactFrom
                    onTextEdited: rules.contactFrom = text
                    onEditingFinished: rules.saveEdits()
                }
                RowLayout {
                    Layout.columnSpan: 2
                    visible: rules.resendHint !== ""
                    spacing: 6
                    DeploySymbol { kind: "envelope"; color: stage.orange }
                    Label {
                        objectName: "resendHint"
                        Layout.fillWidth: true
                        text: rules.resendHint
                        color: stage.orange
                        wrapMode: Text.Wrap
                    }
                }
                Label {
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    text: "The From address must be on a domain you've verified in Resend. Until then, leave it blank to use Resend's test sender (it only delivers to your own Resend account email)."
                    wrapMode: Text.Wrap
                    color: palette.placeholderText
                    font.pointSize: stage.captionSize
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            Button {
                objectName: "deployToCloudflareButton"
                text: "Deploy to Cloudflare"
                highlighted: true
                enabled: rules.canDeploy
                onClicked: rules.deploy()
            }
            Label {
                text: "Uploads only files that changed since the last deploy."
                color: palette.placeholderText
                font.pointSize: stage.captionSize
            }
            GridLayout {
                columns: 2
                columnSpacing: 12
                rowSpacing: 4
                Label { text: "Production"; visible: productionLink.visible }
                Label {
                    id: productionLink
                    objectName: "productionLink"
                    visible: rules.productionURL !== ""
                    text: "<a href=\"" + rules.productionURL + "\">" + rules.productionURL + "</a>"
                    textFormat: Text.StyledText
                    linkColor: palette.link
                    onLinkActivated: link => rules.openAddress(link)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
                Label { text: "This deployment"; visible: deploymentLink.visible }
                Label {
                    id: deploymentLink
                    objectName: "deploymentLink"
                    visible: rules.deploymentURL !== ""
                    text: "<a href=\"" + rules.deploymentURL + "\">" + rules.deploymentURL + "</a>"
                    textFormat: Text.StyledText
                    linkColor: palette.link
                    onLinkActivated: link => rules.openAddress(link)
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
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
                    delegate: RowLayout {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            Layout.alignment: Qt.AlignTop
                            text: (index + 1) + "."
                            font.family: "monospace"
                            color: palette.placeholderText
                        }
                        TextEdit {
                            objectName: "checklistStep" + (index + 1)
                            Layout.fillWidth: true
                            text: modelData
                            readOnly: true
                            selectByMouse: true
                            wrapMode: Text.Wrap
                            color: palette.text
                            selectionColor: palette.highlight
                            selectedTextColor: palette.highlightedText
                            font: Qt.application.font
                        }
                    }
                }
            }
        }
    }
}
