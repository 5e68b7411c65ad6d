#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/render/AuditViewport.h"
#include "core/net/URL.h"
#include "core/project/PageAudit.h"
#include "platform/ChromiumBrowser.h"
#include "platform/WebView.h"

namespace mossferry {

/// Measures loads of pages in one web view at one screen size, one load at a time, each in a
/// fresh page with a browser context of its own: what it cost by kind of resource, its paint
/// and layout-shift timings, what failed or was redirected or refused, its accessibility
/// findings, and a picture of its first screen.
class LoadMeasurer {
public:
    struct Timing {
        std::chrono::milliseconds loadTimeout{30000};  ///< a load still running is measured as is
        /// After the load, before the timings are read: late paints and shifts count.
        std::chrono::milliseconds settle{1000};
        /// Then the network must be quiet (every request done, none new) for `quietFor`,
        /// for at most `quietLimit`, so that two loads of a page count the same requests.
        std::chrono::milliseconds quietFor{500};
        std::chrono::milliseconds quietLimit{10000};
        std::chrono::milliseconds scriptLimit{15000};  ///< the timings, and axe-core's run
        std::chrono::milliseconds snapshotLimit{10000};
    };

    struct Result {
        /// Everything but the screen's file, which the caller names.
        LoadMeasurement measurement;
        /// The first screen as the browser encoded it (PNG, at the device scale); absent when it took none.
        std::optional<std::string> screenPNG;
    };

    /// A measurer whose pages are targets of `browser`; `base` gives the host map (tests only).
    static std::unique_ptr<LoadMeasurer> inBrowser(std::shared_ptr<ChromiumBrowser> browser, WebViewOptions base,
                                                   const AuditViewport& viewport, bool loopbackOnly, Timing timing);
    LoadMeasurer(std::unique_ptr<WebView> view, AuditViewport viewport, Timing timing);

    /// Loads `url` and measures it. A document that never came throws `NavigationError`; an
    /// HTTP error answer is measured, and listed among the failed requests. A page that stops
    /// answering, a renderer or browser that went, throw the view's errors.
    Result measure(const URL& url, std::stop_token stop);

    /// The measurement of the requests a load made (costs, failures, redirects, refusals).
    static void addRequests(LoadMeasurement& measurement, const std::vector<RequestRecord>& requests);
    /// The timings of the JSON text the in-page script returns; throws `JSONError` for another shape.
    static void addTimings(LoadMeasurement& measurement, std::string_view json);

private:
    /// Waits until the page's requests have all ended and none came for `quietFor`, at most `quietLimit`.
    void waitForQuiet(std::stop_token stop);

    std::unique_ptr<WebView> view_;
    AuditViewport viewport_;
    Timing timing_;
};

}  // namespace mossferry
