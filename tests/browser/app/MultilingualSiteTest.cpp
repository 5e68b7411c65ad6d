// A site whose page addresses are in Cyrillic and Japanese (and one in Latin letters) through
// the whole road of a page: crawled in real Chromium, rebuilt against the fake Claude,
// assembled, previewed and deployed to the fake Cloudflare. Every page must keep its own
// address everywhere: the crawl's key, the site folder, the links, the sitemap, the redirects,
// the preview and the deployment's manifest. Its pages also link to "/index.html", which is
// the home page and must not become a second one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "app/flows/DeployFlow.h"
#include "app/flows/EstimateFlow.h"
#include "app/flows/RebuildFlow.h"
#include "app/preview/PreviewServer.h"
#include "core/net/URLNormalizer.h"
#include "core/site/PreviewResponder.h"
#include "core/site/SitePages.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FakeCloudflareAPI.h"
#include "fakes/FixtureSite.h"
#include "fakes/RecordingSleeper.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsEmpty;

const std::string longPostFolder =
    "春の新茶とロシアの伝統的なサモワールで淹れる紅茶の楽しみ方を初めての方にも分かりやすく写真と一緒に順を追ってご紹介します";
const std::string longPostName = "店主が選んだおすすめの茶葉と季節の和菓子の組み合わせ";

/// The fixture's pages: the path each was linked by (decoded) and the key it must get.
const std::map<std::string, std::string>& expectedKeys() {
    static const std::map<std::string, std::string> keys = {
        {"/", "/"},
        {"/о-нас", "/о-нас"},
        {"/Каталог", "/каталог"},
        {"/会社概要", "/会社概要"},
        {"/ブログ", "/ブログ"},
        {"/ブログ/" + longPostFolder + "/" + longPostName, "/ブログ/" + longPostFolder + "/" + longPostName},
        {"/contact", "/contact"},
    };
    return keys;
}

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    const auto end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

/// Links to every page at its old address, from the "- path  (title)  was address" lines.
std::string linksToOldAddresses(const std::string& pageList) {
    std::string html;
    for (std::size_t start = 0; start < pageList.size();) {
        const auto end = std::min(pageList.find('\n', start), pageList.size());
        const std::string line = pageList.substr(start, end - start);
        start = end + 1;
        if (const auto was = line.rfind(")  was "); line.starts_with("- ") && was != std::string::npos)
            html += "<a href=\"" + line.substr(was + 7) + "\">" + line.substr(2, line.find("  (") - 2) + "</a>";
    }
    return html;
}

/// Images at their old addresses, from the "- original → local" lines.
std::string imagesAtOldAddresses(const std::string& assetLines) {
    std::string html;
    for (std::size_t start = 0; start < assetLines.size();) {
        const auto end = std::min(assetLines.find('\n', start), assetLines.size());
        const std::string line = assetLines.substr(start, end - start);
        start = end + 1;
        if (const auto arrow = line.find(" \u2192 "); line.starts_with("- ") && arrow != std::string::npos)
            html += "<img src=\"" + line.substr(2, arrow - 2) + "\" alt=\"\">";
    }
    return html;
}

/// A Claude that writes the old addresses of every page into the navigation and every page,
/// so that the site assembler has to turn each into its new address.
std::optional<FakeAnthropicAPI::Answer> rebuildFromRequest(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    const std::string* text = content && !content->empty() ? content->back()["text"].string() : nullptr;
    if (!text) return std::nullopt;
    std::string json;
    if (text->starts_with("Site: ")) {
        const std::string nav = linksToOldAddresses(between(*text, "(use these paths in the nav):\n", "\n\nAsset map"));
        json = JSONValue::object({{"css", "body{margin:0}"},
                                  {"headerHTML", "<header class=\"site\"><nav>" + nav + "</nav></header>"},
                                  {"footerHTML", "<footer></footer>"},
                                  {"headHTML", ""},
                                  {"notes", ""}})
                   .encoded();
    } else if (text->starts_with("Rebuild this page.")) {
        const std::string path = between(*text, "Its new path is ", ". Above");
        const std::string links = linksToOldAddresses(between(*text, "All pages on the new site:\n", "\n\nAsset map"));
        const std::string images = imagesAtOldAddresses(between(*text, "(original \u2192 local):\n", "\n\nForms"));
        json = JSONValue::object({{"title", "Rebuilt " + path},
                                  {"metaDescription", ""},
                                  {"bodyHTML", "<article>" + links + images + "</article>"},
                                  {"pageCSS", ""},
                                  {"notes", ""}})
                   .encoded();
    } else {
        return std::nullopt;
    }
    return FakeAnthropicAPI::Answer::text(json);
}

class MultilingualSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        claude.respondWith(rebuildFromRequest);
        AppModel::Options options;
        options.openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); };
        options.fallbackRoot = dir.path() / "Fallback";
        URLSessionTransport::Options transport;
        transport.resolve = site.transportResolve();
        options.transport = std::make_shared<URLSessionTransport>(transport);
        options.browser.hostResolverRules = site.hostResolverRules();
        options.rendererTiming = {.loadTimeout = 5000ms, .settle = 200ms, .relayout = 100ms};
        options.readCredential = [this](Keychain::Key key) -> std::optional<std::string> {
            switch (key) {
                case Keychain::Key::anthropicAPIKey: return claude.apiKey();
                case Keychain::Key::cloudflareAccountID: return cloudflare.accountID();
                case Keychain::Key::cloudflareAPIToken: return cloudflare.apiToken();
                default: return std::nullopt;
            }
        };
        options.anthropicBaseURL = claude.baseURL();
        options.retrySleeper = std::make_shared<RecordingSleeper>();
        options.cloudflareAPIBase = cloudflare.apiBase();
        model = std::make_unique<AppModel>(loop, std::move(options));
        model->createProject(*URLNormalizer::normalize(site.siteURL()), 50);
        id = *model->selectedID();
    }

    void TearDown() override {
        if (HasFailure() && model)
            for (const auto& line : model->log()) std::cerr << "  log: " << line << "\n";
        model.reset();
        EXPECT_THAT(test::browserChildren(), IsEmpty()) << "a browser process was left running";
    }

    /// Runs one job started by `start` to its end; it must end without an error.
    void run(const std::function<void()>& start) {
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        start();
        ASSERT_TRUE(model->isJobRunning()) << "no job started";
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() > deadline; });
        ASSERT_FALSE(model->isJobRunning()) << "the job did not finish";
        ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    }

    Project project() const { return *model->project(id); }
    fs::path siteFolder() const { return model->store().siteDirectory(id); }

    test::TempDir dir;
    RunLoop loop;
    FixtureSite site{FixtureSite::Kind::multilingual};
    FakeAnthropicAPI claude;
    FakeCloudflareAPI cloudflare;
    std::unique_ptr<AppModel> model;
    UUID id;
};

TEST_F(MultilingualSiteTest, EveryPageKeepsItsOwnAddressFromCrawlToDeployment) {
    ASSERT_NO_FATAL_FAILURE(run([&] { model->runJob(CrawlFlow(id).job()); }));

    // Every page was loaded once, by its own address, and captured under its own key; the
    // links to "/index.html" named the home page, which was not loaded again.
    std::set<std::string> requested;
    for (const auto& request : site.requests())
        if (request.host == site.siteHost()) requested.insert(request.path);
    std::set<std::string> keys, expected;
    for (const auto& capture : project().captures) keys.insert(capture.path);
    for (const auto& [linked, key] : expectedKeys()) {
        EXPECT_THAT(requested, Contains(linked));
        expected.insert(key);
    }
    EXPECT_EQ(keys, expected);
    EXPECT_FALSE(requested.contains("/index.html"));
    EXPECT_EQ(project().captures.size(), expected.size());

    // Tiles are named after the key; a key too long for a file name still gets its tiles.
    const fs::path captures = model->store().capturesDirectory(id);
    for (const auto& capture : project().captures) {
        EXPECT_FALSE(capture.screenshotFiles.empty()) << capture.path;
        for (const auto& name : capture.screenshotFiles) {
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_TRUE(fs::is_regular_file(captures / name)) << name;
        }
    }

    ASSERT_NO_FATAL_FAILURE(run([&] { model->runJob(EstimateFlow(id, false).job()); }));
    ASSERT_NO_FATAL_FAILURE(run([&] { RebuildFlow::start(*model, id); }));
    std::size_t pageCalls = 0;
    for (const auto& request : claude.requests())
        if (request.path == "/v1/messages" && request.rawBody.find("Rebuild this page.") != std::string::npos) ++pageCalls;
    EXPECT_EQ(pageCalls, expected.size());  // one call per page, none for a duplicate

    // The site folder: a page file per key, every link and sitemap location percent-encoded,
    // and the old mixed-case address moved for good to the new one.
    const std::string sitemap = test::readFile(siteFolder() / "sitemap.xml");
    for (const auto& key : expected) {
        SCOPED_TRACE(key);
        const fs::path file = siteFolder() / SitePages::placement(key, false).file;
        ASSERT_TRUE(fs::is_regular_file(file));
        const std::string html = test::readFile(file);
        // The original's title stays (its words need no escaping).
        const auto captures = model->project(id)->captures;
        const auto capture = std::find_if(captures.begin(), captures.end(), [&](const PageCapture& c) { return c.path == key; });
        ASSERT_NE(capture, captures.end());
        EXPECT_NE(html.find("<title>" + (capture->title.empty() ? "Rebuilt " + key : capture->title) + "</title>"),
                  std::string::npos);
        for (const auto& other : expected) {
            EXPECT_NE(html.find("<a href=\"" + URLNormalizer::encodedPath(other) + "\">"), std::string::npos) << other;
        }
        // Nothing leads to the old site; the canonical address is the new site's, on the same host.
        EXPECT_EQ(html.find("sakura-samovar.test:"), std::string::npos);
        EXPECT_NE(sitemap.find("<loc>https://" + site.siteHost() + URLNormalizer::encodedPath(key) + "</loc>"),
                  std::string::npos);
    }
    EXPECT_THAT(test::readFile(siteFolder() / "_redirects"),
                ::testing::HasSubstr("/%D0%9A%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3 /%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3 301\n"));

    // The preview answers each page at the address a browser sends, in the desktop app's
    // scheme and from `mossferry preview`.
    PreviewServer server(siteFolder());
    URLSessionTransport client;
    for (const auto& key : expected) {
        SCOPED_TRACE(key);
        const std::string address = PreviewResponder::previewAddress(key);
        const PreviewResponse viaScheme =
            PreviewResponder::forTarget(address.substr(PreviewResponder::schemeOrigin.size()), siteFolder());
        EXPECT_EQ(viaScheme.status, 200);
        EXPECT_EQ(viaScheme.file, siteFolder() / SitePages::placement(key, false).file);
        const auto served = client.data({.url = PreviewResponder::previewAddress(key, server.address().substr(0, server.address().size() - 1))}, {});
        EXPECT_EQ(served.response.status, 200);
        EXPECT_EQ(served.body, test::readFile(siteFolder() / SitePages::placement(key, false).file));
    }

    // Deployed: the manifest holds each page's file by its path, and Pages finds each page at
    // its address as a browser sends it.
    Project named = project();
    named.pagesProjectName = "sakura-samovar";
    model->save(named);
    ASSERT_NO_FATAL_FAILURE(run([&] { model->runJob(DeployFlow(id).job()); }));
    const auto deployments = cloudflare.deployments();
    ASSERT_EQ(deployments.size(), 1u);
    const auto& deployment = deployments.back();
    for (const auto& key : expected) {
        SCOPED_TRACE(key);
        const std::string file = "/" + SitePages::placement(key, false).file;
        EXPECT_TRUE(deployment.manifest.contains(file));
        const std::string address = URLNormalizer::encodedPath(key);
        const auto answer = deployment.serve(address);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.file, file);
        // The host cannot send its own redirect to a path in another script: the site's rules
        // send the other forms of the address on, unless the address is too long for a rule's
        // line, when the host fails on them.
        if (key == "/" || address == key) continue;
        const bool fits = 2 * address.size() + 10 <= 1000;
        const PagesAssetServer::Answer expectedAnswer = fits ? PagesAssetServer::Answer{301, "", address}
                                                             : PagesAssetServer::Answer{500, "", ""};
        for (const auto& form : {address + "/", address + ".html"}) EXPECT_EQ(deployment.serve(form), expectedAnswer) << form;
    }
    const auto moved = deployment.serve("/%D0%9A%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3");
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.location, URLNormalizer::encodedPath("/каталог"));
}

}  // namespace
}  // namespace mossferry
