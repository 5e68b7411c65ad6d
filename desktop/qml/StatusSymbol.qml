import QtQuick
import QtQuick.Controls

// A small status symbol: "check" (green), "empty" (secondary circle), "warning" (orange),
// "scissors" (orange) or "failed" (red).
Item {
    id: symbol
    property string kind: "check"
    readonly property color green: "#2e9e44"
    readonly property color orange: "#d9822b"
    readonly property color red: "#d03b3b"
    implicitWidth: 16
    implicitHeight: 16

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: symbol.kind === "check" || symbol.kind === "empty" || symbol.kind === "failed"
        color: symbol.kind === "check" ? symbol.green : symbol.kind === "failed" ? symbol.red : "transparent"
        border.width: symbol.kind === "empty" ? 1.5 : 0
        border.color: glyph.palette.placeholderText
    }
    Label {
        id: glyph
        anchors.centerIn: parent
        text: ({ check: "✓", failed: "✕", warning: "⚠", scissors: "✂" })[symbol.kind] || ""
        color: symbol.kind === "check" || symbol.kind === "failed" ? "white" : symbol.orange
        font.bold: symbol.kind === "check" || symbol.kind === "failed"
        font.pointSize: Qt.application.font.pointSize * (symbol.kind === "check" || symbol.kind === "failed" ? 0.75 : 1.0)
    }
}
