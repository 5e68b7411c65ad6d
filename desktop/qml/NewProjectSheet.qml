import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The sheet that starts a migration. Made each time it opens, so it starts empty.
Dialog {
    id: sheet
    objectName: "newProjectSheet"
    title: "Migrate a Squarespace or Wix site"
    width: 480
    modal: true
    anchors.centerIn: Overlay.overlay
    padding: 16
    closePolicy: Popup.CloseOnEscape

    property alias form: form

    NewProjectForm { id: form }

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
                Layout.fillWidth: true
                placeholderText: "https://www.example.com"
                text: form.urlText
                onTextEdited: form.urlText = text
                onAccepted: if (form.canCreate) sheet.accept()
            }

            Label { text: form.pageLimitLabel }
            SpinBox {
                id: pages
                objectName: "pageLimitStepper"
                from: form.minimumPages
                to: form.maximumPages
                stepSize: form.pageStep
                value: form.pageLimit
                editable: true
                onValueChanged: form.pageLimit = value
            }
        }

        CheckBox {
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
    }

    footer: DialogButtonBox {
        Button {
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "createButton"
            text: "Create"
            highlighted: true
            enabled: form.canCreate
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
