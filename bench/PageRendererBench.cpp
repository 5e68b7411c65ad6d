// Rendering a small builder-style page in headless Chromium with the production timing. Most of
// a page's time is fixed waiting (settle, the scroll script's own pauses, relayout); the figure
// that matters is how much the browser work adds on top: `ratio` = capture time per page /
// (settle + scroll script + relayout), target under 1.3.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/render/PageRenderer.h"
#include "core/capture/Bitmap.h"
#include "fakes/LoopbackServer.h"
#include "platform/ChromiumWebView.h"

namespace {

using namespace mossferry;
using Clock = std::chrono::steady_clock;

/// Seconds spent in each kind of web view call, summed over the run.
struct StepTimes {
    double load = 0, scroll = 0, reduce = 0, resize = 0, snapshot = 0, close = 0;
};

/// Runs `work` and adds its wall time to `total`, also when it throws.
template <typename Work>
auto timed(double& total, Work work) {
    struct Add {
        double& total;
        Clock::time_point start;
        ~Add() { total += std::chrono::duration<double>(Clock::now() - start).count(); }
    } add{total, Clock::now()};
    return work();
}

/// Forwards to a real web view and times each call.
class TimedWebView : public WebView {
public:
    TimedWebView(std::unique_ptr<WebView> view, StepTimes& times) : view_(std::move(view)), times_(times) {}

    void setViewportSize(int width, int height, std::stop_token stop) override {
        timed(times_.resize, [&] { view_->setViewportSize(width, height, stop); });
    }
    NavigationResult load(const URL& url, std::chrono::milliseconds timeout, std::stop_token stop) override {
        return timed(times_.load, [&] { return view_->load(url, timeout, stop); });
    }
    void callAsyncFunction(std::string_view body, std::chrono::milliseconds timeout, std::stop_token stop) override {
        timed(times_.scroll, [&] { view_->callAsyncFunction(body, timeout, stop); });
    }
    std::optional<std::string> evaluateToString(std::string_view expression, std::chrono::milliseconds timeout,
                                                std::stop_token stop) override {
        return timed(times_.reduce, [&] { return view_->evaluateToString(expression, timeout, stop); });
    }
    LoadReport report() const override { return view_->report(); }
    void stopLoading() override { view_->stopLoading(); }
    void closePage() override { timed(times_.close, [&] { view_->closePage(); }); }
    void setBoundFactor(int factor) override { view_->setBoundFactor(factor); }
    std::string snapshotPNG(int x, int y, int width, int height, std::chrono::milliseconds timeout,
                            std::stop_token stop) override {
        return timed(times_.snapshot, [&] { return view_->snapshotPNG(x, y, width, height, timeout, stop); });
    }

private:
    std::unique_ptr<WebView> view_;
    StepTimes& times_;
};

/// A small page shaped like a builder site: header navigation, a hero image, text sections,
/// a gallery of four images and a footer; about 1,700 px high at 1280 px wide.
std::string fixturePage() {
    std::string page =
        "<!doctype html><html lang=\"en\"><head><title>Studio Linde</title>"
        "<meta name=\"description\" content=\"Ceramics from a small studio.\">"
        "<style>body{margin:0;font:16px sans-serif}section{padding:40px 80px}"
        "img{display:block;width:100%;height:auto}.gallery{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}"
        "</style></head><body><header><nav><a href=\"/\">Home</a> <a href=\"/shop\">Shop</a> "
        "<a href=\"/about\">About</a> <a href=\"/contact\">Contact</a></nav></header>"
        "<main><img src=\"/image/hero.svg\" alt=\"Studio\" width=\"1280\" height=\"480\">";
    for (int section = 1; section <= 3; ++section)
        page += "<section><h2>Collection " + std::to_string(section) + "</h2><p>" +
                std::string(600, 'x') + "</p><a href=\"/shop/collection-" + std::to_string(section) +
                "\">See more</a></section>";
    page += "<section class=\"gallery\">";
    for (int image = 1; image <= 4; ++image)
        page += "<img loading=\"lazy\" src=\"/image/g" + std::to_string(image) +
                ".svg\" alt=\"Bowl\" width=\"300\" height=\"300\">";
    return page + "</section></main><footer><p>© Studio Linde</p></footer></body></html>";
}

std::string image(const std::string& colour) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1280\" height=\"480\">"
           "<rect width=\"100%\" height=\"100%\" fill=\"" + colour + "\"/></svg>";
}

void BM_RenderPage(benchmark::State& state) {
    LoopbackServer site([](httplib::Server& server) {
        server.Get("/page", [](const auto&, auto& response) { response.set_content(fixturePage(), "text/html"); });
        server.Get(R"(/image/(\w+)\.svg)", [](const httplib::Request& request, auto& response) {
            response.set_content(image(request.matches[1] == "hero" ? "#c96" : "#8ab"), "image/svg+xml");
        });
    });
    WebViewOptions options;
    options.userAgent = PageRenderer::userAgent;
    options.hostResolverRules = "MAP studio.example 127.0.0.1:" + std::to_string(site.port()) + ", MAP * ^NOTFOUND";
    StepTimes times;
    const PageRenderer::Timing timing;  // the production waits
    PageRenderer renderer(std::make_unique<TimedWebView>(std::make_unique<ChromiumWebView>(options, std::stop_token{}), times),
                          timing);
    const auto page = *URL::parse("http://studio.example/page");
    renderer.renderPage(page, {});  // warm up: first paint, fonts, caches of the process
    times = {};
    double height = 0, wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto result = renderer.renderPage(page, {});
        // The crawl decodes what the renderer hands back; a capture is not done before that.
        const auto screenshot = result.screenshotPNG ? Bitmap::fromPNG(*result.screenshotPNG) : std::nullopt;
        wall += std::chrono::duration<double>(Clock::now() - start).count();
        if (!screenshot) throw std::runtime_error("no screenshot");
        height = result.dom.docHeight;
    }
    const double pages = static_cast<double>(state.iterations());
    const double settle = std::chrono::duration<double>(timing.settle).count();
    const double relayout = std::chrono::duration<double>(timing.relayout).count();
    state.counters["ratio"] = wall / (pages * settle + times.scroll + pages * relayout);
    state.counters["height_px"] = height;
    state.counters["load_ms"] = 1000 * times.load / pages;
    state.counters["scroll_ms"] = 1000 * times.scroll / pages;
    state.counters["reduce_ms"] = 1000 * times.reduce / pages;
    state.counters["snapshot_ms"] = 1000 * times.snapshot / pages;
    state.counters["resize_ms"] = 1000 * times.resize / pages;
    state.counters["close_ms"] = 1000 * times.close / pages;
}
BENCHMARK(BM_RenderPage)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
