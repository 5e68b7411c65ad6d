// Crawls of pages that misbehave the way real sites do: a service worker that answers for
// the whole site, an address bar moved by a script, a page that keeps navigating, two
// addresses with one key, a page too busy for its bounds the first time it is loaded, and a
// journal that names addresses outside the site.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "app/AppModel.h"
#include "app/CrawlFlow.h"
#include "core/capture/CrawlJournal.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FanOutSite.h"
#include "fakes/HostileSite.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class HostileCrawlTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RunLoop loop;
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        AppModel::Options options;
        options.openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); };
        options.fallbackRoot = dir.path() / "Fallback";
        options.rendererTiming = {.loadTimeout = 5000ms, .settle = 100ms, .relayout = 50ms};
        model = std::make_unique<AppModel>(loop, std::move(options));
    }

    void TearDown() override {
        if (HasFailure() && model)
            for (const auto& line : model->log()) std::cerr << "  log: " << line << "\n";
    }

    struct Crawled {
        Project project;
        std::vector<std::string> log;  ///< this crawl's lines, without the time of day
    };

    UUID create(const std::string& address, std::int64_t limit = 50) {
        model->createProject(*URLNormalizer::normalize(address), limit);
        return *model->selectedID();
    }

    Crawled crawl(const UUID& id, CrawlOptions crawlOptions) {
        const auto logStart = model->log().size();
        model->runJob(CrawlFlow(id, crawlOptions).job());
        const auto start = std::chrono::steady_clock::now();
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() - start > 240s; });
        EXPECT_FALSE(model->isJobRunning());
        Crawled crawled{*model->project(id), {}};
        for (auto i = logStart; i < model->log().size(); ++i)
            crawled.log.push_back(model->log()[i].substr(model->log()[i].find("] ") + 2));
        return crawled;
    }

    static std::vector<std::string> paths(const Project& project) {
        std::vector<std::string> result;
        for (const auto& capture : project.captures) result.push_back(capture.path);
        return result;
    }

    static const PageCapture& capture(const Project& project, const std::string& path) {
        for (const auto& capture : project.captures)
            if (capture.path == path) return capture;
        throw std::runtime_error("no capture of " + path);
    }

    /// The log as a crawl on an idle machine writes it: on a busy one a page may run into a
    /// step's bound first and be tried again at the end, which the log says.
    static std::vector<std::string> withoutSecondTries(const std::vector<std::string>& log) {
        static const std::string both = " (both tries failed)";
        std::vector<std::string> result;
        for (auto line : log) {
            if (line.ends_with("; it is tried again at the end.")) continue;
            if (line.ends_with(both)) line.resize(line.size() - both.size());
            result.push_back(std::move(line));
        }
        return result;
    }

    /// The captures without what the original pages weighed: a measurement, which depends on
    /// the connections and timing of each load.
    static std::vector<PageCapture> unweighed(std::vector<PageCapture> captures) {
        for (auto& capture : captures) capture.transferBytes = capture.requestCount = std::nullopt;
        return captures;
    }
};

TEST_F(HostileCrawlTest, ServiceWorkersAndPageScriptsNeverDecideWhatIsCaptured) {
    HostileSite site;
    std::vector<Crawled> crawls;
    for (const int views : {1, 3}) {
        SCOPED_TRACE(views);
        const auto before = site.requests().size();
        crawls.push_back(crawl(create(site.url("/")), {.views = views}));
        const auto& project = crawls.back().project;
        const auto log = withoutSecondTries(crawls.back().log);
        // Every page as its server sent it: the home page's worker answered none of them.
        EXPECT_THAT(paths(project), ElementsAre("/", "/about", "/ok", "/pushed", "/q1", "/q2", "/q3"));
        for (const auto& page : project.captures) {
            EXPECT_NE(page.title, "HIJACKED") << page.path;
            EXPECT_THAT(page.reducedHTML, Not(HasSubstr("HIJACKED"))) << page.path;
        }
        const auto requests = site.requests();
        const std::vector<std::string> crawlRequests(requests.begin() + std::ptrdiff_t(before), requests.end());
        for (const auto* path : {"/ok", "/q1", "/q2", "/q3", "/about", "/pushed"})
            EXPECT_THAT(crawlRequests, Contains(path)) << "the server never saw " << path;
        EXPECT_THAT(crawlRequests, Not(Contains("/sw-only")));

        // The page is where its server put it, not where its script moved the address bar.
        EXPECT_EQ(capture(project, "/pushed").url.absoluteString(), site.url("/pushed"));
        EXPECT_EQ(capture(project, "/pushed").title, "Pushed");
        EXPECT_THAT(log, Contains("Skipped " + site.url("/restless") + ": the page kept navigating away"));
        // A second address of a captured page's key is named; a redirect to the page itself is not.
        EXPECT_THAT(log, Contains("Skipped /About: it has the same address on the new site as /about"));
        for (const auto& line : log) {
            EXPECT_THAT(line, Not(HasSubstr("invented")));
            EXPECT_THAT(line, Not(HasSubstr("/again")));
        }

        // What the original home page weighed: its document, the image it waited for, more.
        const auto& home = capture(project, "/");
        ASSERT_TRUE(home.transferBytes && home.requestCount);
        EXPECT_GE(*home.requestCount, 2);
        EXPECT_GT(*home.transferBytes, static_cast<std::int64_t>(HostileSite::holdImageBytes));
    }
    EXPECT_EQ(unweighed(crawls[1].project.captures), unweighed(crawls[0].project.captures));
    EXPECT_EQ(withoutSecondTries(crawls[1].log), withoutSecondTries(crawls[0].log));
}

TEST_F(HostileCrawlTest, PageThatRanIntoABoundIsTriedAgainAtTheEndAlone) {
    HostileSite site;
    std::vector<Crawled> crawls;
    for (const int views : {3, 1}) {
        SCOPED_TRACE(views);
        const auto before = site.requests(PageRenderer::userAgent).size();
        // Every other request for the heavy page gets its busy version: each crawl's first.
        crawls.push_back(crawl(create(site.url("/slow")), {.views = views}));
        const auto& [project, log] = crawls.back();
        EXPECT_THAT(paths(project), ElementsAre("/", "/heavy", "/light"));
        EXPECT_EQ(capture(project, "/heavy").title, "Heavy");
        EXPECT_THAT(log, Contains("/slow/heavy: the page stopped responding; it is tried again at the end."));
        for (const auto& line : log) EXPECT_FALSE(line.starts_with("Skipped")) << line;
        // The second try came after every other page, with no other page loading.
        const auto requests = site.requests(PageRenderer::userAgent);
        std::vector<std::string> pages;
        for (auto i = before; i < requests.size(); ++i)
            if (requests[i] != "/favicon.ico") pages.push_back(requests[i]);
        ASSERT_EQ(pages.size(), 4u);
        EXPECT_EQ(pages.back(), "/slow/heavy");
        EXPECT_THAT(std::vector<std::string>(pages.begin(), pages.end() - 1),
                    ::testing::UnorderedElementsAre("/slow", "/slow/heavy", "/slow/light"));
    }
    EXPECT_EQ(unweighed(crawls[1].project.captures), unweighed(crawls[0].project.captures));
    EXPECT_EQ(crawls[1].log, crawls[0].log);
}

TEST_F(HostileCrawlTest, JournalAddressesOutsideTheSiteAreDroppedOnResume) {
    FanOutSite site({.pages = 3, .delays = false, .oddLinks = false});
    std::vector<std::string> elsewhere;  // what a server on another loopback address heard
    std::mutex mutex;
    LoopbackServer other(
        [&](httplib::Server& server) {
            server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard lock(mutex);
                elsewhere.push_back(request.path);
                response.set_content("<!doctype html><title>Elsewhere</title>", "text/html");
            });
        },
        "127.0.0.2");
    const UUID id = create(site.rootURL());
    const Project project = *model->project(id);

    // A journal as an interrupted crawl leaves it, with addresses no link of the site could
    // have queued written into its queue, and a step record for one of them.
    auto frontier = CrawlFrontier(project.sourceURL, project.pageLimit).toJSON();
    auto fields = *frontier.object();
    auto queue = *fields["queue"].array();
    for (const auto& forged : {other.baseURL() + "/ssrf", std::string("file:///etc/passwd"), std::string("chrome://version/")})
        queue.emplace_back(forged);
    fields["queue"] = JSONValue(std::move(queue));
    auto journal = CrawlJournal::begin(CrawlJournal::location(model->store(), id),
                                       {project.sourceURL, project.pageLimit, std::nullopt,
                                        CrawlFrontier::fromJSON(JSONValue(std::move(fields)))});
    auto forgedCapture = test::pageCapture(other.baseURL() + "/ssrf", "/ssrf");
    forgedCapture.links = {test::url(other.baseURL() + "/more")};
    journal.append({test::url(other.baseURL() + "/ssrf"), "/ssrf", forgedCapture, CrawlStep::Kind::settled});

    const auto crawled = crawl(id, {.views = 2, .resume = true});
    EXPECT_THAT(crawled.log, Contains("Resuming the interrupted crawl: keeping 0 captured pages of the 0 already done"));
    EXPECT_THAT(crawled.log, Contains("Dropped 3 queued addresses of the interrupted crawl: they are not pages of " +
                                      project.sourceURL.absoluteString() + "."));
    const std::string droppedStep = "Dropped the interrupted crawl's last 1 records: " + other.baseURL() +
                                    "/ssrf is not a page of this site; those pages are loaded again.";
    EXPECT_THAT(crawled.log, Contains(droppedStep));
    EXPECT_THAT(paths(crawled.project), ElementsAre("/", "/p1", "/p2", "/p3"));
    for (const auto& line : crawled.log) {
        if (line == droppedStep) continue;
        for (const auto* forged : {"127.0.0.2", "file:", "chrome:"}) EXPECT_THAT(line, Not(HasSubstr(forged)));
    }
    std::lock_guard lock(mutex);
    EXPECT_THAT(elsewhere, ::testing::IsEmpty());
}

}  // namespace
}  // namespace mossferry
