import QtQuick
import QtQuick.Controls
import Mossferry

// The symbols of the deploy view's hints: "key", "envelope" and "warning", drawn in `color`.
Item {
    id: symbol
    property string kind: "key"
    property color color: Theme.warning
    implicitWidth: 16
    implicitHeight: 16

    // A key: a ring and a shaft with one tooth.
    Item {
        anchors.fill: parent
        visible: symbol.kind === "key"
        Rectangle {
            x: 0; y: 4; width: 8; height: 8; radius: 4
            color: "transparent"
            border.width: 2
            border.color: symbol.color
        }
        Rectangle { x: 7; y: 7; width: 9; height: 2; color: symbol.color }
        Rectangle { x: 12; y: 9; width: 2; height: 3; color: symbol.color }
    }
    Label {
        anchors.centerIn: parent
        visible: symbol.kind === "envelope"
        text: "✉"
        color: symbol.color
    }
    // A warning: an exclamation mark in a triangle.
    Label {
        anchors.centerIn: parent
        visible: symbol.kind === "warning"
        text: "\u26A0"
        color: symbol.color
        font.pixelSize: 16
    }
}
