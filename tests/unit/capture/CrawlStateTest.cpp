#include "core/capture/CrawlState.h"

#include <gtest/gtest.h>

#include <map>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

/// A small site: each page's links; "/moved" ends up at "/a" in the browser.
const std::map<std::string, std::vector<std::string>> site = {
    {"/", {"/a", "/b", "/moved", "https://other.example/x"}},
    {"/a", {"/c", "/", "/d"}},
    {"/b", {"/e", "/f", "/c"}},
    {"/c", {}}, {"/d", {"/g"}}, {"/e", {}}, {"/f", {}}, {"/g", {}},
};

/// Settles every page one at a time, as the crawl does, and returns the steps.
std::vector<CrawlStep> crawl(CrawlState& state) {
    std::vector<CrawlStep> steps;
    while (auto handed = state.next()) {
        CrawlStep step{*handed, std::nullopt, std::nullopt};
        std::string path = handed->decodedPath().empty() ? "/" : handed->decodedPath();
        URL finalURL = url("https://example.com" + (path == "/moved" ? std::string("/a") : path));
        step.key = state.claim(finalURL);
        if (step.key) {
            auto capture = test::pageCapture(finalURL.absoluteString(), *step.key);
            for (const auto& link : site.at(*step.key)) capture.links.push_back(url(link.starts_with("/") ? "https://example.com" + link : link));
            step.capture = capture;
            state.add(std::move(capture));
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

TEST(CrawlState, ReplayingTheStepsRebuildsTheSameState) {
    CrawlState first(CrawlFrontier(url("https://example.com"), 6));
    auto steps = crawl(first);
    std::vector<std::string> paths;
    for (const auto& capture : first.captures()) paths.push_back(capture.path);
    // "/moved" is handed out but lands on "/a": claimed before, so not captured again.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/a", "/b", "/c", "/d"}));
    EXPECT_FALSE(steps[3].key.has_value());
    EXPECT_EQ(first.frontier().overLimitCount(), 3);  // e, f and g

    // Replaying a prefix and crawling on gives what the uninterrupted crawl gave.
    CrawlState resumed(CrawlFrontier(url("https://example.com"), 6));
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(resumed.replay(steps[i]));
    auto rest = crawl(resumed);
    EXPECT_EQ(rest, std::vector<CrawlStep>(steps.begin() + 3, steps.end()));
    EXPECT_EQ(resumed.captures(), first.captures());
    EXPECT_EQ(resumed.frontier().toJSON(), first.frontier().toJSON());
}

TEST(CrawlState, RefusesStepsThatDoNotFollow) {
    CrawlState reference(CrawlFrontier(url("https://example.com"), 10));
    auto steps = crawl(reference);
    ASSERT_GE(steps.size(), 3u);

    CrawlState outOfOrder(CrawlFrontier(url("https://example.com"), 10));
    EXPECT_FALSE(outOfOrder.replay(steps[1]));

    CrawlState claimedTwice(CrawlFrontier(url("https://example.com"), 10));
    ASSERT_TRUE(claimedTwice.replay(steps[0]));
    auto again = steps[1];
    again.key = "/";
    EXPECT_FALSE(claimedTwice.replay(again));

    CrawlState captureWithoutKey(CrawlFrontier(url("https://example.com"), 10));
    auto keyless = steps[0];
    keyless.key.reset();
    EXPECT_FALSE(captureWithoutKey.replay(keyless));
}

}  // namespace
}  // namespace mossferry
