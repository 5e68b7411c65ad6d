import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Fusion
import QtQuick.Controls.Fusion.impl
import Mossferry

// The style's checkbox with an edge that stands out from the window in light and dark alike:
// the style's own edge is a shade of the window, next to invisible on a dark one.
CheckBox {
    id: box
    indicator: CheckIndicator {
        x: box.text ? (box.mirrored ? box.width - width - box.rightPadding : box.leftPadding)
                    : box.leftPadding + (box.availableWidth - width) / 2
        y: box.topPadding + (box.availableHeight - height) / 2
        control: box
        border.color: box.visualFocus ? Fusion.highlightedOutline(box.palette) : Theme.controlOutline
    }
}
