// The audit of a rebuilt fixture site against its original, at --views 3: the wall time per
// page pair (original and rebuilt, each at a phone's and a desktop's size, axe-core included),
// and the stability check: the same site audited three times, each run against the one before,
// gives the same requests and accessibility findings, the same bytes (to 0.1%: the length of
// HTTP headers such as Keep-Alive varies with connection reuse) and LCP within 20%. The
// first run also pays for the fixture's first encoding of each photograph. Targets: under 4 s
// a page pair; stable.
//
//   build/bench/audit_bench [views]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/flows/AuditFlow.h"
#include "app/model/AppModel.h"
#include "fakes/RebuiltFixtureSite.h"
#include "support/TestSupport.h"

using namespace mossferry;
using namespace std::chrono_literals;

namespace {

/// Runs one audit; its wall time in seconds, or a negative number when it failed.
double audit(AppModel& model, RunLoop& loop, const UUID& id, int views) {
    const auto start = std::chrono::steady_clock::now();
    model.runJob(AuditFlow(id, {.views = views, .timing = {}}).job());
    loop.runUntil([&] { return !model.isJobRunning(); }, 5ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto* ended = model.lastJob(id);
    if (!ended || ended->outcome.kind != JobOutcome::Kind::done) {
        std::printf("the audit failed: %s\n", ended ? ended->outcome.description.c_str() : "(no outcome)");
        return -1;
    }
    return seconds;
}

bool closeEnough(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    return std::abs(*a - *b) <= 0.2 * std::max(*a, *b);
}

int lcpDifferences = 0;

/// Differences of bytes, requests and findings between two audits of the same page, printed;
/// how many there were. LCP differences are counted in `lcpDifferences`.
int compare(const std::string& path, const PageAudit& first, const PageAudit& second) {
    int differences = 0;
    const auto side = [&](const char* name, const LoadMeasurement& a, const LoadMeasurement& b) {
        const auto bytesApart = std::abs(static_cast<double>(a.totalBytes() - b.totalBytes()));
        if (bytesApart > 0.001 * static_cast<double>(std::max(a.totalBytes(), b.totalBytes())) ||
            a.totalRequests() != b.totalRequests()) {
            std::printf("  %s %s: %lld bytes in %lld requests, then %lld in %lld\n", path.c_str(), name,
                        static_cast<long long>(a.totalBytes()), static_cast<long long>(a.totalRequests()),
                        static_cast<long long>(b.totalBytes()), static_cast<long long>(b.totalRequests()));
            ++differences;
        }
        if (a.findings != b.findings) {
            std::printf("  %s %s: %zu findings, then %zu\n", path.c_str(), name, a.findings.size(), b.findings.size());
            ++differences;
        }
        if (!closeEnough(a.lcpMilliseconds, b.lcpMilliseconds)) {
            std::printf("  %s %s: LCP %.0f ms, then %.0f ms\n", path.c_str(), name, a.lcpMilliseconds.value_or(-1),
                        b.lcpMilliseconds.value_or(-1));
            ++lcpDifferences;
        }
    };
    side("phone original", first.phone.original, second.phone.original);
    side("phone rebuilt", first.phone.rebuilt, second.phone.rebuilt);
    side("desktop original", first.desktop.original, second.desktop.original);
    side("desktop rebuilt", first.desktop.rebuilt, second.desktop.rebuilt);
    return differences;
}

}  // namespace

int main(int argc, char** argv) {
    const int views = argc > 1 ? std::stoi(argv[1]) : 3;
    test::TempDir work;
    RebuiltFixtureSite site(FixtureSite::Kind::squarespace, work.path());
    const UUID id = site.project().id;
    RunLoop loop;
    AppModel::Options options;
    options.openStore = [root = work.path() / "Projects"] { return ProjectStore(root); };
    options.fallbackRoot = work.path() / "Fallback";
    options.browser.hostResolverRules = site.original().hostResolverRules() + ", EXCLUDE 127.0.0.1";
    options.watchProjects = false;
    AppModel model(loop, std::move(options));
    const auto pages = site.project().builtPages.size();
    std::printf("squarespace fixture: %zu rebuilt pages, --views %d\n", pages, views);

    std::vector<Project> runs;
    for (int run = 0; run < 3; ++run) {
        const double seconds = audit(model, loop, id, views);
        if (seconds < 0) return 1;
        std::printf("run %d: %.1f s, %.2f s a page pair (200 pages: %.1f min)\n", run + 1, seconds, seconds / pages,
                    seconds / pages * 200 / 60);
        runs.push_back(*model.project(id));
        for (const auto& line : model.log())
            if (line.find("Audit: ") != std::string::npos && run == 2) std::printf("%s\n", line.c_str());
    }
    int failed = 0;
    for (int run = 1; run < 3; ++run) {
        int differences = 0;
        lcpDifferences = 0;
        std::printf("run %d against run %d:\n", run + 1, run);
        for (std::size_t i = 0; i < runs[0].captures.size(); ++i) {
            const auto& first = runs[run - 1].captures[i];
            const auto& second = runs[run].captures[i];
            if (first.audit && second.audit) differences += compare(first.path, *first.audit, *second.audit);
        }
        std::printf("  %d differences of bytes, requests or findings; %d of %zu LCPs more than 20%% apart\n",
                    differences, lcpDifferences, pages * 4);
        failed += differences + lcpDifferences;
    }
    return failed == 0 ? 0 : 1;
}
