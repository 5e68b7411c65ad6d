// Crawls of pages that misbehave the way real sites do: a service worker that answers for
// the whole site, an address bar moved by a script, a page that keeps navigating, two
// addresses with one key, a page too busy for its bounds the first time it is loaded, a
// renderer that crashes, answers that are no pages, files of the site, a home page that
// moved, sitemaps too long for the page limit, and journals that cannot be carried on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "core/capture/CrawlJournal.h"
#include "core/net/URLNormalizer.h"
#include "core/site/LinkRewriter.h"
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

    std::string stored(const UUID& id, const std::string& sitePath) const {
        return test::readFile(model->store().siteDirectory(id) / sitePath.substr(1));
    }

    static std::int64_t count(const std::vector<std::string>& log, const std::string& line) {
        return std::count(log.begin(), log.end(), line);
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

TEST_F(HostileCrawlTest, OddAnswersAreNotPagesAndEveryFileOfTheSiteComesAlong) {
    HostileSite site;
    const auto id = create(site.url("/odd"));
    const auto [project, log] = crawl(id, {.views = 2});

    // Only HTML and XHTML documents became pages; XHTML kept its tags, halves of surrogate
    // pairs became U+FFFD.
    EXPECT_THAT(paths(project), ElementsAre("/", "/surrogates", "/xhtml"));
    EXPECT_THAT(capture(project, "/xhtml").reducedHTML, HasSubstr("<h1>Strict markup</h1>"));
    EXPECT_THAT(capture(project, "/xhtml").reducedHTML, HasSubstr("<p>Served as <em>XHTML</em>.</p>"));
    EXPECT_THAT(capture(project, "/surrogates").reducedHTML, HasSubstr("Caf\uFFFDe and \uFFFD too"));
    EXPECT_THAT(log, Contains("Skipped " + site.url("/odd/empty") +
                              ": the page is empty (it has no title, text, pictures or links)"));
    EXPECT_THAT(log, Contains("/odd/pic is a file (image/png), not a web page: it is downloaded with the site's files."));
    EXPECT_THAT(log, Contains("/odd/menu is a file (application/pdf), not a web page: it is downloaded with the site's "
                              "files."));
    EXPECT_THAT(log, Contains("/odd/archive is a file to download, not a web page: it is downloaded with the site's "
                              "files."));
    // Pages whose scripts sent the browser on are named, with where they went.
    for (const auto* mover : {"/odd/jump", "/odd/beforeunload"})
        EXPECT_THAT(log, Contains("Skipped " + std::string(mover) +
                                  ": its script sent the browser on to /odd/xhtml, a page the crawl has found already"));
    EXPECT_THAT(log, Contains("Skipped /odd/leave: its script sent the browser to " + site.url("/ok") + ", outside the site"));
    EXPECT_EQ(count(log, "The site's robots.txt asks every crawler to keep off the whole site; the crawl goes on, as the "
                         "site is yours to move."),
              1);

    // Every file the pages link to, and every page address that was a file, is in the site
    // folder under a name of its bytes; the summary counts them.
    EXPECT_THAT(log, Contains("Captured 3 pages and 7 files"));
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"/s/menu.pdf", {HostileSite::fileBytes("/s/menu.pdf"), "/menu.pdf"}},
        {"/files/price-list.docx", {HostileSite::fileBytes("/files/price-list.docx"), "/price-list.docx"}},
        {"/odd/pic", {HostileSite::image(), "/pic.png"}},
        {"/odd/menu", {HostileSite::fileBytes("/odd/menu"), "/menu.pdf"}},
        {"/odd/archive", {HostileSite::fileBytes("/odd/archive"), "/archive.zip"}},
        {"/odd/logo.png", {HostileSite::image(), "/logo.png"}},  // sent gzip-encoded, stored as the image
    };
    for (const auto& [path, expected] : files) {
        SCOPED_TRACE(path);
        const auto local = project.assetMap.find(site.url(path));
        ASSERT_NE(local, project.assetMap.end());
        EXPECT_TRUE(test::isAssetPath(local->second) && local->second.ends_with(expected.second)) << local->second;
        EXPECT_TRUE(stored(id, local->second) == expected.first);
    }
    // The ones that could not come are named with their reasons.
    EXPECT_THAT(log, Contains("Couldn't download 2 files of the site, so their links lead to the old site: /s/gone.pdf "
                              "(the server answered 404); /s/huge.pdf (it is larger than the 25 MiB a file of a Pages "
                              "site may have)"));
    EXPECT_THAT(project.failedAssets, ::testing::UnorderedElementsAre(test::url(site.url("/s/gone.pdf")),
                                                                      test::url(site.url("/s/huge.pdf"))));
    // The new site's links lead to the copies, a place in a file kept.
    const LinkRewriter rewriter(project.sourceURL, project.assetMap);
    const auto menu = project.assetMap.at(site.url("/s/menu.pdf"));
    EXPECT_EQ(rewriter.rewrite(R"(<a href="/s/menu.pdf#page=2">Menu</a><a href=")" + site.url("/files/price-list.docx") + "\">"),
              "<a href=\"" + menu + "#page=2\">Menu</a><a href=\"" + project.assetMap.at(site.url("/files/price-list.docx")) +
                  "\">");
}

TEST_F(HostileCrawlTest, ARendererThatCrashesCostsItsPageOneMoreTryAsATimeOutDoes) {
    HostileSite site;
    // One page at a time: the crash ends every renderer of the browser.
    const auto [project, log] = crawl(create(site.url("/crash")), {.views = 1});
    EXPECT_THAT(paths(project), ElementsAre("/", "/loading", "/navigating", "/reading"));
    for (const auto* page : {"/crash/navigating", "/crash/loading", "/crash/reading"})
        EXPECT_THAT(log, Contains(std::string(page) +
                                  ": the browser's renderer crashed while it showed the page; it is tried again at the end."));
    for (const auto& line : log) EXPECT_FALSE(line.starts_with("Skipped")) << line;
}

TEST_F(HostileCrawlTest, AHomePageThatMovedToAnotherSiteSaysWhereToStart) {
    HostileSite site;
    const auto id = create(site.url("/gone"));
    const auto crawled = crawl(id, {});
    ASSERT_TRUE(model->errorMessage());
    const auto port = site.url("").substr(site.url("").rfind(':') + 1);
    EXPECT_EQ(*model->errorMessage(),
              "The home page moved to http://localhost:" + port + "/. Start a migration for that address.");
    EXPECT_TRUE(crawled.project.captures.empty());
}

TEST_F(HostileCrawlTest, SitemapsAreReadUntilTheLimitIsFilledAndFailedPagesGiveTheirPlacesBack) {
    // Twelve child sitemaps of two pages each, read last first: three and a half fill a limit
    // of eight, and every page they list answers 404. The pages the links find take their places.
    FanOutSite site({.pages = 12, .delays = false, .oddLinks = false, .sitemapChildren = 12, .pagesPerChild = 2});
    const auto id = create(site.rootURL(), 8);
    std::vector<std::string> details;
    const auto observer = model->observe([&](const ModelChange& change) {
        const ModelField field = change.field;
        if (field == ModelField::jobProgress && model->job() && model->job()->detail.starts_with("Capturing ") &&
            (details.empty() || details.back() != model->job()->detail))
            details.push_back(model->job()->detail);
    });
    const auto [project, log] = crawl(id, {.views = 1});
    model->unobserve(observer);

    // The index and four children, each of its form: plain, a .gz file, gzip-encoded.
    EXPECT_THAT(site.sitemapRequests(), ElementsAre("/sitemap.xml", "/sitemaps/11.xml", "/sitemaps/10.xml.gz",
                                                    "/sitemaps/9.xml", "/sitemaps/8.xml"));
    EXPECT_THAT(log, Contains("Sitemap: 8 pages queued; the page limit of 8 leaves out 1 more page they list"));
    EXPECT_THAT(log, Contains("Sitemap: 8 more sitemap documents were left unread, as the page limit was filled"));
    for (const auto* listed : {"/p24", "/p23", "/p22", "/p21", "/p20", "/p19", "/p17", "/p18"})
        EXPECT_THAT(site.pageRequests(), Contains(listed));
    // The limit counts captured pages: the eight that failed left room for eight more.
    EXPECT_THAT(log, Contains("Captured 8 pages"));
    EXPECT_THAT(paths(project), ElementsAre("/", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7"));

    // The counter names each page handed out once, skipped ones too, in order.
    std::vector<std::string> counted;
    for (const auto& detail : details) counted.push_back(detail.substr(detail.rfind(" (") + 2));
    counted.erase(std::unique(counted.begin(), counted.end()), counted.end());
    ASSERT_EQ(counted.size(), 16u) << ::testing::PrintToString(details);
    for (std::size_t i = 0; i < counted.size(); ++i) EXPECT_TRUE(counted[i].starts_with(std::to_string(i + 1) + " of ")) << counted[i];
}

TEST_F(HostileCrawlTest, AJournalThatCannotBeCarriedOnSaysWhy) {
    FanOutSite site({.pages = 2, .delays = false, .oddLinks = false});
    const UUID id = create(site.rootURL());
    const auto journal = CrawlJournal::location(model->store(), id);
    const Project project = *model->project(id);
    const auto other = test::url("https://other.example/");
    const struct {
        std::string name;
        std::optional<std::string> bytes;  ///< absent: no journal at all
        std::string line;
    } cases[] = {
        {"none", std::nullopt, "No interrupted crawl to resume; starting over."},
        {"garbage", "not a journal at all\n",
         "The interrupted crawl's journal can't be read (it is damaged, or Mossferry did not write it); starting over."},
        {"another site",
         CrawlJournal::frame(JSONValue::object({{"sourceURL", other.absoluteString()},
                                                {"pageLimit", project.pageLimit},
                                                {"frontier", CrawlFrontier(other, project.pageLimit).toJSON()}})),
         "The interrupted crawl's journal is for " + other.absoluteString() + ", not for " +
             project.sourceURL.absoluteString() + "; starting over."},
        {"another limit",
         CrawlJournal::frame(JSONValue::object({{"sourceURL", project.sourceURL.absoluteString()},
                                                {"pageLimit", 3},
                                                {"frontier", CrawlFrontier(project.sourceURL, 3).toJSON()}})),
         "The interrupted crawl had a page limit of 3, and the project's is now " + std::to_string(project.pageLimit) +
             "; starting over."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bytes) test::writeFile(journal, *c.bytes);
        const auto crawled = crawl(id, {.views = 1, .resume = true});
        EXPECT_THAT(crawled.log, Contains(c.line));
        EXPECT_THAT(paths(crawled.project), ElementsAre("/", "/p1", "/p2"));
    }
}

}  // namespace
}  // namespace mossferry
