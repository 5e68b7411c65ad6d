#include "app/PageRenderer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/common/Templates.h"
#include "core/net/Sleeper.h"
#include "platform/ChromiumWebView.h"

namespace mossferry {

namespace {

/// Waits `duration` on the monotonic clock; a stop ends the wait at once.
void pause(std::chrono::milliseconds duration, std::stop_token stop) {
    MonotonicSleeper().pause(duration, stop);
}

AppError unreadable(const URL& url) {
    return AppError("Couldn't read the page content of " + url.absoluteString() + ".");
}

ReducedDOM decodeReduction(const std::optional<std::string>& json, const URL& url) {
    if (!json) throw unreadable(url);
    try {
        return ReducedDOM::decode(JSONValue::parse(*json));
    } catch (const std::exception&) {
        throw unreadable(url);
    }
}

/// Runs a step whose failure the page can do without. A stop, and a page that no longer
/// answers, still end the page.
template <typename Step>
void optionalStep(Step step) {
    try {
        step();
    } catch (const CancellationError&) {
        throw;
    } catch (const PageUnresponsiveError&) {
        throw;
    } catch (const Error&) {
        // Skipped: the page is taken without what this step adds.
    }
}

int captureHeight(double docHeight) {
    if (!(docHeight > PageRenderer::minHeight)) return PageRenderer::minHeight;
    return static_cast<int>(std::ceil(std::min<double>(docHeight, PageRenderer::maxHeight)));
}

}  // namespace

std::unique_ptr<PageRenderer> PageRenderer::launch(WebViewOptions options, Timing timing,
                                                   std::stop_token stop) {
    options.userAgent = userAgent;
    options.width = viewportWidth;
    options.height = minHeight;
    options.deviceScaleFactor = 2;
    return std::make_unique<PageRenderer>(std::make_unique<ChromiumWebView>(options, stop), timing);
}

PageRenderer::PageRenderer(std::unique_ptr<WebView> view, Timing timing)
    : view_(std::move(view)), timing_(timing) {}

bool PageRenderer::load(const URL& url, std::stop_token stop) {
    const auto result = view_->load(url, timing_.loadTimeout, stop);
    switch (result.outcome) {
        case NavigationResult::Outcome::finished:
        case NavigationResult::Outcome::timedOut:  // captured as far as it got
            // An error page is the server saying the page is not there, whatever its body shows.
            if (result.status && *result.status >= 400) throw PageStatusError(*result.status);
            return result.outcome == NavigationResult::Outcome::timedOut;
        case NavigationResult::Outcome::failed:
        case NavigationResult::Outcome::failedBeforeCommit:
            throw NavigationError(result.error);
    }
    return false;
}

PageRenderer::Result PageRenderer::renderPage(const URL& url, std::stop_token stop) {
    view_->setViewportSize(viewportWidth, minHeight, stop);
    const bool stillLoading = load(url, stop);
    pause(timing_.settle, stop);
    // Scrolling only helps lazy content appear; the page is reduced either way.
    optionalStep([&] { view_->callAsyncFunction(Templates::scrollForLazyLoadJS, timing_.scrollLimit, stop); });
    Result result{url, decodeReduction(view_->evaluateToString(Templates::reduceDOMJS, timing_.reduceLimit, stop), url),
                  {}, stillLoading};
    const int height = captureHeight(result.dom.docHeight);
    view_->setViewportSize(viewportWidth, height, stop);
    pause(timing_.relayout, stop);
    // A page without a snapshot is still captured, just without screenshot tiles.
    optionalStep([&] {
        result.screenshot =
            Bitmap::fromPNG(view_->snapshotPNG(0, 0, viewportWidth, height, timing_.snapshotLimit, stop));
    });
    // Without an address from the browser the requested one stands.
    optionalStep([&] {
        if (auto current = view_->currentURL(stop)) result.finalURL = *current;
    });
    return result;
}

void PageRenderer::stopLoading() { view_->stopLoading(); }

}  // namespace mossferry
