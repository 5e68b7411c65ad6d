import QtQuick
import QtWebEngine
import Mossferry

// One browser pane: its own off-the-record profile, so that no cookie, cache or storage
// outlives it or is shared with another pane; the generated site under "sitepreview" when
// siteRoot is set.
Item {
    id: root

    property url url
    property string siteRoot
    property double reloadToken: 0
    readonly property alias view: view
    /// Whether links followed in the page only ask (`linkFollowed`) instead of loading.
    property bool handsLinksOver: false

    /// A link was followed in the page while `handsLinksOver`: the pane stays where it is,
    /// and whoever listens decides what it shows.
    signal linkFollowed(url address)

    WebEngineProfile {
        id: profile
        offTheRecord: true
        httpCacheType: WebEngineProfile.NoCache
    }

    PreviewWebCoordinator {
        id: coordinator
        profile: profile
        siteRoot: root.siteRoot
        url: root.url
        reloadToken: root.reloadToken
        onLoadRequested: address => {
            if (view.url.toString() === address.toString())
                view.reloadAndBypassCache()
            else
                view.url = address
        }
    }

    WebEngineView {
        id: view
        objectName: "webEngineView"
        anchors.fill: parent
        profile: profile

        // Moves within the page become requests; redirects and reloads go ahead.
        onNavigationRequested: request => {
            if (!root.handsLinksOver || !request.isMainFrame) return
            switch (request.navigationType) {
            case WebEngineNavigationRequest.LinkClickedNavigation:
                request.reject()
                root.linkFollowed(request.url)
                return
            case WebEngineNavigationRequest.BackForwardNavigation:
            case WebEngineNavigationRequest.FormSubmittedNavigation:
                request.reject()
                return
            }
        }

        // Zoom with Ctrl and the wheel, as in a browser.
        WheelHandler {
            target: null
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => view.zoomFactor = Math.min(Math.max(view.zoomFactor * (event.angleDelta.y > 0 ? 1.1 : 1 / 1.1), 0.25), 5)
        }
    }

    Component.onDestruction: coordinator.deleteNow(view)

    // A load that takes longer than a minute is given up.
    Timer {
        interval: 60000
        running: view !== null && view.loading
        onTriggered: view.stop()
    }
}
