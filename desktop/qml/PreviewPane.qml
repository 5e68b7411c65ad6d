import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mossferry

// One of the two preview panes: a bold caption over a browser pane, which exists only while
// there is an address to show.
ColumnLayout {
    id: pane
    property string title
    property url url
    property string siteRoot
    property double reloadToken: 0
    readonly property WebView web: loader.item
    spacing: 0

    signal linkFollowed(url address)

    Label {
        Layout.topMargin: 4
        Layout.leftMargin: 6
        Layout.bottomMargin: 2
        text: pane.title
        font.bold: true
        font.pointSize: Qt.application.font.pointSize * 0.85
    }
    Loader {
        id: loader
        Layout.fillWidth: true
        Layout.fillHeight: true
        active: pane.url.toString() !== ""
        sourceComponent: WebView {
            objectName: pane.objectName + "Web"
            url: pane.url
            siteRoot: pane.siteRoot
            reloadToken: pane.reloadToken
            // The page list decides what both panes show.
            handsLinksOver: true
            onLinkFollowed: address => pane.linkFollowed(address)
        }
    }
}
