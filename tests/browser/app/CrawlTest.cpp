// End-to-end crawls of the fixture sites through the application model: real Chromium,
// real transport, real store, every request answered by a loopback FixtureSite.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "core/net/URLNormalizer.h"
#include "fakes/FixtureSite.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Kind = FixtureSite::Kind;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

const std::string squarespaceSite = "/content/v1/5c5a519771c10ba3470d8101/";
const std::string wixGallery5 = "7d4c2e_5a5f6a7b8c9d4e0f1a2b3c4d5e6f7081~mv2.jpg";
const std::string wixGallery6 = "7d4c2e_4f6a7b8c9d0e4f1a2b3c4d5e6f708192~mv2.jpg";

std::string wixFill(const std::string& file, const std::string& size = "w_600,h_400") {
    return "/media/" + file + "/v1/fill/" + size + ",al_c,q_80/" + file;
}

class CrawlTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RunLoop loop;
    std::optional<FixtureSite> site;
    std::unique_ptr<AppModel> model;
    UUID id;

    void TearDown() override {
        // The job's log explains most failures; show it with them.
        if (HasFailure() && model)
            for (const auto& line : model->log()) std::cerr << "  log: " << line << "\n";
    }

    /// A project for the fixture site, or for the part of it under `startPath`.
    void open(Kind kind, std::int64_t pageLimit = 50, const std::string& startPath = "/") {
        site.emplace(kind);
        AppModel::Options options;
        options.openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); };
        options.fallbackRoot = dir.path() / "Fallback";
        URLSessionTransport::Options transport;
        transport.resolve = site->transportResolve();
        options.transport = std::make_shared<URLSessionTransport>(transport);
        options.browser.hostResolverRules = site->hostResolverRules();
        // A load that runs out is followed by a probe, and a snapshot that runs out ends the
        // page; on a busy machine a healthy page may need more than a few seconds to load, and
        // the snapshot of a tall one more than a minute.
        options.rendererTiming = {
            .loadTimeout = 20000ms, .settle = 200ms, .relayout = 100ms, .snapshotLimit = 120000ms};
        model = std::make_unique<AppModel>(loop, std::move(options));
        model->createProject(*URLNormalizer::normalize(site->url(site->siteHost(), startPath)), pageLimit);
        id = *model->selectedID();
        model->waitForSaves();  // its document on disk, as the tests compare with it
    }

    void crawl(CrawlOptions crawlOptions = {}) {
        const auto start = std::chrono::steady_clock::now();
        model->runJob(CrawlFlow(id, crawlOptions).job());
        ASSERT_TRUE(model->isJobRunning());
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() - start > 240s; });
        ASSERT_FALSE(model->isJobRunning()) << "the crawl did not finish";
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        RecordProperty("crawl_seconds", std::to_string(seconds));
    }

    Project project() const { return *model->project(id); }

    /// Log lines without their time of day.
    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        for (const auto& line : model->log()) {
            const auto end = line.find("] ");
            lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return lines;
    }

    std::string address(const std::string& host, const std::string& pathAndQuery) const {
        return site->url(host, pathAndQuery);
    }

    static bool fromTransport(const FixtureSite::Request& request) {
        return request.userAgent == URLSessionTransport::Options{}.userAgent;
    }

    /// Paths the asset downloader asked the image CDN for (the browser's own image loads
    /// carry the browser's agent).
    std::vector<std::string> downloads(const std::string& cdnHost) const {
        std::vector<std::string> paths;
        for (const auto& request : site->requests())
            if (fromTransport(request) && request.host == cdnHost)
                paths.push_back(request.path + (request.query.empty() ? "" : "?" + request.query));
        return paths;
    }

    /// Site pages the browser loaded, in order, with their queries.
    std::vector<std::string> pagesLoaded() const {
        std::vector<std::string> paths;
        for (const auto& request : site->requests())
            if (!fromTransport(request) && request.host == site->siteHost() && request.path != "/favicon.ico")
                paths.push_back(request.path + (request.query.empty() ? "" : "?" + request.query));
        return paths;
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

    std::string storedAsset(const std::string& localPath) const {
        return test::readFile(model->store().siteDirectory(id) / localPath.substr(1));
    }

    /// Every tile is a JPEG at most 1000 pixels wide, named after the page and its index.
    void expectTiles(const Project& project, const std::map<std::string, std::string>& baseNames) {
        const auto folder = model->store().capturesDirectory(id);
        for (const auto& [path, base] : baseNames) {
            SCOPED_TRACE(path);
            const auto& files = capture(project, path).screenshotFiles;
            ASSERT_FALSE(files.empty());
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(files[i], base + "-" + std::to_string(i) + ".jpg");
                const auto bytes = test::readFile(folder / files[i]);
                const auto size = imageSize(bytes);
                ASSERT_TRUE(size && bytes.starts_with("\xFF\xD8\xFF")) << files[i];
                EXPECT_LE(size->width, 1000);
            }
        }
    }

    /// Each captured asset but the failed ones has a map entry whose file is on disk.
    void expectAssetsStored(const Project& project) {
        std::set<URL> failed(project.failedAssets.begin(), project.failedAssets.end());
        for (const auto& page : project.captures)
            for (const URL& asset : page.assetURLs) {
                if (failed.contains(asset)) continue;
                const auto entry = project.assetMap.find(asset.absoluteString());
                ASSERT_NE(entry, project.assetMap.end()) << asset.absoluteString();
                EXPECT_TRUE(entry->second.starts_with("/assets/")) << entry->second;
                EXPECT_TRUE(std::filesystem::is_regular_file(model->store().siteDirectory(id) /
                                                             entry->second.substr(1)))
                    << entry->second;
            }
    }
};

TEST_F(CrawlTest, SquarespaceSiteIsCapturedPageByPageWithTilesAndFullSizeAssets) {
    open(Kind::squarespace);
    const std::string cdn = "images.squarespace-cdn.com";
    const std::string failing = squarespaceSite + "1551195702118-G1H3J5K7L9Z1X3C5V7B9/harbour-at-dawn.jpg";
    site->failPath(failing, 404);
    crawl();

    const Project crawled = project();
    EXPECT_EQ(model->stage(id), Stage::crawl);
    EXPECT_EQ(crawled.platform, SitePlatform::squarespace);
    const auto lines = messages();
    EXPECT_THAT(lines, Contains("Platform: Squarespace"));
    EXPECT_THAT(lines, Contains("Sitemap: 11 pages queued"));
    EXPECT_THAT(lines, Contains("Captured 10 pages and 2 files"));
    EXPECT_THAT(lines, Contains("1 assets could not be downloaded"));
    for (const auto& line : lines) {
        // Redirects off the site or onto a page already captured leave no trace.
        EXPECT_FALSE(line.starts_with("Skipped") || line.starts_with("Error")) << line;
        EXPECT_EQ(line.find("old-shop"), std::string::npos) << line;
        EXPECT_EQ(line.find("elsewhere"), std::string::npos) << line;
    }

    // One capture per page, "/" first; the /about variants and both redirects added none.
    EXPECT_THAT(paths(crawled), ElementsAre("/", "/about", "/blog", "/blog/fresh-sourdough-every-morning",
                                            "/cafe-menu", "/contact", "/gallery", "/history", "/shop",
                                            "/shop/p/country-loaf"));
    // The mixed-case, accented address is kept decoded, so the page's move can be redirected.
    EXPECT_EQ(capture(crawled, "/cafe-menu").originalPath, "/Caf\u00e9-Menu");
    const auto loaded = pagesLoaded();
    EXPECT_THAT(loaded, Contains("/old-shop"));
    EXPECT_THAT(loaded, Contains("/our-story"));  // led back to /about, which was captured already
    for (const auto* variant : {"/about/", "/about?utm_source=sitemap", "/about?utm_source=home"})
        EXPECT_THAT(loaded, Not(Contains(variant)));
    for (const auto& page : crawled.captures) EXPECT_EQ(page.url.host(), site->siteHost()) << page.path;

    // The display:none block gives neither text, link, image nor a visit.
    for (const auto& page : crawled.captures) {
        EXPECT_EQ(page.reducedHTML.find("Winter offer"), std::string::npos) << page.path;
        EXPECT_EQ(page.reducedHTML.find("winter-offer"), std::string::npos) << page.path;
        for (const URL& link : page.links) EXPECT_EQ(link.absoluteString().find("winter-offer"), std::string::npos);
        for (const URL& asset : page.assetURLs) EXPECT_EQ(asset.absoluteString().find("winter-offer"), std::string::npos);
    }
    EXPECT_THAT(loaded, Not(Contains("/winter-offer")));
    const PageCapture& home = capture(crawled, "/");
    EXPECT_NE(home.reducedHTML.find("Baked on the harbour since 1962"), std::string::npos);
    ASSERT_EQ(home.nav.size(), 6u);
    EXPECT_EQ(home.nav[2].text, "Journal");
    EXPECT_EQ(home.nav[2].href, address(site->siteHost(), "/blog"));
    EXPECT_THAT(capture(crawled, "/gallery").flags, Contains(FeatureFlag::gallery));
    EXPECT_THAT(capture(crawled, "/shop/p/country-loaf").flags, Contains(FeatureFlag::store));
    EXPECT_THAT(capture(crawled, "/blog/fresh-sourdough-every-morning").flags, Contains(FeatureFlag::blog));
    const auto& forms = capture(crawled, "/contact").forms;
    ASSERT_EQ(forms.size(), 1u);
    std::vector<std::string> fields;
    for (const auto& field : forms[0].fields) fields.push_back(field.name + ":" + field.type);
    EXPECT_THAT(fields, ElementsAre("name:text", "email:email", "message:textarea"));

    // Tiles: one per normal page, the long history page as many as allowed.
    expectTiles(crawled, {{"/", "index"}, {"/about", "about"},
                          {"/blog/fresh-sourdough-every-morning", "blog_fresh-sourdough-every-morning"},
                          {"/shop/p/country-loaf", "shop_p_country-loaf"}, {"/history", "history"}});
    EXPECT_EQ(home.screenshotFiles, std::vector<std::string>{"index-0.jpg"});
    EXPECT_EQ(capture(crawled, "/history").screenshotFiles.size(), 5u);

    // Assets: full-size originals, one file for every size of the same image.
    expectAssetsStored(crawled);
    const auto& map = crawled.assetMap;
    const std::string sourdough = address(cdn, squarespaceSite + "1551194688310-QH3J5K7L9Z1X2C4V6B8N/sourdough.jpg");
    ASSERT_TRUE(map.contains(sourdough + "?format=500w"));
    EXPECT_EQ(map.at(sourdough + "?format=500w"), map.at(sourdough + "?format=original"));
    EXPECT_TRUE(std::regex_match(map.at(sourdough + "?format=500w"), std::regex("/assets/[0-9a-f]{16}/sourdough\\.jpg")))
        << map.at(sourdough + "?format=500w");
    EXPECT_EQ(imageSize(storedAsset(map.at(sourdough + "?format=500w"))),
              (ImageSize{FixtureSite::fullWidth, FixtureSite::fullHeight}));
    const std::string starter = address(cdn, squarespaceSite + "1551195311902-J3K5L7Z9X1C3V5B7N9M1/starter-jar.jpg");
    EXPECT_EQ(map.at(starter + "?format=750w"), map.at(starter + "?format=500w"));
    const std::string logo = address(cdn, squarespaceSite + "1551194470021-8V0G1C4ZQ2XK3L5M7N9P/harbour-logo.png");
    EXPECT_TRUE(map.at(logo + "?format=1500w").ends_with(".png"));
    const std::string flour = address(cdn, squarespaceSite + "1551194601173-ZK4Q2W8R6T0Y1U3I5O7P/flour-texture.jpg");
    EXPECT_TRUE(map.contains(flour + "?format=1500w"));  // a CSS background
    EXPECT_THAT(crawled.failedAssets, ElementsAre(*URL::parse(address(cdn, failing + "?format=500w"))));
    EXPECT_THAT(downloads(cdn), Contains(failing + "?format=original"));
    EXPECT_THAT(downloads(cdn), Contains(failing + "?format=500w"));  // tried as captured, too

    // The documents the menu links to, on the site's own host and on Squarespace's static
    // host, came along like the images.
    const auto fixtures = FixtureSite::defaultFixtures() / "squarespace";
    const std::map<std::string, std::filesystem::path> files = {
        {address(site->siteHost(), "/s/cafe-menu.pdf"), fixtures / site->siteHost() / "s" / "cafe-menu.pdf"},
        {address("static1.squarespace.com",
                 "/static/5c5a519771c10ba3470d8101/t/5c5a8a1b0e2e72a3f4b5c6d7/1551195702118/allergens.pdf"),
         fixtures / "static1.squarespace.com" / "static" / "5c5a519771c10ba3470d8101" / "t" / "5c5a8a1b0e2e72a3f4b5c6d7" /
             "1551195702118" / "allergens.pdf"}};
    for (const auto& [source, fixture] : files) {
        ASSERT_TRUE(map.contains(source)) << source;
        EXPECT_TRUE(map.at(source).ends_with(".pdf")) << map.at(source);
        EXPECT_EQ(storedAsset(map.at(source)), test::readFile(fixture));
    }
}

TEST_F(CrawlTest, WixSiteIsCapturedWithItsMediaAtFullSize) {
    open(Kind::wix);
    const std::string media = "static.wixstatic.com";
    site->failPath("/media/" + wixGallery5, 404);  // the original only: the resized copy stands in
    site->failPath("/media/" + wixGallery6, 404);
    site->failPath(wixFill(wixGallery6), 404);
    // One page at a time, so that the order the site sees the pages in is the hand-out order.
    crawl({.views = 1});

    const Project crawled = project();
    EXPECT_EQ(model->stage(id), Stage::crawl);
    EXPECT_EQ(crawled.platform, SitePlatform::wix);
    const auto lines = messages();
    EXPECT_THAT(lines, Contains("Platform: Wix"));
    EXPECT_THAT(lines, Contains("Sitemap: 6 pages queued"));
    EXPECT_THAT(lines, Contains("1 assets could not be downloaded"));
    for (const auto& line : lines) EXPECT_FALSE(line.starts_with("Skipped") || line.starts_with("Error")) << line;
    EXPECT_THAT(paths(crawled), ElementsAre("/", "/about", "/blog", "/contact", "/portfolio",
                                            "/post/light-in-small-rooms"));
    // The index lists the pages sitemap first; the last-listed child is read first.
    const auto loaded = pagesLoaded();
    const auto post = std::find(loaded.begin(), loaded.end(), "/post/light-in-small-rooms");
    const auto about = std::find(loaded.begin(), loaded.end(), "/about");
    ASSERT_TRUE(post != loaded.end() && about != loaded.end());
    EXPECT_LT(post - loaded.begin(), about - loaded.begin());

    expectTiles(crawled, {{"/", "index"}, {"/portfolio", "portfolio"},
                          {"/post/light-in-small-rooms", "post_light-in-small-rooms"}});
    const PageCapture& aboutPage = capture(crawled, "/about");
    EXPECT_THAT(aboutPage.flags, Contains(FeatureFlag::video));  // the YouTube frame, though it never loaded
    EXPECT_THAT(capture(crawled, "/portfolio").flags, Contains(FeatureFlag::gallery));
    EXPECT_EQ(capture(crawled, "/portfolio").assetURLs.size(), 7u);  // six pictures and the logo
    EXPECT_THAT(capture(crawled, "/contact").flags, Contains(FeatureFlag::form));
    EXPECT_THAT(capture(crawled, "/post/light-in-small-rooms").flags, Contains(FeatureFlag::blog));
    ASSERT_EQ(capture(crawled, "/").nav.size(), 5u);
    EXPECT_EQ(capture(crawled, "/").nav[2].text, "Portfolio");

    expectAssetsStored(crawled);
    const auto& map = crawled.assetMap;
    const std::string studio = "7d4c2e_0f2c6e9a1b8d4c7e9f0a1b2c3d4e5f60~mv2.jpg";
    // Its srcset offers a 2x size, which the crawl's browser (at a device scale of 2) takes.
    const std::string studioFill = address(media, wixFill(studio, "w_1200,h_800"));
    ASSERT_TRUE(map.contains(studioFill));
    EXPECT_EQ(map.at(studioFill), map.at(address(media, "/media/" + studio)));
    EXPECT_TRUE(std::regex_match(map.at(studioFill), std::regex("/assets/[0-9a-f]{16}/[^/-]+(-[^/-]+)*\\.jpg"))) << map.at(studioFill);
    EXPECT_EQ(imageSize(storedAsset(map.at(studioFill))), (ImageSize{FixtureSite::fullWidth, FixtureSite::fullHeight}));
    // The hero is a CSS background with its own resizing path.
    const std::string hero = "7d4c2e_1b3d5f7a9c0e4a2b6d8f0a1c3e5a7b9d~mv2.jpg";
    EXPECT_EQ(map.at(address(media, "/media/" + hero + "/v1/fill/w_1280,h_720,al_c,q_85,usm_0.66_1.00_0.01,enc_auto/" + hero)),
              map.at(address(media, "/media/" + hero)));
    // Blog cover in two sizes: one file.
    const std::string cover = "7d4c2e_3e7b8c9d0e1f4a2b3c4d5e6f708192a3~mv2.jpg";
    EXPECT_EQ(map.at(address(media, wixFill(cover, "w_480,h_320"))), map.at(address(media, wixFill(cover, "w_1200,h_800"))));
    // No original: the resized copy is stored under the original's name.
    const std::string fallback = map.at(address(media, wixFill(wixGallery5)));
    EXPECT_EQ(fallback, map.at(address(media, "/media/" + wixGallery5)));
    EXPECT_EQ(imageSize(storedAsset(fallback)), (ImageSize{600, 400}));
    EXPECT_THAT(crawled.failedAssets, ElementsAre(*URL::parse(address(media, wixFill(wixGallery6)))));

    // The document the about page links to, on Wix's host of uploaded files, came along.
    EXPECT_THAT(lines, Contains("Captured 6 pages and 1 file"));
    const std::string rates = "/ugd/7d4c2e_3f1a2b4c5d6e4f708192a3b4c5d6e7f8.pdf";
    ASSERT_TRUE(map.contains(address("7d4c2e.usrfiles.com", rates)));
    EXPECT_EQ(storedAsset(map.at(address("7d4c2e.usrfiles.com", rates))),
              test::readFile(FixtureSite::defaultFixtures() / "wix" / "7d4c2e.usrfiles.com" / rates.substr(1)));
}

TEST_F(CrawlTest, PageLimitOneCapturesOnlyTheHomePageAndAReCrawlDownloadsNothing) {
    open(Kind::squarespace, 1);
    const std::string cdn = "images.squarespace-cdn.com";
    crawl();

    const Project crawled = project();
    EXPECT_EQ(model->stage(id), Stage::crawl);
    EXPECT_THAT(messages(), Contains("Sitemap: 1 page queued; the page limit of 1 leaves out 10 more pages they list"));
    ASSERT_THAT(paths(crawled), ElementsAre("/"));
    EXPECT_THAT(pagesLoaded(), ElementsAre("/"));
    expectAssetsStored(crawled);
    EXPECT_TRUE(crawled.failedAssets.empty());
    // Nothing from other pages: every downloaded file is one of the home page's images.
    ASSERT_FALSE(downloads(cdn).empty());
    // The page's images and, from its head, its sharing image and icon.
    std::set<URL> homeAssets(crawled.captures[0].assetURLs.begin(), crawled.captures[0].assetURLs.end());
    ASSERT_TRUE(crawled.captures[0].head);
    for (const auto& address : crawled.captures[0].head->downloadAddresses()) homeAssets.insert(*URL::parse(address));
    std::set<std::string> homeFiles;
    for (const URL& asset : homeAssets) homeFiles.insert(asset.decodedPath());
    for (const auto& path : downloads(cdn)) EXPECT_TRUE(homeFiles.contains(path.substr(0, path.find('?')))) << path;
    std::set<std::string> stored;
    for (const auto& [source, local] : crawled.assetMap) stored.insert(local);
    EXPECT_EQ(stored.size(), homeFiles.size());

    // Again: every file is still in place, so the CDN hears nothing, yet progress counts them all.
    site->clearRequests();
    std::vector<std::string> details;
    model->observe([&](const ModelChange& change) {
        const ModelField field = change.field;
        if (field == ModelField::jobProgress && model->job()) details.push_back(model->job()->detail);
    });
    crawl();
    const Project again = project();
    EXPECT_EQ(model->stage(id), Stage::crawl);
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(paths(again), paths(crawled));
    EXPECT_EQ(again.assetMap, crawled.assetMap);
    EXPECT_TRUE(again.failedAssets.empty());
    EXPECT_THAT(downloads(cdn), ::testing::IsEmpty());
    const auto total = std::to_string(homeAssets.size());
    EXPECT_THAT(details, Contains("Downloading images and files (" + total + "/" + total + ")\u2026"));
    const auto lines = messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Captured 1 pages"), 2);
}

TEST_F(CrawlTest, CancellingAfterTheFirstPageLeavesTheProjectAsItWas) {
    open(Kind::wix);
    const auto storedBefore = ProjectStore(dir.path() / "Projects").loadAll();
    ASSERT_EQ(storedBefore.size(), 1u);
    // As stored: a job starts from the document on disk, whose times are in whole seconds.
    const Project before = storedBefore.front();
    bool cancelled = false;
    model->observe([&](const ModelChange& change) {
        const ModelField field = change.field;
        // "(2 of" appears once the first page has been captured and the second begins.
        if (field != ModelField::jobProgress || cancelled || !model->job()) return;
        if (model->job()->detail.find("(2 of ") == std::string::npos) return;
        cancelled = true;
        model->cancelJob();
    });
    // One page at a time, so that the stop lands between the first page and the second.
    crawl({.views = 1});

    EXPECT_TRUE(cancelled);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), "Cancelled");
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(project(), before);
    EXPECT_EQ(model->stage(id), Stage::crawl);
    EXPECT_TRUE(model->hasInterruptedCrawl(id));  // kept for a resume
    EXPECT_EQ(ProjectStore(dir.path() / "Projects").loadAll(), storedBefore);
    EXPECT_LE(pagesLoaded().size(), 2u);
    EXPECT_TRUE(downloads("static.wixstatic.com").empty());
}

TEST_F(CrawlTest, PagesThatBlockTheBrowserCostOnlyTheirOwnTime) {
    open(Kind::squarespace, 50, "/troubles");
    crawl();

    const Project crawled = project();
    EXPECT_EQ(model->stage(id), Stage::crawl);
    // Dialogs are dismissed as they open (confirm and prompt declined); the page is captured.
    EXPECT_THAT(paths(crawled), ElementsAre("/", "/alert", "/healthy"));
    EXPECT_NE(capture(crawled, "/alert").reducedHTML.find("Answers: false and null."), std::string::npos)
        << capture(crawled, "/alert").reducedHTML;
    // The endless script costs its own page, twice (the second time alone, with doubled
    // bounds), and the page after it is captured in full.
    const auto lines = messages();
    const auto deferred = std::find(lines.begin(), lines.end(),
                                    "/troubles/loop: the page stopped responding; it is tried again at the end.");
    const auto skipped = std::find(lines.begin(), lines.end(),
                                   "Skipped " + address(site->siteHost(), "/troubles/loop") +
                                       ": the page stopped responding (both tries failed)");
    ASSERT_NE(deferred, lines.end());
    ASSERT_NE(skipped, lines.end());
    EXPECT_LT(deferred, skipped);
    EXPECT_THAT(lines, Contains("Captured 3 pages"));
    EXPECT_EQ(capture(crawled, "/healthy").title, "Opening hours \u2014 Harbour Bakery");
    EXPECT_FALSE(capture(crawled, "/healthy").screenshotFiles.empty());
}

TEST_F(CrawlTest, ErrorPagesAreSkippedWithTheirStatusAndNotFollowed) {
    open(Kind::squarespace, 50, "/statuses");
    // /statuses/missing has no file, so it answers 404 by itself.
    const std::vector<std::pair<std::string, int>> failing = {
        {"/statuses/removed", 410}, {"/statuses/private", 403}, {"/statuses/broken", 500}};
    for (const auto& [path, status] : failing) site->failPath(path, status);
    crawl();

    const Project crawled = project();
    // The page that moved is captured at its new address, as ever.
    EXPECT_THAT(paths(crawled), ElementsAre("/", "/arrived"));
    const auto lines = messages();
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{
             {"/statuses/missing", 404}, {"/statuses/removed", 410}, {"/statuses/private", 403}, {"/statuses/broken", 500}})
        EXPECT_THAT(lines, Contains("Skipped " + address(site->siteHost(), path) + ": the server answered " +
                                    std::to_string(status)));
    EXPECT_THAT(lines, Contains("Captured 2 pages"));
    // Each error page links to "see-also"; an error page's links lead nowhere.
    EXPECT_THAT(pagesLoaded(), Not(Contains("/statuses/see-also")));
}

TEST_F(CrawlTest, ACrawlThatCapturesNothingSaysWhyAndSuggestsPlainHTTPForAPlainServer) {
    open(Kind::squarespace);
    // The site speaks plain HTTP; an address typed without a scheme got https:// in front.
    std::string secure = site->url(site->siteHost(), "/");
    secure.replace(0, 4, "https");
    model->createProject(*URLNormalizer::normalize(secure), 5);
    id = *model->selectedID();
    crawl();

    ASSERT_TRUE(model->errorMessage());
    const std::string& alert = *model->errorMessage();
    EXPECT_TRUE(alert.starts_with("No pages could be captured from " + secure + ". ")) << alert;
    EXPECT_NE(alert.find("ERR_SSL_PROTOCOL_ERROR"), std::string::npos) << alert;
    EXPECT_NE(alert.find("try " + site->url(site->siteHost(), "/") + " instead."), std::string::npos) << alert;
}

TEST_F(CrawlTest, PageStillLoadingAtTheTimeoutIsCapturedAndSaysSo) {
    open(Kind::squarespace, 1, "/hang");
    site->holdPath("/held/widget.js");
    crawl();

    const Project crawled = project();
    ASSERT_THAT(paths(crawled), ElementsAre("/"));
    EXPECT_EQ(capture(crawled, "/").title, "Slow widget \u2014 Harbour Bakery");
    EXPECT_THAT(messages(), Contains("/hang was still loading after 20 s; captured as it was."));
}

TEST_F(CrawlTest, TilesReplaceTheOldOnesOnlyWhenTheCrawlIsSaved) {
    open(Kind::squarespace, 2);
    crawl();
    const Project first = project();
    ASSERT_EQ(first.captures.size(), 2u);
    const auto folder = model->store().capturesDirectory(id);
    const auto projectFolder = folder.parent_path();
    const auto staging = projectFolder / "captures-staging", aside = projectFolder / "captures-replaced";

    // What a crawl killed mid-swap leaves: the old tiles set aside and none in place, plus
    // half a staging folder. The old tiles are marked to tell them apart.
    std::filesystem::rename(folder, aside);
    std::map<std::string, std::string> oldTiles;
    for (const auto& entry : std::filesystem::directory_iterator(aside)) {
        oldTiles[entry.path().filename().string()] = "old " + entry.path().filename().string();
        test::writeFile(entry.path(), oldTiles.at(entry.path().filename().string()));
    }
    ASSERT_FALSE(oldTiles.empty());
    test::writeFile(staging / "index-0.jpg", "from a crawl that was killed");
    const auto folderContents = [](const std::filesystem::path& path) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            files[entry.path().filename().string()] = test::readFile(entry.path());
        return files;
    };

    // A re-crawl cancelled after its first page leaves the old tiles exactly as they were.
    bool cancelled = false;
    const auto observer = model->observe([&](const ModelChange& change) {
        const ModelField field = change.field;
        if (field != ModelField::jobProgress || cancelled || !model->job()) return;
        if (model->job()->detail.find("(2 of ") == std::string::npos) return;
        cancelled = true;
        model->cancelJob();
    });
    crawl({.views = 1});  // one page at a time: the stop lands before the second page is done
    model->unobserve(observer);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(messages().back(), "Cancelled");
    EXPECT_EQ(folderContents(folder), oldTiles);
    EXPECT_FALSE(std::filesystem::exists(aside));
    // The cancelled crawl's own tiles and journal stay for a resume, the killed one's are gone.
    EXPECT_TRUE(model->hasInterruptedCrawl(id));
    ASSERT_TRUE(std::filesystem::exists(staging / "index-0.jpg"));
    EXPECT_TRUE(test::readFile(staging / "index-0.jpg").starts_with("\xFF\xD8\xFF"));

    // A re-crawl from the start that is saved puts its own tiles in place, and only those.
    crawl();
    EXPECT_FALSE(model->hasInterruptedCrawl(id));
    const Project again = project();
    ASSERT_EQ(paths(again), paths(first));
    std::set<std::string> named;
    for (const auto& page : again.captures) named.insert(page.screenshotFiles.begin(), page.screenshotFiles.end());
    const auto stored = folderContents(folder);
    std::set<std::string> storedNames;
    for (const auto& [name, bytes] : stored) {
        storedNames.insert(name);
        EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << name;
    }
    EXPECT_EQ(storedNames, named);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_FALSE(std::filesystem::exists(aside));
}

}  // namespace
}  // namespace mossferry
