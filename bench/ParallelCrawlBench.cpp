// The crawl's wall time with 1, 2, 3, 4 and 6 views on a 24-page loopback site whose pages
// are each tall enough for the whole lazy-load scroll, with the production renderer timing,
// and the peak memory of the browsers beside it: the largest sum of VmRSS over this
// program's descendant processes seen while crawling (sampled every 100 ms), and the
// largest sum of their VmHWM. Target: 3 views in at most 0.4 of the time of 1.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/AppModel.h"
#include "app/CrawlFlow.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FanOutSite.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace {

using namespace mossferry;
using Clock = std::chrono::steady_clock;

/// A field of /proc/<pid>/status in kB, 0 when missing.
long statusKB(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return 0;
}

/// Sums of VmRSS and VmHWM over every process descended from this one.
std::pair<long, long> descendantsKB() {
    std::map<int, int> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    long rss = 0, hwm = 0;
    const int self = getpid();
    for (auto [pid, ppid] : parent) {
        for (int up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
            if (up != self) continue;
            rss += statusKB(pid, "VmRSS");
            hwm += statusKB(pid, "VmHWM");
            break;
        }
    }
    return {rss, hwm};
}

struct Figures {
    double seconds = 0;
    std::size_t captured = 0;
    long peakRSS = 0, peakHWM = 0;
};

Figures crawl(const FanOutSite& site, int views) {
    test::TempDir scratch;
    RunLoop loop;
    AppModel::Options options;
    options.openStore = [root = scratch.path() / "Projects"] { return ProjectStore(root); };
    options.fallbackRoot = scratch.path() / "Fallback";
    AppModel model(loop, std::move(options));  // the production renderer timing
    model.createProject(*URLNormalizer::normalize(site.rootURL()), 200);
    const UUID id = *model.selectedID();

    Figures figures;
    std::atomic<bool> sampling = true;
    std::jthread sampler([&] {
        while (sampling) {
            auto [rss, hwm] = descendantsKB();
            figures.peakRSS = std::max(figures.peakRSS, rss);
            figures.peakHWM = std::max(figures.peakHWM, hwm);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto start = Clock::now();
    model.runJob(CrawlFlow(id, {.views = views}).job());
    loop.runUntil([&] { return !model.isJobRunning(); });
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sampling = false;
    sampler.join();
    if (auto project = model.project(id)) figures.captured = project->captures.size();
    return figures;
}

}  // namespace

int main() {
    FanOutSite site({.pages = 23, .tall = true, .delays = false, .oddLinks = false});
    std::printf("%5s %10s %8s %8s %16s %16s\n", "views", "seconds", "ratio", "pages", "peak RSS MiB",
                "sum HWM MiB");
    double serial = 0;
    for (int views : {1, 2, 3, 4, 6}) {
        const auto figures = crawl(site, views);
        if (views == 1) serial = figures.seconds;
        std::printf("%5d %10.1f %8.2f %8zu %16.0f %16.0f\n", views, figures.seconds, figures.seconds / serial,
                    figures.captured, figures.peakRSS / 1024.0, figures.peakHWM / 1024.0);
        std::fflush(stdout);
    }
}
