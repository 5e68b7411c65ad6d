#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "app/render/TakingTurns.h"
#include "core/capture/PageOutcome.h"
#include "core/capture/ReducedDOM.h"
#include "core/net/URL.h"
#include "platform/ChromiumBrowser.h"
#include "platform/WebView.h"

namespace mossferry {

/// The page's main document came with an HTTP error status (400 or above).
class PageStatusError : public Error {
public:
    explicit PageStatusError(int status)
        : Error("the server answered " + std::to_string(status)), status(status) {}
    int status;
};

/// The page's scripts kept sending it to other documents, so no one document could be read.
class PageNavigationLoopError : public Error {
public:
    PageNavigationLoopError() : Error("the page kept navigating away") {}
};

/// The address answered with something other than an HTML document: a PDF, an image, a file
/// the browser would download. The crawl keeps such an address as a file of the site.
class NotAPageError : public Error {
public:
    /// `mimeType` is the answer's media type; absent for a download whose type the browser
    /// did not tell.
    explicit NotAPageError(std::optional<std::string> mimeType)
        : Error(mimeType ? "it is a file (" + *mimeType + "), not a web page" : "it is a file to download, not a web page"),
          mimeType(std::move(mimeType)) {}
    std::optional<std::string> mimeType;
};

/// The page showed nothing to rebuild: no title, no text, picture, link or form, and nothing
/// drawn below its first screen.
class EmptyPageError : public Error {
public:
    EmptyPageError() : Error("the page is empty (it has no title, text, pictures or links)") {}
};

/// The page's document did not arrive within the load's bound.
class LoadTimeoutError : public NavigationError {
public:
    LoadTimeoutError() : NavigationError("net::ERR_TIMED_OUT") {}
};

/// Loads one source page at a time in a hidden browser page, lets it settle, scrolls it so
/// lazy content loads, reduces it and photographs the whole page. Each page is loaded in a
/// fresh page of the view with a browser context of its own, closed once it is taken.
/// Lives for one crawl.
class PageRenderer {
public:
    /// The waits and bounds of one page; tests shorten them. A page that passes the bound of
    /// a step that waits on it is given up, so a page takes at most the sum of these, plus a
    /// few seconds for calls that answer at once and for replacing a page that stopped.
    struct Timing {
        std::chrono::milliseconds loadTimeout{30000};  ///< a load still running is captured as is
        std::chrono::milliseconds settle{1500};        ///< after the load, before scrolling
        std::chrono::milliseconds relayout{700};       ///< after resizing to the page's height
        /// The scroll script pauses about 9.7 s at most on its own; this leaves it some slack.
        std::chrono::milliseconds scrollLimit{12000};
        std::chrono::milliseconds reduceLimit{10000};
        std::chrono::milliseconds snapshotLimit{20000};  ///< a 12000-point page at scale 2 takes a few seconds
        /// The same waits with every bound (load, scroll, reduction, snapshot) `factor` times as long.
        Timing withBoundsTimes(int factor) const {
            Timing scaled = *this;
            scaled.loadTimeout *= factor;
            scaled.scrollLimit *= factor;
            scaled.reduceLimit *= factor;
            scaled.snapshotLimit *= factor;
            return scaled;
        }
        bool operator==(const Timing&) const = default;
    };

    struct Result {
        /// Where the document that was read came from: its network response's address after
        /// HTTP redirects (an address a script put in `location` does not count); the
        /// requested address when the browser reported none.
        URL finalURL;
        ReducedDOM dom;
        /// The whole page as the browser encoded it (PNG); absent when it took none. Decoding
        /// is left to the caller, so that the renderer is free for its next page meanwhile.
        std::optional<std::string> screenshotPNG;
        /// The load was still running at its time-out; the page was taken as it was.
        bool stillLoading = false;
        /// The documents the page showed since its load, its own included: more than one when
        /// its scripts sent the browser on to another address, whose document was read.
        int documents = 1;
        /// The page's network traffic from the start of its load until it was photographed:
        /// bytes on the wire of the requests that finished, and requests finished or failed
        /// (the document and what the scroll made load included).
        std::int64_t transferBytes = 0;
        std::int64_t requestCount = 0;
    };

    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.0 Safari/605.1.15";
    static constexpr int viewportWidth = 1280;
    static constexpr int minHeight = 900;
    static constexpr int maxHeight = 12000;

    /// Starts a browser for this renderer alone (its own process and private profile).
    /// Throws `AppError` when the browser cannot be found or started.
    static std::unique_ptr<PageRenderer> launch(WebViewOptions options, Timing timing,
                                                std::stop_token stop);
    /// A renderer whose pages are targets of `browser`, which other renderers may share;
    /// `options` gives the host map (tests only), the rest is the renderer's own. Renderers
    /// that share `snapshotTurns` take their pages' snapshots one at a time.
    static std::unique_ptr<PageRenderer> inBrowser(std::shared_ptr<ChromiumBrowser> browser,
                                                   WebViewOptions options, Timing timing,
                                                   std::shared_ptr<TakingTurns> snapshotTurns = nullptr);
    PageRenderer(std::unique_ptr<WebView> view, Timing timing,
                 std::shared_ptr<TakingTurns> snapshotTurns = nullptr);

    /// Loads `url`; a load started while another is pending fails the older one with
    /// `AppError` "Superseded". A load still running after the time-out counts as done, and
    /// then true comes back. A main document with an HTTP status of 400 or above throws
    /// `PageStatusError`; an answer that is no HTML (or XHTML) document `NotAPageError`.
    bool load(const URL& url, std::stop_token stop);
    /// Loads, settles, scrolls, reduces and photographs the page, each bound `boundFactor`
    /// times its usual length. A page that stops answering throws `PageUnresponsiveError`,
    /// one whose document does not come `LoadTimeoutError`, one whose scripts keep sending it
    /// elsewhere `PageNavigationLoopError`, one with nothing on it `EmptyPageError`; a
    /// renderer that crashed `PageCrashedError`, a browser that ended meanwhile `BrowserLostError`.
    Result renderPage(const URL& url, std::stop_token stop, int boundFactor = 1);
    /// How far the latest `renderPage` got, also when it failed: `loading` until its
    /// document arrived as a page, `loaded`, then `reduced` once the reduction read it.
    PageProgress reached() const { return reached_; }
    /// Ends the page's network activity (at the end of a crawl, however it ends).
    void stopLoading();

private:
    bool load(const URL& url, const Timing& timing, std::stop_token stop);
    /// The page's reduction, the address of the document it was read from and how many
    /// documents the page had shown by then, once it stayed on one while it was scrolled and read.
    struct Reading {
        ReducedDOM dom;
        std::optional<URL> documentURL;
        int documents = 1;
    };
    Reading reduceSettled(const URL& url, const Timing& timing, std::stop_token stop);
    /// Lays the page out at its full height, photographs it and closes it.
    void photograph(Result& result, const Timing& timing, std::stop_token stop);
    /// The page's PNG snapshot at `height`, in its turn.
    std::string snapshot(int height, const Timing& timing, std::stop_token stop);

    std::unique_ptr<WebView> view_;
    Timing timing_;
    std::shared_ptr<TakingTurns> snapshotTurns_;
    PageProgress reached_ = PageProgress::queued;
};

}  // namespace mossferry
