import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// One call of the rebuild: the design or a page path, with its state and status text.
Rectangle {
    id: buildRow
    required property int index
    required property string label
    required property bool isDesign
    required property string state
    required property string statusText
    height: 32
    color: ListView.isCurrentItem && ListView.view.activeFocus ? Theme.accentFill
         : index % 2 ? palette.alternateBase : palette.base
    Accessible.role: Accessible.ListItem
    Accessible.name: buildRow.label + (buildRow.state === "done" ? ", done"
                     : buildRow.statusText !== "" ? ", " + buildRow.statusText : "")
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 12
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: buildRow.label
            font.family: buildRow.isDesign ? Qt.application.font.family : "monospace"
            elide: Text.ElideMiddle
        }
        BusyIndicator {
            padding: 0
            visible: buildRow.state === "running"
            running: visible
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        StatusSymbol {
            visible: buildRow.state === "done" || buildRow.state === "failed"
            kind: buildRow.state === "done" ? "check" : "failed"
        }
        Label {
            visible: buildRow.statusText !== ""
            text: buildRow.statusText
            color: buildRow.state === "failed" ? Theme.danger : Theme.muted
            elide: Text.ElideRight
            Layout.maximumWidth: buildRow.width * 0.5
        }
    }
}
