import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A captured page in the crawl table: its path, title, features and whether it is built.
Rectangle {
    id: captureRow
    required property int index
    required property string path
    required property string title
    required property var flags
    required property bool built
    /// The widths of the path and features columns, as the header has them.
    required property int pathWidth
    required property int featuresWidth
    height: Math.max(30, cells.implicitHeight + 10)
    color: ListView.isCurrentItem && ListView.view.activeFocus ? Theme.accentFill
         : index % 2 ? palette.alternateBase : palette.base
    Accessible.role: Accessible.Row
    Accessible.name: captureRow.path + ", " + captureRow.title + (captureRow.built ? ", built" : ", not built")
    RowLayout {
        id: cells
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 12
        Label {
            text: captureRow.path
            font.family: "monospace"
            elide: Text.ElideMiddle
            Layout.preferredWidth: captureRow.pathWidth
        }
        Label {
            text: captureRow.title
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Flow {
            Layout.preferredWidth: captureRow.featuresWidth
            spacing: 4
            Repeater {
                model: captureRow.flags
                delegate: FlagBadge {
                    required property var modelData
                    text: modelData.label
                    migrated: modelData.migrated
                }
            }
        }
        Item {
            Layout.preferredWidth: 50
            implicitHeight: 16
            StatusSymbol {
                anchors.verticalCenter: parent.verticalCenter
                kind: captureRow.built ? "check" : "empty"
            }
        }
    }
}
