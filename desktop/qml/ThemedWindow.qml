import QtQuick
import QtQuick.Controls
import Mossferry

// A window of the app in the desktop's palette, light or dark, following it as it changes.
// The controls' style keeps the palette it started with, so every role is bound here, and the
// window's controls, sheets and menus take it from the window.
ApplicationWindow {
    palette {
        // By group: a colour set for the whole palette would also cover the disabled group.
        active {
            window: Theme.normal.window
            windowText: Theme.normal.windowText
            base: Theme.normal.base
            alternateBase: Theme.normal.alternateBase
            text: Theme.normal.text
            button: Theme.normal.button
            buttonText: Theme.normal.buttonText
            brightText: Theme.normal.brightText
            highlight: Theme.normal.highlight
            highlightedText: Theme.normal.highlightedText
            link: Theme.normal.link
            linkVisited: Theme.normal.linkVisited
            light: Theme.normal.light
            midlight: Theme.normal.midlight
            mid: Theme.normal.mid
            dark: Theme.normal.dark
            shadow: Theme.normal.shadow
            toolTipBase: Theme.normal.toolTipBase
            toolTipText: Theme.normal.toolTipText
            placeholderText: Theme.normal.placeholderText
        }
        inactive {
            window: Theme.normal.window
            windowText: Theme.normal.windowText
            base: Theme.normal.base
            alternateBase: Theme.normal.alternateBase
            text: Theme.normal.text
            button: Theme.normal.button
            buttonText: Theme.normal.buttonText
            brightText: Theme.normal.brightText
            highlight: Theme.normal.highlight
            highlightedText: Theme.normal.highlightedText
            link: Theme.normal.link
            linkVisited: Theme.normal.linkVisited
            light: Theme.normal.light
            midlight: Theme.normal.midlight
            mid: Theme.normal.mid
            dark: Theme.normal.dark
            shadow: Theme.normal.shadow
            toolTipBase: Theme.normal.toolTipBase
            toolTipText: Theme.normal.toolTipText
            placeholderText: Theme.normal.placeholderText
        }
        disabled {
            window: Theme.disabled.window
            windowText: Theme.disabled.windowText
            base: Theme.disabled.base
            alternateBase: Theme.disabled.alternateBase
            text: Theme.disabled.text
            button: Theme.disabled.button
            buttonText: Theme.disabled.buttonText
            brightText: Theme.disabled.brightText
            highlight: Theme.disabled.highlight
            highlightedText: Theme.disabled.highlightedText
            link: Theme.disabled.link
            linkVisited: Theme.disabled.linkVisited
            light: Theme.disabled.light
            midlight: Theme.disabled.midlight
            mid: Theme.disabled.mid
            dark: Theme.disabled.dark
            shadow: Theme.disabled.shadow
            toolTipBase: Theme.disabled.toolTipBase
            toolTipText: Theme.disabled.toolTipText
            placeholderText: Theme.disabled.placeholderText
        }
    }
}
