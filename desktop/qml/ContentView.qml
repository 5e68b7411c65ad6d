import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1440
    height: 900
    visible: true
    title: "Mossferry"
    Label { anchors.centerIn: parent; text: "Mossferry" }
}
