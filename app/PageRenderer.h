#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/capture/Bitmap.h"
#include "core/capture/ReducedDOM.h"
#include "core/net/URL.h"
#include "platform/WebView.h"

namespace mossferry {

/// Loads one source page at a time in a hidden browser page, lets it settle, scrolls it so
/// lazy content loads, reduces it and photographs the whole page. Lives for one crawl.
class PageRenderer {
public:
    /// The waits of one page; tests shorten them.
    struct Timing {
        std::chrono::milliseconds loadTimeout{30000};  ///< a load still running is captured as is
        std::chrono::milliseconds settle{1500};        ///< after the load, before scrolling
        std::chrono::milliseconds relayout{700};       ///< after resizing to the page's height
        bool operator==(const Timing&) const = default;
    };

    struct Result {
        URL finalURL;
        ReducedDOM dom;
        std::optional<Bitmap> screenshot;
    };

    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.0 Safari/605.1.15";
    static constexpr int viewportWidth = 1280;
    static constexpr int minHeight = 900;
    static constexpr int maxHeight = 12000;

    /// Starts a browser for this renderer (its own process and private profile).
    /// Throws `AppError` when the browser cannot be found or started.
    static std::unique_ptr<PageRenderer> launch(WebViewOptions options, Timing timing,
                                                std::stop_token stop);
    PageRenderer(std::unique_ptr<WebView> view, Timing timing);

    /// Loads `url`; a load started while another is pending fails the older one with
    /// `AppError` "Superseded". A load still running after the time-out counts as done.
    void load(const URL& url, std::stop_token stop);
    Result renderPage(const URL& url, std::stop_token stop);
    /// Ends the page's network activity (at the end of a crawl, however it ends).
    void stopLoading();

private:
    std::unique_ptr<WebView> view_;
    Timing timing_;
};

}  // namespace mossferry
