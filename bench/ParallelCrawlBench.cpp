// The crawl's wall time with several view counts on a 24-page loopback site whose pages are
// each tall enough for the whole lazy-load scroll, with the production renderer timing, and
// the peak memory of the browsers beside it: the largest sum of Pss (proportional set size,
// /proc/<pid>/smaps_rollup: shared pages divided among the processes that share them) and
// of VmRSS over this program's descendant processes seen while crawling (sampled every
// 100 ms), and the largest sum of their VmHWM. Each view count is crawled `--runs` times
// (3 by default) and the median of each figure printed.
// Usage: parallel_crawl_bench [--runs N] [views ...]   (views 1 2 3 4 6 by default)
// Targets: 3 views in at most 0.37 of the time of 1 (no worse than a browser per view); their peak
// summed Pss at most 1.35 x that of 1.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FanOutSite.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace {

using namespace mossferry;
using Clock = std::chrono::steady_clock;

/// A /proc file of a process; empty when the process ended before or while it was read
/// (a page's renderer ends with its page).
std::string procText(int pid, const char* name) {
    try {
        std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(file), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

/// The kB figure of the line that starts with `field` + ":", 0 when there is none.
long fieldKB(const std::string& text, const std::string& field) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return 0;
}

struct Memory {
    long rss = 0, hwm = 0, pss = 0;
};

/// Sums of VmRSS, VmHWM and Pss over every process descended from this one.
Memory descendantsKB() {
    std::map<int, int> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = procText(std::stoi(name), "stat");
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state;
        int ppid;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    Memory sum;
    const int self = getpid();
    for (auto [pid, ppid] : parent) {
        for (int up = ppid; up > 1; up = parent.contains(up) ? parent[up] : 0) {
            if (up != self) continue;
            const auto status = procText(pid, "status");
            sum.rss += fieldKB(status, "VmRSS");
            sum.hwm += fieldKB(status, "VmHWM");
            sum.pss += fieldKB(procText(pid, "smaps_rollup"), "Pss");
            break;
        }
    }
    return sum;
}

struct Figures {
    double seconds = 0;
    std::size_t captured = 0;
    long peakRSS = 0, peakHWM = 0, peakPSS = 0;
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
            const auto memory = descendantsKB();
            figures.peakRSS = std::max(figures.peakRSS, memory.rss);
            figures.peakHWM = std::max(figures.peakHWM, memory.hwm);
            figures.peakPSS = std::max(figures.peakPSS, memory.pss);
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

template <typename Field>
double median(std::vector<Figures> runs, Field field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(static_cast<double>(field(run)));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<int> viewCounts;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else viewCounts.push_back(std::atoi(argv[i]));
    }
    if (viewCounts.empty()) viewCounts = {1, 2, 3, 4, 6};
    FanOutSite site({.pages = 23, .tall = true, .delays = false, .oddLinks = false});
    std::printf("%5s %10s %8s %8s %14s %14s %14s %10s\n", "views", "seconds", "ratio", "pages", "peak PSS MiB",
                "peak RSS MiB", "sum HWM MiB", "PSS ratio");
    double serialSeconds = 0, serialPSS = 0;
    for (int views : viewCounts) {
        std::vector<Figures> measured;
        for (int run = 0; run < runs; ++run) measured.push_back(crawl(site, views));
        const double seconds = median(measured, [](const Figures& f) { return f.seconds; });
        const double pss = median(measured, [](const Figures& f) { return f.peakPSS; });
        if (serialSeconds == 0) serialSeconds = seconds, serialPSS = pss;
        std::printf("%5d %10.1f %8.2f %8.0f %14.0f %14.0f %14.0f %10.2f\n", views, seconds, seconds / serialSeconds,
                    median(measured, [](const Figures& f) { return f.captured; }), pss / 1024.0,
                    median(measured, [](const Figures& f) { return f.peakRSS; }) / 1024.0,
                    median(measured, [](const Figures& f) { return f.peakHWM; }) / 1024.0, pss / serialPSS);
        std::fflush(stdout);
    }
}
