#include "app/render/PageRenderer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "app/render/PageFailure.h"
#include "core/capture/ReductionScript.h"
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

/// Whether the browser showed a document of this media type as a page.
bool isPageType(const std::optional<std::string>& mimeType) {
    return !mimeType || *mimeType == "text/html" || *mimeType == "application/xhtml+xml";
}

/// Runs a step whose failure the page can do without; failures that end the page still do.
template <typename Step>
void optionalStep(Step step) {
    try {
        step();
    } catch (const Error&) {
        if (PageFailure::endsThePage(std::current_exception())) throw;
        // Skipped: the page is taken without what this step adds.
    }
}

/// How often a page may move on to another document while it is scrolled and read before
/// it counts as one that never stays.
constexpr int maxReadings = 3;
/// A page whose scripts sent it on this many times since its load keeps navigating, even
/// when one reading happened to fall between two of its moves: which reading does depends
/// on the machine's speed, so the count decides instead.
constexpr int maxDocuments = maxReadings + 1;

WebViewOptions rendererOptions(WebViewOptions options) {
    options.userAgent = PageRenderer::userAgent;
    options.width = PageRenderer::viewportWidth;
    options.height = PageRenderer::minHeight;
    options.deviceScaleFactor = 2;
    return options;
}

int captureHeight(double docHeight) {
    if (!(docHeight > PageRenderer::minHeight)) return PageRenderer::minHeight;
    return static_cast<int>(std::ceil(std::min<double>(docHeight, PageRenderer::maxHeight)));
}

}  // namespace

std::unique_ptr<PageRenderer> PageRenderer::launch(WebViewOptions options, Timing timing,
                                                   std::stop_token stop) {
    return inBrowser(std::make_shared<ChromiumBrowser>(options, stop), options, timing);
}

std::unique_ptr<PageRenderer> PageRenderer::inBrowser(std::shared_ptr<ChromiumBrowser> browser,
                                                      WebViewOptions options, Timing timing,
                                                      std::shared_ptr<TakingTurns> snapshotTurns) {
    return std::make_unique<PageRenderer>(
        std::make_unique<ChromiumWebView>(std::move(browser), rendererOptions(std::move(options))), timing,
        std::move(snapshotTurns));
}

PageRenderer::PageRenderer(std::unique_ptr<WebView> view, Timing timing, std::shared_ptr<TakingTurns> snapshotTurns)
    : view_(std::move(view)), timing_(timing), snapshotTurns_(std::move(snapshotTurns)) {}

bool PageRenderer::load(const URL& url, std::stop_token stop) { return load(url, timing_, stop); }

bool PageRenderer::load(const URL& url, const Timing& timing, std::stop_token stop) {
    const auto result = view_->load(url, timing.loadTimeout, stop);
    switch (result.outcome) {
        case NavigationResult::Outcome::finished:
        case NavigationResult::Outcome::timedOut:  // captured as far as it got
            // An error page is the server saying the page is not there, whatever its body shows.
            if (result.status && *result.status >= 400) throw PageStatusError(*result.status);
            // A PDF or an image the browser shows is a file of the site, not a page of it.
            if (!isPageType(result.mimeType)) throw NotAPageError(result.mimeType);
            return result.outcome == NavigationResult::Outcome::timedOut;
        case NavigationResult::Outcome::download:
            throw NotAPageError(std::nullopt);
        case NavigationResult::Outcome::failed:
        case NavigationResult::Outcome::failedBeforeCommit:
            if (result.error == LoadTimeoutError().description()) throw LoadTimeoutError();
            throw NavigationError(result.error);
    }
    return false;
}

PageRenderer::Reading PageRenderer::reduceSettled(const URL& url, const Timing& timing, std::stop_token stop) {
    for (int reading = 0; reading < maxReadings; ++reading) {
        // A reading counts from before the settling pause: a page that moves on while it
        // settles is as restless as one that moves on while it is read, and over the whole
        // pause and scroll a page that keeps navigating always shows it, however fast the
        // machine reads.
        const int documents = view_->report().documents;
        pause(timing.settle, stop);
        // Scrolling only helps lazy content appear; the page is reduced either way.
        optionalStep([&] { view_->callAsyncFunction(Templates::scrollForLazyLoadJS, timing.scrollLimit, stop); });
        std::optional<ReducedDOM> dom;
        std::exception_ptr failure;
        try {
            dom = decodeReduction(view_->evaluateToString(ReductionScript::expression(), timing.reduceLimit, stop), url);
        } catch (const Error&) {
            if (PageFailure::endsThePage(std::current_exception())) throw;
            // A script's own error text ("TypeError: …") tells the user nothing.
            failure = std::make_exception_ptr(unreadable(url));
        }
        const auto after = view_->report();
        if (after.documents > maxDocuments) break;
        if (after.documents == documents) {
            if (failure) std::rethrow_exception(failure);
            return {std::move(*dom), after.documentURL, std::max(after.documents, 1)};
        }
        // The page went on to another document while it was read: what came back may be of
        // either, or of neither, so it is read again once the new one has settled.
    }
    throw PageNavigationLoopError();
}

PageRenderer::Result PageRenderer::renderPage(const URL& url, std::stop_token stop, int boundFactor) {
    const Timing timing = timing_.withBoundsTimes(boundFactor);
    view_->setBoundFactor(boundFactor);
    // The page goes with its browser context once taken, however its capture ends.
    struct ClosePage {
        WebView& view;
        bool closed = false;
        ~ClosePage() {
            try {
                if (!closed) view.closePage();
            } catch (...) {
                // Its browser has gone, and the page with it.
            }
        }
    } closing{*view_};
    reached_ = PageProgress::loading;
    view_->setViewportSize(viewportWidth, minHeight, stop);
    const bool stillLoading = load(url, timing, stop);
    reached_ = PageProgress::loaded;
    auto reading = reduceSettled(url, timing, stop);
    reached_ = PageProgress::reduced;
    // A page with no title, nothing the reduction keeps and nothing drawn below its first
    // screen would cost a rebuild and give an empty page.
    const auto& dom = reading.dom;
    if (dom.html.empty() && dom.title.empty() && !(dom.docHeight > minHeight)) throw EmptyPageError();
    Result result{reading.documentURL.value_or(url), std::move(reading.dom), {}, stillLoading, reading.documents};
    photograph(result, timing, stop);
    closing.closed = true;
    return result;
}

void PageRenderer::photograph(Result& result, const Timing& timing, std::stop_token stop) {
    const int height = captureHeight(result.dom.docHeight);
    view_->setViewportSize(viewportWidth, height, stop);
    pause(timing.relayout, stop);
    // A page without a snapshot is still captured, just without screenshot tiles.
    optionalStep([&] { result.screenshotPNG = snapshot(height, timing, stop); });
    const auto traffic = view_->report();
    result.transferBytes = traffic.transferBytes;
    result.requestCount = traffic.requestCount;
    view_->closePage();
}

std::string PageRenderer::snapshot(int height, const Timing& timing, std::stop_token stop) {
    // Reading a full-height page back takes the browser hundreds of megabytes while it lasts
    // (a tall page at scale 2): renderers that share a browser take turns, so that it reads
    // back one page at a time.
    std::optional<TakingTurns::Turn> turn;
    if (snapshotTurns_) turn.emplace(snapshotTurns_->take(stop));
    return view_->snapshotPNG(0, 0, viewportWidth, height, timing.snapshotLimit, stop);
}

void PageRenderer::stopLoading() { view_->stopLoading(); }

}  // namespace mossferry
