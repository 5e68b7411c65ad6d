#include "core/capture/CrawlState.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/net/URLNormalizer.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

/// A small site: each page's links; "/moved" ends up at "/a" in the browser, "/h/gone"
/// fails to load and "/h/menu" answers with a PDF.
const std::map<std::string, std::vector<std::string>> site = {
    {"/", {"/a", "/b", "/moved", "https://other.example/x"}},
    {"/a", {"/c", "/", "/d"}},
    {"/b", {"/e", "/f", "/c"}},
    {"/c", {}}, {"/d", {"/g"}}, {"/e", {}}, {"/f", {}}, {"/g", {}},
    {"/h", {"/h/gone", "/h/menu", "/h/i", "/h/j"}}, {"/h/i", {}}, {"/h/j", {}},
};

/// Settles every page one at a time, as the crawl does, and returns the steps. The pages in
/// `slowOnce` run into a bound on their first try; their second try comes once the frontier
/// has run dry.
std::vector<CrawlStep> crawl(CrawlState& state, const std::set<std::string>& slowOnce = {}) {
    std::vector<CrawlStep> steps;
    for (;;) {
        auto kind = CrawlStep::Kind::settled;
        auto handed = state.next();
        if (!handed) {
            handed = state.nextRetry();
            kind = CrawlStep::Kind::retried;
        }
        if (!handed) break;
        CrawlStep step{*handed, std::nullopt, std::nullopt, kind};
        std::string path = handed->decodedPath().empty() ? "/" : handed->decodedPath();
        if (kind == CrawlStep::Kind::settled && slowOnce.contains(path)) {
            step.kind = CrawlStep::Kind::deferred;
            state.defer(*handed);
            steps.push_back(std::move(step));
            continue;
        }
        URL finalURL = url("https://example.com" + (path == "/moved" ? std::string("/a") : path));
        step.file = path == "/h/menu";
        if (path != "/h/gone" && !step.file) step.key = state.claim(finalURL).key;
        if (step.key) {
            auto capture = test::pageCapture(finalURL.absoluteString(), *step.key);
            for (const auto& link : site.at(URLNormalizer::pagePath(finalURL))) capture.links.push_back(url(link.starts_with("/") ? "https://example.com" + link : link));
            step.capture = capture;
            state.add(std::move(capture));
        }
        state.finish(step);
        steps.push_back(std::move(step));
    }
    return steps;
}

TEST(CrawlState, ReplayingTheStepsRebuildsTheSameState) {
    CrawlState first(CrawlFrontier(url("https://example.com"), 6));
    auto steps = crawl(first);
    std::vector<std::string> paths;
    for (const auto& capture : first.captures()) paths.push_back(capture.path);
    // "/moved" is handed out but lands on "/a": claimed before, so not captured again, and
    // its place under the limit goes to "/e", the first page the limit had left out.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/a", "/b", "/c", "/d", "/e"}));
    EXPECT_FALSE(steps[3].key.has_value());
    EXPECT_EQ(first.frontier().overLimitCount(), 2);  // f and g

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

TEST(CrawlState, RefusesCapturesThatAreNotThePageOfTheirKey) {
    CrawlState reference(CrawlFrontier(url("https://example.com"), 10));
    const auto steps = crawl(reference);
    // A journal is outside data: a capture must be the page of its key at an address of the site.
    std::vector<CrawlStep> forged(4, steps[1]);  // "/a"
    forged[0].capture->url = url("http://127.0.0.2:8080/a");
    forged[1].capture->url = url("file:///a");
    forged[2].capture->path = "/elsewhere";
    forged[3].key = "/elsewhere";
    forged[3].capture->path = "/elsewhere";
    CrawlState state(CrawlFrontier(url("https://example.com"), 10));
    ASSERT_TRUE(state.replay(steps[0]));
    for (const auto& step : forged) EXPECT_FALSE(state.replay(step)) << step.capture->url.absoluteString();
    // A refused step changes nothing: the genuine one still follows.
    EXPECT_TRUE(state.replay(steps[1]));
    EXPECT_EQ(state.captures().size(), 2u);
}

TEST(CrawlState, ClaimTellsASecondAddressOfOneKeyFromTheSamePage) {
    CrawlState state(CrawlFrontier(url("https://example.com/en"), 10));
    EXPECT_EQ(state.claim(url("https://example.com/en/Caf%C3%A9")).key, "/cafe");
    // The same address again (a redirect to a page already captured) is silent.
    EXPECT_EQ(state.claim(url("https://example.com/en/Caf%C3%A9")), KeyClaim{});
    // A different address with the same key names the holder.
    EXPECT_EQ(state.claim(url("https://example.com/en/cafe")),
              (KeyClaim{std::nullopt, url("https://example.com/en/Caf%C3%A9")}));
    // Off the site or out of its folder: nothing claimed, nobody to name.
    EXPECT_EQ(state.claim(url("https://other.example/en/x")), KeyClaim{});
    EXPECT_EQ(state.claim(url("https://example.com/fr/x")), KeyClaim{});
}

TEST(CrawlState, PagesThatRanIntoABoundComeAgainOnceTheFrontierIsDryAndReplay) {
    CrawlState first(CrawlFrontier(url("https://example.com"), 10));
    const auto steps = crawl(first, {"/a", "/e"});
    std::vector<std::string> order;
    for (const auto& step : steps) {
        const auto kind = step.kind == CrawlStep::Kind::deferred  ? "defer "
                          : step.kind == CrawlStep::Kind::retried ? "again "
                                                                  : "";
        order.push_back(kind + URLNormalizer::pagePath(step.url));
    }
    // The second tries come only after everything else the frontier held, in the order the
    // pages were set aside; their links would join the frontier then.
    EXPECT_EQ(order, (std::vector<std::string>{"/", "defer /a", "/b", "/moved", "defer /e", "/f", "/c", "/d", "/g",
                                               "again /a", "again /e"}));
    std::vector<std::string> paths;
    for (const auto& capture : first.captures()) paths.push_back(capture.path);
    // "/moved" led to "/a" before "/a" itself came back: it holds the key, and "/a" adds nothing.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/b", "/a", "/f", "/c", "/d", "/g", "/e"}));

    // Any prefix replays to the same state, also one that ends between a deferral and its
    // retry, or between two retries.
    for (std::size_t cut : {2u, 7u, 9u, 10u}) {
        CrawlState resumed(CrawlFrontier(url("https://example.com"), 10));
        for (std::size_t i = 0; i < cut; ++i) ASSERT_TRUE(resumed.replay(steps[i])) << cut << " " << i;
        EXPECT_EQ(crawl(resumed, {"/a", "/e"}), std::vector<CrawlStep>(steps.begin() + cut, steps.end())) << cut;
        EXPECT_EQ(resumed.captures(), first.captures());
    }
    // A second try comes only for a page set aside, in the order they were set aside.
    CrawlState early(CrawlFrontier(url("https://example.com"), 10));
    ASSERT_TRUE(early.replay(steps[0]));
    ASSERT_TRUE(early.replay(steps[1]));
    EXPECT_FALSE(early.replay(steps[10]));  // "/e" was not set aside yet
    auto twice = steps[9];
    twice.kind = CrawlStep::Kind::settled;  // "/a" handed out again
    EXPECT_FALSE(early.replay(twice));
}

TEST(CrawlState, PagesNotCapturedGiveTheirPlacesBackAndFilesAreKept) {
    // From "/h": "/gone" fails and "/menu" is a file; with a limit of 3 captured pages, "/i"
    // and "/j" take their places.
    CrawlFrontier frontier(url("https://example.com/h"), 3);
    CrawlState first(std::move(frontier));
    const auto steps = crawl(first);
    std::vector<std::string> paths;
    for (const auto& capture : first.captures()) paths.push_back(capture.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/i", "/j"}));
    EXPECT_EQ(first.frontier().releasedCount(), 2);
    EXPECT_EQ(first.frontier().overLimitCount(), 0);
    ASSERT_EQ(first.files().size(), 1u);
    EXPECT_EQ(first.files()[0].absoluteString(), "https://example.com/h/menu");

    // Every prefix replays to the same places, files and captures.
    for (std::size_t cut = 0; cut <= steps.size(); ++cut) {
        CrawlState resumed(CrawlFrontier(url("https://example.com/h"), 3));
        for (std::size_t i = 0; i < cut; ++i) ASSERT_TRUE(resumed.replay(steps[i])) << cut << " " << i;
        EXPECT_EQ(crawl(resumed), std::vector<CrawlStep>(steps.begin() + cut, steps.end())) << cut;
        EXPECT_EQ(resumed.captures(), first.captures());
        EXPECT_EQ(resumed.files(), first.files());
        EXPECT_EQ(resumed.frontier().toJSON(), first.frontier().toJSON());
    }
    // A file step holds no page.
    auto forged = steps[2];
    ASSERT_TRUE(forged.file);
    forged.key = "/menu";
    CrawlState state(CrawlFrontier(url("https://example.com/h"), 3));
    ASSERT_TRUE(state.replay(steps[0]));
    ASSERT_TRUE(state.replay(steps[1]));
    EXPECT_FALSE(state.replay(forged));
}

TEST(CrawlState, EachPageKeepsItsLatestOutcomeAndAResumeGetsThemBack) {
    using Ending = PageOutcome::Ending;
    CrawlState state(CrawlFrontier(url("https://example.com"), 10));
    const auto home = *state.next();
    auto capture = test::pageCapture(home.absoluteString(), "/");
    capture.links = {url("https://example.com/slow")};
    CrawlStep first{home, state.claim(home).key, capture, CrawlStep::Kind::settled};
    first.outcome = PageOutcome{};
    state.add(*first.capture);
    state.finish(first);
    const auto slow = *state.next();
    state.defer(slow);
    CrawlStep deferred{slow, std::nullopt, std::nullopt, CrawlStep::Kind::deferred};
    deferred.outcome = PageOutcome{Ending::deferred, PageProgress::loading, "it did not load within 30 s"};
    state.finish(deferred);
    EXPECT_EQ(state.outcomes().at(slow).ending, Ending::deferred);

    ASSERT_EQ(state.nextRetry(), slow);
    CrawlStep retried{slow, std::nullopt, std::nullopt, CrawlStep::Kind::retried};
    retried.outcome = PageOutcome{Ending::failed, PageProgress::loaded, "the page could not be read (both tries failed)"};
    state.finish(retried);
    // The second try's outcome is the page's; how far it got and why stay with it.
    const std::map<URL, PageOutcome> expected = {{home, PageOutcome{}}, {slow, *retried.outcome}};
    EXPECT_EQ(state.outcomes(), expected);
    EXPECT_LT(state.outcomes().at(slow).reached, PageProgress::captured);

    CrawlState resumed(CrawlFrontier(url("https://example.com"), 10));
    for (const auto& step : {first, deferred, retried}) ASSERT_TRUE(resumed.replay(step));
    EXPECT_EQ(resumed.outcomes(), expected);
}

}  // namespace
}  // namespace mossferry
