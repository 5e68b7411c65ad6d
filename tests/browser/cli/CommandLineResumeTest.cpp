// An interrupted `mossferry crawl` carried on with --resume: the tool is killed outright part
// way, and the resumed crawl must load none of the recorded pages again and end with what an
// uninterrupted crawl captures.

#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "core/capture/CrawlJournal.h"
#include "core/project/ProjectStore.h"
#include "fakes/FanOutSite.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Runs the built command-line tool as child processes against a local fan-out site and judges it
// by exit status, printed text and the files it leaves. Projects are created through the tool and
// read back through a ProjectStore opened on the same temporary data folder. The long test crawls
// one project undisturbed as a reference, then takes a second through a kill, an interrupted
// resume and a finishing resume, carrying the journal's steps from each stage to the next. The
// short test covers the argument of --views.
class CommandLineResumeTest : public ::testing::Test {
protected:
    test::TempDir data;
    // More pages than the 12 the long test allows, so its crawls have to leave some out.
    FanOutSite site{{.pages = 14}};
    // Must follow `data`, whose path it uses: members are initialised in the order they are
    // declared.
    ProjectStore store{data.path() / "Mossferry" / "Projects"};

    std::map<std::string, std::string> env() const {
        return {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}};
    }
    // The id is the first line the tool prints. A failed run is recorded but does not stop the
    // test here, since ASSERT macros cannot be used in a function that returns a value.
    std::string createProject(int pages) {
        auto result = test::runProcess(MOSSFERRY_BINARY,
                                       {"new", site.rootURL(), "--pages", std::to_string(pages), "--i-own-this-site"}, env());
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out.substr(0, result.out.find('\n'));
    }
    // Reads the store afresh on every call, so it sees what a child process has saved since the
    // last one.
    Project project(const std::string& id) const {
        for (auto& project : store.loadAll())
            if (project.id.string() == id) return project;
        throw std::runtime_error("no project " + id);
    }
};

/// The journalled steps that captured their page.
std::ptrdiff_t captured(const std::vector<CrawlStep>& steps) {
    // A step can be journalled without a capture, so this may be less than steps.size(). With 5
    // steps of which 4 have captures, the resume message must say 4 captured pages of the 5
    // already done.
    return std::count_if(steps.begin(), steps.end(), [](const CrawlStep& step) { return step.capture.has_value(); });
}

TEST_F(CommandLineResumeTest, KilledCrawlResumesToTheSameCaptures) {
    const std::string whole = createProject(12);
    auto reference = test::runProcess(MOSSFERRY_BINARY, {"crawl", whole, "--views", "2"}, env());
    ASSERT_EQ(reference.status, 0) << reference.err;

    const std::string id = createProject(12);
    const UUID uuid = *UUID::parse(id);
    const auto journal = CrawlJournal::location(store, uuid);
    std::vector<CrawlStep> recorded;
    {
        test::ChildProcess crawl(MOSSFERRY_BINARY, {"crawl", id, "--views", "2"}, env());
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        // Running into the deadline is not an error here; the size check after the block reports
        // it.
        while (CrawlJournal::read(journal).steps.size() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        crawl.signal(SIGKILL);
        EXPECT_EQ(crawl.wait(), 128 + SIGKILL);
        // Read again once the process has ended: it may have added steps between the last poll and
        // the kill.
        recorded = CrawlJournal::read(journal).steps;
    }
    ASSERT_GE(recorded.size(), 4u);
    ASSERT_LT(recorded.size(), 12u) << "the crawl finished before it was killed";
    EXPECT_TRUE(project(id).captures.empty());  // the document changes only when a crawl completes

    // Ctrl-C during the resume saves nothing to the project, but keeps what the journal holds.
    {
        test::ChildProcess crawl(MOSSFERRY_BINARY, {"crawl", id, "--resume", "--views", "2"}, env());
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        // Interrupting only after capturing is announced makes sure the resume is already under
        // way.
        while (crawl.err().find("Capturing") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        crawl.signal(SIGINT);
        // 128 plus SIGINT, which is 2.
        EXPECT_EQ(crawl.wait(), 130) << crawl.err();
        EXPECT_NE(crawl.err().find("] Resuming the interrupted crawl: keeping " + std::to_string(captured(recorded)) +
                                   " captured pages of the " + std::to_string(recorded.size()) + " already done\n"),
                  std::string::npos)
            << crawl.err();
    }
    EXPECT_TRUE(project(id).captures.empty());
    const auto afterCancel = CrawlJournal::read(journal).steps;
    // Has to stop the test on failure: the std::equal below reads as many steps from afterCancel
    // as recorded holds.
    ASSERT_GE(afterCancel.size(), recorded.size()) << "the cancelled resume lost journalled pages";
    // The earlier steps must still lead the journal, unchanged and in order.
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), afterCancel.begin()));
    recorded = afterCancel;

    // Requests from this index on belong to the last resume alone.
    const auto requestsBefore = site.pageRequests().size();
    auto resumed = test::runProcess(MOSSFERRY_BINARY, {"crawl", id, "--resume", "--views", "2"}, env());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("] Resuming the interrupted crawl: keeping " + std::to_string(captured(recorded)) +
                               " captured pages of the " + std::to_string(recorded.size()) + " already done\n"),
              std::string::npos)
        << resumed.err;
    const auto requests = site.pageRequests();
    // "/p4-old" redirects to "/p4": when the old address was handed out after the kill, the
    // redirect's request for "/p4" is that page's own load, not a recorded page loaded again.
    const bool oldAddressLoaded =
        std::find(requests.begin() + std::ptrdiff_t(requestsBefore), requests.end(), "/p4-old") != requests.end();
    for (auto i = requestsBefore; i < requests.size(); ++i) {
        if (oldAddressLoaded && requests[i] == "/p4") continue;
        // A root address can have an empty path, while the request for it is logged as "/".
        for (const auto& step : recorded)
            EXPECT_NE(requests[i], step.url.decodedPath().empty() ? "/" : step.url.decodedPath())
                << "a recorded page was loaded again";
    }

    const Project expected = project(whole), actual = project(id);
    // What the original pages weighed is measured on each load, so it is left out here.
    const auto unweighed = [](std::vector<PageCapture> captures) {
        for (auto& capture : captures) capture.transferBytes = capture.requestCount = std::nullopt;
        return captures;
    };
    EXPECT_EQ(unweighed(actual.captures), unweighed(expected.captures));
    // Without this, two counts of 0 would pass the comparison below.
    EXPECT_GT(actual.pagesOverLimit, 0);
    EXPECT_EQ(actual.pagesOverLimit, expected.pagesOverLimit);
    EXPECT_EQ(actual.platform, expected.platform);
    // Equal capture records do not prove that the image files reached the project's final folder.
    for (const auto& capture : actual.captures)
        for (const auto& file : capture.screenshotFiles)
            EXPECT_TRUE(std::filesystem::exists(store.capturesDirectory(uuid) / file)) << file;
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_FALSE(std::filesystem::exists(store.capturesStagingDirectory(uuid)));

    // `show` reports what the limit left out.
    auto shown = test::runProcess(MOSSFERRY_BINARY, {"show", id}, env());
    EXPECT_NE(shown.out.find("Page limit:      12 (" + std::to_string(actual.pagesOverLimit) +
                             " more pages found but not captured)\n"),
              std::string::npos)
        << shown.out;
}

TEST_F(CommandLineResumeTest, ViewsOutsideOneToEightAreBadUsage) {
    const std::string id = createProject(3);
    // Both values just outside the range, a word and a negative number.
    for (std::string views : {"0", "9", "two", "-1"}) {
        auto result = test::runProcess(MOSSFERRY_BINARY, {"crawl", id, "--views", views}, env());
        EXPECT_EQ(result.status, 2) << views;
        EXPECT_NE(result.err.find("from 1 to 8"), std::string::npos) << result.err;
    }
    EXPECT_EQ(test::runProcess(MOSSFERRY_BINARY, {"crawl", id, "--views"}, env()).status, 2);
}

}  // namespace
}  // namespace mossferry
