// Crawls that render several pages at once must capture exactly what a crawl of one page at
// a time captures: the same pages, in the same order, cut at the same place by the limit.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "core/capture/CrawlJournal.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FanOutSite.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

/// The captures without what the original pages weighed: a measurement, which depends on
/// the connections and timing of each load.
std::vector<PageCapture> unweighed(std::vector<PageCapture> captures) {
    for (auto& capture : captures) capture.transferBytes = capture.requestCount = std::nullopt;
    return captures;
}

class ParallelCrawlTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RunLoop loop;
    FanOutSite site{{.pages = 30}};
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        AppModel::Options options;
        options.openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); };
        options.fallbackRoot = dir.path() / "Fallback";
        options.rendererTiming = {
            .loadTimeout = 20000ms, .settle = 100ms, .relayout = 50ms, .snapshotLimit = 120000ms};
        model = std::make_unique<AppModel>(loop, std::move(options));
    }

    void TearDown() override {
        if (HasFailure() && model)
            for (const auto& line : model->log()) std::cerr << "  log: " << line << "\n";
    }

    struct Crawled {
        std::optional<Project> project;
        std::vector<std::string> log;  ///< without the time of day
        std::vector<std::string> details;
    };

    Crawled crawl(int views, std::int64_t limit, const FanOutSite* other = nullptr) {
        model->createProject(*URLNormalizer::normalize((other ? *other : site).rootURL()), limit);
        const UUID id = *model->selectedID();
        const auto logStart = model->log().size();
        Crawled crawled;
        auto observer = model->observe([&](const ModelChange& change) {
            const ModelField field = change.field;
            if (field == ModelField::jobProgress && model->job() &&
                (crawled.details.empty() || crawled.details.back() != model->job()->detail))
                crawled.details.push_back(model->job()->detail);
        });
        model->runJob(CrawlFlow(id, {.views = views}).job());
        const auto start = std::chrono::steady_clock::now();
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() - start > 240s; });
        model->unobserve(observer);
        EXPECT_FALSE(model->isJobRunning());
        for (auto i = logStart; i < model->log().size(); ++i)
            crawled.log.push_back(model->log()[i].substr(model->log()[i].find("] ") + 2));
        crawled.project = model->project(id);
        EXPECT_FALSE(std::filesystem::exists(CrawlJournal::location(model->store(), id)));
        return crawled;
    }
};

TEST_F(ParallelCrawlTest, FourViewsCaptureWhatOneViewCaptures) {
    const auto serial = crawl(1, 20);
    const auto parallel = crawl(4, 20);

    // The limit counts captured pages: /missing fails and /p4-old is /p4, and two more pages
    // take their places.
    ASSERT_EQ(serial.project->captures.size(), 20u);
    EXPECT_EQ(unweighed(parallel.project->captures), unweighed(serial.project->captures));
    // Same skips, same cut, in the same order; the over-limit count is the limit's cut.
    EXPECT_EQ(parallel.log, serial.log);
    EXPECT_GT(serial.project->pagesOverLimit, 0);
    EXPECT_EQ(parallel.project->pagesOverLimit, serial.project->pagesOverLimit);
    EXPECT_NE(std::find(serial.log.begin(), serial.log.end(),
                        "Page limit reached: " + std::to_string(serial.project->pagesOverLimit) +
                            " more pages were found but not captured."),
              serial.log.end());
    for (const auto& capture : parallel.project->captures) {
        ASSERT_EQ(capture.screenshotFiles.size(), 1u) << capture.path;
        EXPECT_TRUE(std::filesystem::exists(model->store().capturesDirectory(parallel.project->id) /
                                            capture.screenshotFiles[0]));
    }

    // The detail line counts the pages in hand-out order, skipped ones too: it never goes
    // back, and ends at the last page handed out.
    auto counted = [](const std::string& detail) {
        auto open = detail.rfind(" (");
        return open == std::string::npos ? -1 : std::stoi(detail.substr(open + 2));
    };
    int last = 0;
    for (const auto& detail : parallel.details) {
        if (!detail.starts_with("Capturing ")) continue;
        EXPECT_GE(counted(detail), last) << detail;
        last = counted(detail);
    }
    EXPECT_EQ(last, 22);
}

TEST_F(ParallelCrawlTest, BrowserThatStopsAnsweringIsReplacedAndItsPagesTriedAgain) {
    FanOutSite small({.pages = 10});
    const auto serial = crawl(1, 50, &small);

    // Part way, the one browser of all three views stops answering.
    std::optional<pid_t> stopped;
    const auto observer = model->observe([&](const ModelChange& change) {
        if (change.field != ModelField::jobProgress || stopped || !model->job()) return;
        if (model->job()->detail.find("(4 of ") == std::string::npos) return;
        const auto browsers = test::browserChildren();
        if (browsers.size() != 1) return;
        stopped = browsers.front();
        kill(*stopped, SIGSTOP);
    });
    const auto parallel = crawl(3, 50, &small);
    model->unobserve(observer);
    ASSERT_TRUE(stopped) << "the browser was never stopped";

    // A fresh browser took over; whatever was in flight was tried again, so nothing is lost.
    ASSERT_EQ(serial.project->captures.size(), 11u);  // /missing fails, /p4-old is /p4
    EXPECT_EQ(unweighed(parallel.project->captures), unweighed(serial.project->captures));
    for (const auto& line : parallel.log) {
        if (!line.starts_with("Skipped ")) continue;
        EXPECT_TRUE(line.ends_with("/missing: the server answered 404")) << line;
    }
    for (const auto& process : test::processes())
        EXPECT_FALSE(process.group == *stopped && process.state != 'Z') << "the stopped browser's " << process.pid << " remains";
    EXPECT_TRUE(test::browserChildren().empty());
}

}  // namespace
}  // namespace mossferry
