import QtQuick
import QtQuick.Controls
import Mossferry

// A small status symbol: "check" (green), "empty" (secondary circle), "warning" (orange),
// "scissors" (orange) or "failed" (red).
Item {
    id: symbol
    property string kind: "check"
    implicitWidth: 16
    implicitHeight: 16

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: symbol.kind === "check" || symbol.kind === "empty" || symbol.kind === "failed"
        color: symbol.kind === "check" ? Theme.success : symbol.kind === "failed" ? Theme.danger : "transparent"
        border.width: symbol.kind === "empty" ? 1.5 : 0
        border.color: Theme.muted
    }
    Label {
        id: glyph
        anchors.centerIn: parent
        text: ({ check: "✓", failed: "✕", warning: "⚠", scissors: "✂" })[symbol.kind] || ""
        color: symbol.kind === "check" || symbol.kind === "failed" ? glyph.palette.base : Theme.warning
        font.bold: symbol.kind === "check" || symbol.kind === "failed"
        font.pointSize: Qt.application.font.pointSize * (symbol.kind === "check" || symbol.kind === "failed" ? 0.75 : 1.0)
    }
}
