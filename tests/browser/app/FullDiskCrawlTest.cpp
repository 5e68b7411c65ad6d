// A crawl on a disk that fills up, in headless Chromium against a loopback site: a crawl whose
// captures did not reach the document, or whose tiles could not be written, fails and keeps its
// journal, and once there is room again a resumed crawl keeps every page without loading it again.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "core/capture/CrawlJournal.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FanOutSite.h"
#include "fakes/FaultyFileWriter.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Each test arms a fault on a shared file writer, runs a crawl that has to fail, and then compares
// three views of the result: the project document read back from the store, the model, and the
// crawl's journal. Both end in resumeKeepsEveryPage, which clears the fault and resumes the same
// project, so it relies on the journal the failed crawl left. The fault must be armed only after
// SetUp has saved the new project.
constexpr std::int64_t pages = 8;

class FullDiskCrawlTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the model goes before the loop it was built with
    // and before the directory its store lies in.
    test::TempDir dir;
    RunLoop loop;
    // The site has more pages than the limit of 8, so a full crawl ends with exactly 8 captures
    // because the limit is filled.
    FanOutSite site{{.pages = 12, .delays = false, .oddLinks = false}};
    // The store opened in SetUp gets this same pointer, so fail() and heal() called from a test
    // act on the writer the model saves through.
    std::shared_ptr<FaultyFileWriter> disk = FaultyFileWriter::make();
    std::unique_ptr<AppModel> model;
    UUID id;

    void SetUp() override {
        AppModel::Options options;
        options.openStore = [root = dir.path() / "Projects", disk = disk] { return ProjectStore(root, disk); };
        options.fallbackRoot = dir.path() / "Fallback";
        options.rendererTiming = {.loadTimeout = 20000ms, .settle = 100ms, .relayout = 50ms, .snapshotLimit = 120000ms};
        model = std::make_unique<AppModel>(loop, std::move(options));
        model->createProject(*URLNormalizer::normalize(site.rootURL()), pages);
        id = *model->selectedID();
        // The first test makes writes of project.json fail. Were the new project's save still
        // pending then, onDisk() might find no document to read.
        model->waitForSaves();
    }

    void TearDown() override {
        if (HasFailure() && model)
            for (const auto& line : model->log()) std::cerr << "  log: " << line << "\n";
    }

    // Runs the loop until the job's callback delivers an outcome or 240 seconds pass. A timeout
    // also has Kind::failed, so a test expecting a failure must check the description too.
    JobOutcome crawl(bool resume) {
        std::optional<JobOutcome> outcome;
        model->runJob(CrawlFlow(id, {.views = 3, .resume = resume}).job(),
                      [&](const JobOutcome& ended) { outcome = ended; });
        const auto start = std::chrono::steady_clock::now();
        loop.runUntil([&] { return outcome.has_value() || std::chrono::steady_clock::now() - start > 240s; });
        return outcome.value_or(JobOutcome::failed("the crawl did not end"));
    }

    Project onDisk() const {
        std::string reason;
        return model->store().read(id, reason).value();
    }
    std::filesystem::path journal() const { return CrawlJournal::location(model->store(), id); }
    // Matching from the "] " that closes a line's prefix ties down the start of the message as
    // well as its end.
    bool logged(const std::string& text) const {
        return std::any_of(model->log().begin(), model->log().end(),
                           [&](const std::string& line) { return line.ends_with("] " + text); });
    }

    /// Resumes with room again: every page is kept, none of the journalled ones loaded again.
    void resumeKeepsEveryPage() {
        disk->heal();
        // Read before resuming, because a crawl that succeeds removes the journal.
        const auto kept = CrawlJournal::read(journal()).steps;
        const auto requestsBefore = site.pageRequests().size();
        ASSERT_EQ(crawl(true), JobOutcome::done());
        // Both numbers are the step count, as every journalled step here holds a capture: 8 of 8
        // in the first test, 3 of 3 in the second.
        EXPECT_TRUE(logged("Resuming the interrupted crawl: keeping " + std::to_string(kept.size()) +
                           " captured pages of the " + std::to_string(kept.size()) + " already done"));
        const auto requests = site.pageRequests();
        // Only requests made since the resume count. A root URL may have an empty path, but the
        // server sees it requested as "/".
        for (auto i = requestsBefore; i < requests.size(); ++i)
            for (const auto& step : kept)
                EXPECT_NE(requests[i], step.url.decodedPath().empty() ? "/" : step.url.decodedPath())
                    << "a journalled page was loaded again";
        const Project saved = onDisk();
        EXPECT_EQ(static_cast<std::int64_t>(saved.captures.size()), pages);
        // Tiles are first written under captures-staging, so this shows they reached the project's
        // own captures directory.
        for (const auto& capture : saved.captures)
            for (const auto& file : capture.screenshotFiles)
                EXPECT_TRUE(std::filesystem::exists(model->store().capturesDirectory(id) / file)) << file;
        EXPECT_FALSE(std::filesystem::exists(journal()));
        EXPECT_FALSE(model->hasInterruptedCrawl(id));
    }
};

TEST_F(FullDiskCrawlTest, CapturesThatCannotBeSavedFailTheCrawlAndAResumeKeepsThem) {
    // Only the project document is refused; tiles and journal records still get written, which is
    // why all 8 pages can be recovered.
    disk->fail({.pathContains = "project.json"});
    const JobOutcome failed = crawl(false);
    ASSERT_EQ(failed.kind, JobOutcome::Kind::failed);
    EXPECT_TRUE(failed.description.starts_with("The 8 captured pages were not saved: Couldn't save project: "))
        << failed.description;
    EXPECT_TRUE(failed.description.ends_with(
        "No space left on device. They are kept in the crawl's journal: once there is room, resume the crawl to "
        "keep them."))
        << failed.description;
    EXPECT_EQ(model->log().back().substr(model->log().back().find("] ") + 2), "Error: " + failed.description);
    EXPECT_TRUE(onDisk().captures.empty());
    EXPECT_TRUE(model->project(id)->captures.empty());  // the model shows what the document holds
    EXPECT_EQ(model->stage(id), Stage::crawl);
    EXPECT_EQ(model->interruptedCrawlPages(id), pages);
    EXPECT_EQ(CrawlJournal::capturedPages(journal()), pages);
    // Each page's outcome is journalled with it, not only logged.
    for (const auto& step : CrawlJournal::read(journal()).steps)
        EXPECT_EQ(step.outcome, std::optional(PageOutcome{})) << step.url.absoluteString();
    resumeKeepsEveryPage();
}

TEST_F(FullDiskCrawlTest, ATileThatCannotBeWrittenStopsTheCrawlAndAResumeLoadsOnlyTheRest) {
    // Three tile writes succeed and the fourth fails. With one tile to a page, that leaves 3 pages
    // in the journal and 5 for the resumed crawl to load, 8 in all.
    disk->fail({.pathContains = "/captures-staging/", .allowed = 3, .operation = FaultyFileWriter::Operation::write});
    const JobOutcome failed = crawl(false);
    ASSERT_EQ(failed.kind, JobOutcome::Kind::failed);
    EXPECT_TRUE(failed.description.starts_with("Couldn't write ")) << failed.description;
    EXPECT_TRUE(failed.description.ends_with(".jpg: No space left on device")) << failed.description;
    // The page whose tile failed is not counted as skipped: it is loaded again on resuming.
    EXPECT_FALSE(std::any_of(model->log().begin(), model->log().end(),
                             [](const std::string& line) { return line.find("] Skipped ") != std::string::npos; }));
    EXPECT_EQ(CrawlJournal::capturedPages(journal()), 3);
    EXPECT_TRUE(onDisk().captures.empty());
    resumeKeepsEveryPage();
}

}  // namespace
}  // namespace mossferry
