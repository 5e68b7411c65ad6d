// Crawling a site whose pages try to block the browser, with the production waits and bounds:
// a home page, a page that opens alert, confirm and prompt dialogs as it loads, a page whose
// inline script never ends, and a healthy page (the fixture site's /troubles pages, served on
// loopback). The figure is the crawl's wall time, target under 90 s, with three pages kept.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FixtureSite.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace {

using namespace mossferry;
using Clock = std::chrono::steady_clock;

void BM_CrawlBlockedSite(benchmark::State& state) {
    FixtureSite site(FixtureSite::Kind::squarespace);
    double seconds = 0, captured = 0;
    for (auto _ : state) {
        test::TempDir scratch;
        RunLoop loop;
        AppModel::Options options;
        options.openStore = [root = scratch.path() / "Projects"] { return ProjectStore(root); };
        options.fallbackRoot = scratch.path() / "Fallback";
        URLSessionTransport::Options transport;
        transport.resolve = site.transportResolve();
        options.transport = std::make_shared<URLSessionTransport>(transport);
        options.browser.hostResolverRules = site.hostResolverRules();
        AppModel model(loop, std::move(options));  // the production renderer timing
        model.createProject(*URLNormalizer::normalize(site.url(site.siteHost(), "/troubles")), 50);
        const UUID id = *model.selectedID();

        const auto start = Clock::now();
        model.runJob(CrawlFlow(id).job());
        loop.runUntil([&] { return !model.isJobRunning(); });
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        captured += static_cast<double>(model.project(id)->captures.size());
        for (const auto& line : model.log()) std::cerr << "  " << line << "\n";
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["crawl_s"] = seconds / runs;
    state.counters["pages_kept"] = captured / runs;
}
BENCHMARK(BM_CrawlBlockedSite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
