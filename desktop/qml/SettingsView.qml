import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// The settings window for the four credentials. Made each time it opens, so it reads the
// keychain afresh.
ThemedWindow {
    id: settings
    objectName: "settingsView"
    title: "Settings"
    width: 520
    height: content.implicitHeight + 40
    minimumWidth: 520
    minimumHeight: content.implicitHeight + 40
    flags: Qt.Dialog
    onClosing: destroy()

    SettingsForm {
        id: form
        onSaved: AppBridge.refreshCredentials()
    }

    Shortcut { sequences: [StandardKey.Close, "Esc"]; onActivated: settings.close() }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        // A keyring that cannot be reached is said at the top: the empty fields below do not
        // mean that nothing is stored.
        Pane {
            objectName: "keyringProblem"
            visible: form.keyringProblem !== ""
            Layout.fillWidth: true
            padding: 10
            background: Rectangle {
                radius: 6
                color: Theme.warningFill
            }
            RowLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 8
                StatusSymbol {
                    kind: "warning"
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    Layout.fillWidth: true
                    text: form.keyringProblem
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                }
            }
        }

        GroupBox {
            title: "Claude"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 6
                RowLayout {
                    Label { text: "Anthropic API key"; Layout.preferredWidth: 180 }
                    TextField {
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        Accessible.name: "Anthropic API key"
                        text: form.anthropic
                        onTextEdited: form.anthropic = text
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: form.claudeCaption
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
            }
        }

        GroupBox {
            title: "Cloudflare"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 6
                RowLayout {
                    Label { text: "Account ID"; Layout.preferredWidth: 180 }
                    TextField {
                        objectName: "cfAccountField"
                        Accessible.name: "Cloudflare account ID"
                        Layout.fillWidth: true
                        text: form.cfAccount
                        onTextEdited: form.cfAccount = text
                    }
                }
                RowLayout {
                    Label { text: "API token"; Layout.preferredWidth: 180 }
                    TextField {
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        Accessible.name: "Cloudflare API token"
                        text: form.cfToken
                        onTextEdited: form.cfToken = text
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "Create a token with the “Cloudflare Pages: Edit” permission (My Profile → API Tokens). The account ID is on the account home page."
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
            }
        }

        GroupBox {
            title: "Contact forms"
            Layout.fillWidth: true
            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 6
                RowLayout {
                    Label { text: "Resend API key (optional)"; Layout.preferredWidth: 180 }
                    TextField {
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        Accessible.name: "Resend API key"
                        text: form.resend
                        onTextEdited: form.resend = text
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "Only needed if the site has forms. Stored as an encrypted secret on your Pages project."
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.pointSize: Qt.application.font.pointSize * 0.85
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                // The keyring's problem is shown whole above.
                text: form.status === form.keyringProblem ? "" : form.status
                color: Theme.muted
                elide: Text.ElideRight
            }
            ProminentButton {
                text: "Save"
                onClicked: form.save()
            }
        }
    }
}
