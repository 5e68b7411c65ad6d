import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// A stage's page: its content in one column with 20 points around it, as wide as the window
// leaves and scrolling vertically once it is taller. A part that fills the height (a list,
// the log) gets what is left above the other parts' needs, and at least its minimum.
ScrollView {
    id: page
    objectName: "stagePage"
    default property alias content: column.data
    readonly property real margin: 20
    contentWidth: availableWidth
    contentHeight: column.height + 2 * margin
    clip: true
    // Sized by where it is placed, never by its content, which would size it back.
    implicitWidth: 0
    implicitHeight: 0
    Accessible.role: Accessible.Pane

    ColumnLayout {
        id: column
        x: page.margin
        y: page.margin
        width: page.availableWidth - 2 * page.margin
        height: Math.max(implicitHeight, page.availableHeight - 2 * page.margin)
        spacing: 12
    }

    LayoutSettler {
        target: column
    }
}
