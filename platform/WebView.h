#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/Error.h"
#include "core/net/URL.h"

namespace mossferry {

/// How a load ended.
struct NavigationResult {
    /// `download`: the address answered with a file the browser would save rather than show
    /// (an archive, an office document); nothing was shown and nothing was saved.
    enum class Outcome { finished, failed, failedBeforeCommit, timedOut, download };
    Outcome outcome = Outcome::finished;
    std::string error;  ///< the engine's error text for a failure, e.g. "net::ERR_NAME_NOT_RESOLVED"
    /// The HTTP status of the main document after redirects; absent when none came over HTTP.
    std::optional<int> status;
    /// The media type of the document shown ("text/html", "application/pdf", "image/png");
    /// absent when none was shown or the engine did not say.
    std::optional<std::string> mimeType{};
    bool operator==(const NavigationResult&) const = default;
};

/// One request of a page as its network events told it: what it asked for, how it ended.
struct RequestRecord {
    std::string url;
    /// The engine's resource type: "Document", "Stylesheet", "Script", "Image", "Font",
    /// "Media", "XHR", "Fetch", "Other"…
    std::string type;
    /// Bytes on the wire (headers and bodies as received); 0 until it finished.
    std::int64_t transferBytes = 0;
    /// The HTTP status of its final response; absent when none came.
    std::optional<int> status;
    /// The engine's error text when it failed ("net::ERR_NAME_NOT_RESOLVED"); empty otherwise.
    std::string error;
    /// Addresses it was redirected from, in order (the first is the one the page asked for).
    std::vector<std::string> redirectedFrom;
    /// The view refused it: it went to a host other than the loopback address the view is held to.
    bool blocked = false;
    bool finished = false;  ///< it finished or failed
    bool operator==(const RequestRecord&) const = default;
};

/// What the page's own network events told since its load began.
struct LoadReport {
    /// Where the document now in the main frame came from: its network response's address
    /// after HTTP redirects (never `location` as scripts changed it). Absent before the load's
    /// document arrived, and for documents that came from no network response.
    std::optional<URL> documentURL;
    /// Documents committed in the main frame since the load began, its own included: more
    /// than one when the page's scripts navigated it elsewhere.
    int documents = 0;
    /// Bytes on the wire (headers and bodies as received) of the requests that finished.
    std::int64_t transferBytes = 0;
    /// Requests that finished or failed, the document included.
    std::int64_t requestCount = 0;
    /// Every request of the page since the load began, in the order they were made.
    std::vector<RequestRecord> requests{};
    bool operator==(const LoadReport&) const = default;
};

/// A page load that failed; the description is the engine's error text.
class NavigationError : public Error {
public:
    using Error::Error;
};

/// The page did not answer within its bound. By the time this is thrown the view has
/// discarded the page (and, when the browser itself stopped answering, the browser) and
/// opened a fresh one, so the next call starts clean.
class PageUnresponsiveError : public Error {
public:
    PageUnresponsiveError() : Error("the page stopped responding") {}
};

/// The browser ended while it held the page (it crashed, or it stopped answering and was
/// started again, for this page or another); nothing is wrong with the page as far as is
/// known, so it may be tried again. The next load opens a fresh page in the running browser.
class BrowserLostError : public Error {
public:
    BrowserLostError() : Error("the browser stopped while it held the page") {}
};

/// The renderer process that showed the page crashed (or was ended) while it held the page;
/// as with a browser that went, nothing is known to be wrong with the page, so it may be
/// tried again. The next load opens a fresh page.
class PageCrashedError : public Error {
public:
    PageCrashedError() : Error("the browser's renderer crashed while it showed the page") {}
};

/// A hidden browser page as the crawl needs it. Every blocking call takes a stop token and
/// ends with `CancellationError` when a stop is requested. A call that waits on the page is
/// bounded (by its `timeout`, or a few seconds for calls that normally answer at once) and
/// ends with `PageUnresponsiveError` when the bound passes, or with `PageCrashedError` as
/// soon as the page's renderer crashes. JavaScript dialogs (alert, confirm, prompt,
/// beforeunload) are dismissed as they open, and downloads are refused. Every load opens a
/// fresh page in a browser context of its own: no cookies, storage, caches or service
/// workers of an earlier page reach it, and service workers never answer its requests.
class WebView {
public:
    virtual ~WebView() = default;

    /// Lays the page out at this size in CSS pixels (the device scale stays as created); a
    /// page opened later is laid out at it too.
    virtual void setViewportSize(int width, int height, std::stop_token stop) = 0;
    /// Closes the current page, opens a fresh one (see above), loads `url` in it, bypassing
    /// caches, and waits until the load finishes, fails, or `timeout` passes (then `timedOut`;
    /// the page stays as far as it got). When the page's scripts navigate it elsewhere while
    /// it loads, the load ends with the document they went to. An address the browser would
    /// save as a download ends with `download`. A page that no longer answers at the time-out
    /// ends with `PageUnresponsiveError`, one whose renderer crashed while it loaded with
    /// `PageCrashedError`.
    virtual NavigationResult load(const URL& url, std::chrono::milliseconds timeout,
                                  std::stop_token stop) = 0;
    /// Runs `functionBody` as the body of an async function in the page and waits for it at
    /// most `timeout`; throws `AppError` with the script's error text when it throws.
    virtual void callAsyncFunction(std::string_view functionBody, std::chrono::milliseconds timeout,
                                   std::stop_token stop) = 0;
    /// Evaluates `expression` (awaiting a promise result, at most `timeout`); returns its value
    /// when it is a string, absent otherwise; throws `AppError` with the script's error text.
    virtual std::optional<std::string> evaluateToString(std::string_view expression,
                                                        std::chrono::milliseconds timeout,
                                                        std::stop_token stop) = 0;
    /// What the current page's network events told so far; all zero before a load.
    virtual LoadReport report() const = 0;
    /// Ends the page's network activity.
    virtual void stopLoading() = 0;
    /// Closes the current page with its browser context, if one is open.
    virtual void closePage() = 0;
    /// From now on, the view's own bounds (calls that normally answer at once, the check
    /// whether a page still answers) are `factor` times their usual length.
    virtual void setBoundFactor(int factor) = 0;
    /// A PNG of the rectangle (CSS pixels) of the laid-out page at the device scale, taken
    /// within `timeout`. Throws when the engine cannot take it.
    virtual std::string snapshotPNG(int x, int y, int width, int height,
                                    std::chrono::milliseconds timeout, std::stop_token stop) = 0;
};

/// What a browser is started with.
struct WebViewOptions {
    std::string executable;  ///< empty: the build setting, looked up on PATH
    std::string userAgent;
    int width = 1280;
    int height = 900;
    double deviceScaleFactor = 2;
    /// Lays pages out as a phone's browser does (the viewport meta tag, touch, overlay scroll bars).
    bool mobile = false;
    /// Every request to a host other than 127.0.0.1 is refused and reported as blocked: for
    /// pages that must show they need nothing from elsewhere.
    bool loopbackOnly = false;
    /// Tests only: e.g. "MAP cdn.example 127.0.0.1:8080, MAP * ^NOTFOUND".
    std::string hostResolverRules;
};

}  // namespace mossferry
