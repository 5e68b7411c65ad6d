import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The sheet that starts a migration. Made each time it opens, so it starts empty.
Dialog {
    id: sheet
    objectName: "newProjectSheet"
    title: "Migrate a " + AppBridge.builderNames + " site"
    width: 480
    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 16
    closePolicy: Popup.CloseOnEscape

    property alias form: form

    NewProjectForm {
        id: form
        existingAddresses: AppBridge.sourceAddresses
    }

    onAccepted: AppBridge.createProject(form.normalizedAddress, form.pageLimit)
    onClosed: destroy()
    Component.onCompleted: urlField.forceActiveFocus()

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 12

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 10

            Label { text: "Site URL" }
            TextField {
                id: urlField
                objectName: "urlField"
                Accessible.name: "Site URL"
                Layout.fillWidth: true
                placeholderText: "https://www.example.com"
                text: form.urlText
                onTextEdited: form.urlText = text
                onAccepted: if (form.canCreate) sheet.accept()
            }

            Label {
                id: limitLabel
                objectName: "pageLimitLabel"
                text: form.pageLimitLabel
                // As wide as its widest text, so that the stepper beside it stays put.
                Layout.preferredWidth: Math.ceil(widestLimit.advanceWidth)
                TextMetrics { id: widestLimit; font: limitLabel.font; text: form.widestPageLimitLabel }
            }
            SpinBox {
                id: pages
                objectName: "pageLimitStepper"
                Accessible.name: "Page limit"
                from: form.minimumPages
                to: form.maximumPages
                stepSize: form.pageStep
                value: form.pageLimit
                editable: true
                onValueChanged: form.pageLimit = value
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: form.duplicateWarning !== ""
            spacing: 6
            StatusSymbol { kind: "warning"; Layout.alignment: Qt.AlignTop }
            Label {
                objectName: "duplicateWarning"
                Layout.fillWidth: true
                text: form.duplicateWarning
                wrapMode: Text.Wrap
            }
        }

        OutlinedCheckBox {
            objectName: "ownsBox"
            Layout.fillWidth: true
            text: "I own this site or have the owner's permission to migrate it"
            checked: form.owns
            onToggled: form.owns = checked
        }

        Label {
            Layout.fillWidth: true
            text: "Mossferry crawls the public site, rebuilds it with Claude, and deploys it to your Cloudflare account."
            wrapMode: Text.Wrap
            color: Theme.muted
            font.pointSize: Qt.application.font.pointSize * 0.9
        }

        // Why Create is not available yet, just above it.
        Label {
            objectName: "createBlockedReason"
            Layout.alignment: Qt.AlignRight
            text: form.createBlockedReason
            visible: text !== ""
            color: Theme.muted
            font.pointSize: Qt.application.font.pointSize * 0.9
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        ProminentButton {
            objectName: "createButton"
            text: "Create"
            enabled: form.canCreate
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
