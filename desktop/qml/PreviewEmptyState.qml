import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// Shown in place of the preview while the project has no rebuilt page.
ColumnLayout {
    spacing: 10

    // A crossed-out eye.
    Item {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 52
        implicitHeight: 36
        Rectangle {
            anchors.centerIn: parent
            width: 48; height: 28; radius: 14
            color: "transparent"
            border.width: 2
            border.color: Theme.muted
        }
        Rectangle {
            anchors.centerIn: parent
            width: 12; height: 12; radius: 6
            color: Theme.muted
        }
        Rectangle {
            anchors.centerIn: parent
            width: 56; height: 2
            rotation: -35
            color: Theme.muted
        }
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        text: "Nothing to preview yet"
        font.bold: true
        font.pointSize: Qt.application.font.pointSize * 1.4
    }
    Label {
        Layout.alignment: Qt.AlignHCenter
        text: "Rebuild the site first."
        color: Theme.muted
    }
}
