#include "app/render/LoadMeasurer.h"

#include <algorithm>

#include "app/render/AccessibilityAudit.h"
#include "app/render/PageRenderer.h"
#include "core/common/Error.h"
#include "core/common/JSONValue.h"
#include "core/common/Templates.h"
#include "core/net/Sleeper.h"
#include "platform/ChromiumWebView.h"

namespace mossferry {

namespace {

/// The audit's kind of a request from the engine's resource type.
std::string kindOf(const std::string& type) {
    if (type == "Document") return "document";
    if (type == "Script") return "script";
    if (type == "Stylesheet") return "style";
    if (type == "Image") return "image";
    if (type == "Font") return "font";
    return "other";
}

/// Addresses the page makes up itself cost nothing and can fail nowhere.
bool isInline(const std::string& url) { return url.starts_with("data:") || url.starts_with("blob:"); }

/// The icon the browser asks for on its own, whenever it likes: counting it would make two
/// loads of one page differ.
bool isBrowsersIcon(const RequestRecord& request) {
    const auto url = URL::parse(request.url);
    return request.type == "Other" && url && url->path() == "/favicon.ico";
}

void addRequest(LoadMeasurement& measurement, const RequestRecord& request) {
    if (isInline(request.url) || isBrowsersIcon(request)) return;
    if (request.blocked) {
        // The browser may ask again for what it was refused (a style sheet the preload
        // scanner saw, then the parser): one address is one reference.
        auto& outside = measurement.outsideRequests;
        if (std::find(outside.begin(), outside.end(), request.url) == outside.end()) outside.push_back(request.url);
        return;
    }
    for (std::size_t hop = 0; hop < request.redirectedFrom.size(); ++hop) {
        const auto& to = hop + 1 < request.redirectedFrom.size() ? request.redirectedFrom[hop + 1] : request.url;
        measurement.redirects.push_back(request.redirectedFrom[hop] + " -> " + to);
    }
    // A request still open when the page was measured is left out: it may or may not finish.
    if (!request.finished) return;
    // The browser dropped it itself (a picture whose other size it chose as the layout
    // settled): no broken reference, and nothing a visitor waits for.
    if (request.error == "net::ERR_ABORTED" && !(request.status && *request.status >= 400)) return;
    auto& cost = measurement.costs[kindOf(request.type)];
    cost.bytes += request.transferBytes;
    ++cost.requests;
    // An error answer comes first: the browser then drops some of them (a style sheet) as aborted.
    if (request.status && *request.status >= 400)
        measurement.failedRequests.push_back(request.url + " (HTTP " + std::to_string(*request.status) + ")");
    else if (!request.error.empty())
        measurement.failedRequests.push_back(request.url + " (" + request.error + ")");
}

/// Closes the page once measured, however the measurement ends.
struct ClosePage {
    WebView& view;
    ~ClosePage() {
        try {
            view.closePage();
        } catch (...) {
            // Its browser has gone, and the page with it.
        }
    }
};

}  // namespace

std::unique_ptr<LoadMeasurer> LoadMeasurer::inBrowser(std::shared_ptr<ChromiumBrowser> browser, WebViewOptions base,
                                                      const AuditViewport& viewport, bool loopbackOnly, Timing timing) {
    return std::make_unique<LoadMeasurer>(
        std::make_unique<ChromiumWebView>(std::move(browser), viewport.options(std::move(base), loopbackOnly)), viewport,
        timing);
}

LoadMeasurer::LoadMeasurer(std::unique_ptr<WebView> view, AuditViewport viewport, Timing timing)
    : view_(std::move(view)), viewport_(std::move(viewport)), timing_(timing) {}

LoadMeasurer::Result LoadMeasurer::measure(const URL& url, std::stop_token stop) {
    ClosePage closing{*view_};
    view_->setViewportSize(viewport_.width, viewport_.height, stop);
    const auto loaded = view_->load(url, timing_.loadTimeout, stop);
    if (loaded.outcome == NavigationResult::Outcome::failed ||
        loaded.outcome == NavigationResult::Outcome::failedBeforeCommit)
        throw NavigationError(loaded.error);
    if (loaded.outcome == NavigationResult::Outcome::download) throw NotAPageError(std::nullopt);
    MonotonicSleeper().pause(timing_.settle, stop);
    waitForQuiet(stop);
    Result result;
    const auto timings = view_->evaluateToString(Templates::loadMetricsJS, timing_.scriptLimit, stop);
    if (!timings) throw AppError("The page's paint timings could not be read.");
    addTimings(result.measurement, *timings);
    for (auto& violation : AccessibilityAudit::run(*view_, timing_.scriptLimit, stop))
        result.measurement.findings.push_back(
            {std::move(violation.rule), std::move(violation.impact), std::move(violation.targets)});
    // Read before the picture is taken: taking it lays the page out again, and a picture may
    // then fetch another of its sizes, which is the camera's doing, not the page's.
    addRequests(result.measurement, view_->report().requests);
    try {
        result.screenPNG =
            view_->snapshotPNG(0, 0, viewport_.width, viewport_.height, timing_.snapshotLimit, stop);
    } catch (const Error&) {
        // Measured without its picture; a page that went ends at the next call.
    }
    return result;
}

void LoadMeasurer::waitForQuiet(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    constexpr auto step = std::chrono::milliseconds(100);
    const auto deadline = Clock::now() + timing_.quietLimit;
    std::size_t seen = 0;
    auto quietSince = Clock::now();
    while (Clock::now() < deadline) {
        const auto requests = view_->report().requests;
        const bool open = std::any_of(requests.begin(), requests.end(), [](const RequestRecord& request) {
            return !request.finished && !request.blocked && !isInline(request.url);
        });
        if (open || requests.size() != seen) {
            seen = requests.size();
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= timing_.quietFor) {
            return;
        }
        MonotonicSleeper().pause(step, stop);
    }
}

void LoadMeasurer::addRequests(LoadMeasurement& measurement, const std::vector<RequestRecord>& requests) {
    for (const auto& request : requests) addRequest(measurement, request);
}

void LoadMeasurer::addTimings(LoadMeasurement& measurement, std::string_view json) {
    const JSONValue value = JSONValue::parse(json);
    if (!value.object()) throw JSONError("paint timings: not an object");
    measurement.lcpMilliseconds = value["lcp"].number();
    measurement.fcpMilliseconds = value["fcp"].number();
    measurement.cumulativeLayoutShift = value["cls"].number().value_or(0);
}

}  // namespace mossferry
