// Whole migrations of the fixture sites through the application model, step by step as the
// command line drives them: create, crawl in real Chromium, estimate, rebuild, preview,
// deploy, revise, deploy again and export. Every service is a loopback fake; Claude's answers
// are made from what each request carries, so that the page content, its links and its
// asset addresses travel through the whole road of a page.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "app/model/AppModel.h"
#include "app/flows/CrawlFlow.h"
#include "app/flows/DeployFlow.h"
#include "app/flows/EstimateFlow.h"
#include "app/flows/ExportFlow.h"
#include "app/flows/RebuildFlow.h"
#include "app/flows/ReviseFlow.h"
#include "core/capture/AssetResolver.h"
#include "core/common/Text.h"
#include "core/deploy/PagesDeployer.h"
#include "core/net/URLNormalizer.h"
#include "core/project/Keychain.h"
#include "core/site/HostPath.h"
#include "core/site/HostRouting.h"
#include "core/site/PageReferences.h"
#include "core/site/PreviewResponder.h"
#include "core/site/SitePages.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FakeCloudflareAPI.h"
#include "fakes/FixtureSite.h"
#include "fakes/RecordingSleeper.h"
#include "fakes/WranglerPagesDev.h"
#include "platform/ChromiumWebView.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;
using Kind = FixtureSite::Kind;
using Route = FakeCloudflareAPI::Route;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// ---------------------------------------------------------------------------------------------
// A Claude that rebuilds from the request: the reduced page, every page of the site as a
// link to its old address, and every asset of the page at its old address. The site
// assembler must turn all of those into addresses of the new site.

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

/// The last text block of the request's one user message.
std::string userText(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    if (!content || content->empty()) return "";
    const std::string* text = content->back()["text"].string();
    return text ? *text : "";
}

struct ListedPage {
    std::string path;
    std::string title;
    std::string oldAddress;
};

/// "- path  (title)  was address" lines of a page list.
std::vector<ListedPage> listedPages(const std::string& section) {
    std::vector<ListedPage> pages;
    for (const auto& line : lines(section)) {
        auto open = line.find("  ("), was = line.rfind(")  was ");
        if (!line.starts_with("- ") || open == std::string::npos || was == std::string::npos) continue;
        pages.push_back({line.substr(2, open - 2), line.substr(open + 3, was - open - 3), line.substr(was + 7)});
    }
    return pages;
}

/// The original addresses of "- original → local" lines.
std::vector<std::string> listedAssets(const std::string& section) {
    std::vector<std::string> assets;
    for (const auto& line : lines(section)) {
        auto arrow = line.find(" \u2192 ");
        if (line.starts_with("- ") && arrow != std::string::npos) assets.push_back(line.substr(2, arrow - 2));
    }
    return assets;
}

std::string reducedPage(const std::string& text) {
    auto open = text.find("<page_content");
    if (open == std::string::npos) return "";
    return between(text.substr(open), ">\n", "\n</page_content>");
}

std::string pageLinks(const std::vector<ListedPage>& pages) {
    std::string html = "<ul class=\"all-pages\">";
    for (const auto& page : pages) html += "<li><a href=\"" + page.oldAddress + "\">" + page.title + "</a></li>";
    return html + "</ul>";
}

std::string pictures(const std::vector<std::string>& assets) {
    std::string html = "<div class=\"media\">";
    for (const auto& asset : assets) html += "<img src=\"" + asset + "\" alt=\"\">";
    return html + "</div>";
}

std::string designAnswer(const std::string& text) {
    const auto pages = listedPages(between(text, "(use these paths in the nav):\n", "\n\nAsset map"));
    const auto assets = listedAssets(between(text, "Asset map (original \u2192 local):\n", "\n\n<page_content"));
    std::string contact;
    for (const auto& page : pages)
        if (page.path == "/contact") contact = page.oldAddress;
    return JSONValue::object({
                                 {"css", "body{margin:0}\n.hero{background-image:url(\"" +
                                             (assets.empty() ? std::string() : assets.front()) + "\")}"},
                                 {"headerHTML", "<header class=\"site\"><nav>" + pageLinks(pages) + "</nav></header>"},
                                 {"footerHTML", "<footer><a href=\"" + contact + "\">Write to us</a></footer>"},
                                 {"headHTML", ""},
                                 {"notes", "Made from the home page."},
                             })
        .encoded();
}

std::string pageAnswer(const std::string& path, const std::string& body) {
    return JSONValue::object({{"title", "Rebuilt " + path},
                              {"metaDescription", "The new " + path},
                              {"bodyHTML", body},
                              {"pageCSS", ".rebuilt{padding:1rem}"},
                              {"notes", ""}})
        .encoded();
}

std::string rebuiltPage(const std::string& text) {
    const std::string path = between(text, "Its new path is ", ". Above");
    const auto pages = listedPages(between(text, "All pages on the new site:\n", "\n\nAsset map"));
    const auto assets = listedAssets(between(text, "(original \u2192 local):\n", "\n\nForms on this page"));
    return pageAnswer(path, "<article class=\"rebuilt\">\n" + reducedPage(text) + "\n" + pageLinks(pages) +
                                pictures(assets) + "\n</article>");
}

/// The current body with the owner's instruction appended, so that only that page changes.
std::string revisedPage(const std::string& text) {
    const std::string path = between(text, "Revise the rebuilt page at ", ". Above");
    const std::string body = between(text, "<body_html>\n", "\n</body_html>");
    const std::string instruction = between(text, "Requested change from the site owner: ", "\n\nApply the change");
    return pageAnswer(path, body + "<p class=\"revision\">" + instruction + "</p>");
}

std::optional<Answer> answerFromRequest(const JSONValue& body) {
    const std::string text = userText(body);
    std::string json;
    if (text.starts_with("Site: "))
        json = designAnswer(text);
    else if (text.starts_with("Rebuild this page."))
        json = rebuiltPage(text);
    else if (text.starts_with("Revise the rebuilt page at "))
        json = revisedPage(text);
    else
        return std::nullopt;
    Answer answer = Answer::text(json);
    // Big deltas keep long pages quick; the odd chunk sizes still split lines and events.
    answer.graphemesPerDelta = 200;
    answer.chunkSizes = {7, 4096};
    return answer;
}

// ---------------------------------------------------------------------------------------------
// The keychain, holding a marker for every credential during one test.

std::string randomHex() {
    std::random_device random;
    std::string hex;
    for (int i = 0; i < 4; ++i) {
        char piece[9];
        std::snprintf(piece, sizeof piece, "%08x", random());
        hex += piece;
    }
    return hex;
}

/// Stores the markers, and puts back what the keychain held before when it goes away.
class StoredCredentials {
public:
    explicit StoredCredentials(std::map<Keychain::Key, std::string> markers) {
        for (Keychain::Key key : Keychain::allKeys) saved_[key] = Keychain::get(key);
        for (const auto& [key, value] : markers) storeWithRetries(value, key);
    }
    ~StoredCredentials() {
        for (const auto& [key, value] : saved_) {
            try {
                Keychain::set(value, key);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "could not restore " << Keychain::raw(key) << ": " << error.what();
            }
        }
    }
    StoredCredentials(const StoredCredentials&) = delete;
    StoredCredentials& operator=(const StoredCredentials&) = delete;

private:
    /// A keyring daemon started just before the test may still be setting up its login
    /// keyring; it refuses items until then.
    static void storeWithRetries(const std::string& value, Keychain::Key key) {
        for (int attempt = 1;; ++attempt) {
            try {
                Keychain::set(value, key);
                return;
            } catch (const KeychainError&) {
                if (attempt == 80) throw;
                std::this_thread::sleep_for(250ms);
            }
        }
    }

    std::map<Keychain::Key, std::optional<std::string>> saved_;
};

// ---------------------------------------------------------------------------------------------
// Site folders

/// Every regular file below `folder`: relative path ("about/index.html") to bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).generic_string()] = test::readFile(entry.path());
    return files;
}

bool isControlFile(const std::string& relative) { return !HostRouting::isDeployed(relative); }

/// What the service must end up with for a site folder: "/" + path to the Pages hash, as the
/// fake computes it on its own.
std::map<std::string, std::string> expectedManifest(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> manifest;
    for (const auto& [relative, bytes] : files) {
        if (isControlFile(relative)) continue;
        std::string extension = fs::path(relative).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        manifest["/" + relative] = FakeCloudflareAPI::hashOf(FakeCloudflareAPI::encodedBase64(bytes), extension);
    }
    return manifest;
}

/// The values of the address attributes that the link rewriter handles, one per candidate
/// for srcset.
std::vector<std::string> addressesIn(const std::string& html) {
    static const std::regex attribute(R"re(\b(href|src|srcset|poster|data-src)\s*=\s*"([^"]*)")re", std::regex::icase);
    std::vector<std::string> addresses;
    for (std::sregex_iterator it(html.begin(), html.end(), attribute), end; it != end; ++it) {
        const std::string value = (*it)[2];
        if (Text::lowercased((*it)[1].str()) != "srcset") {
            addresses.push_back(value);
            continue;
        }
        static const std::regex candidate(R"re(\s*([^\s,]+)[^,]*)re");
        for (std::sregex_iterator c(value.begin(), value.end(), candidate), cend; c != cend; ++c) addresses.push_back((*c)[1]);
    }
    return addresses;
}

std::vector<std::string> imageSources(const std::string& html) {
    static const std::regex image(R"re(<img\b[^>]*?\bsrc="([^"]*)")re", std::regex::icase);
    std::vector<std::string> sources;
    for (std::sregex_iterator it(html.begin(), html.end(), image), end; it != end; ++it) sources.push_back((*it)[1]);
    return sources;
}

/// A downloaded asset's path, or one of the sizes made of a downloaded image.
bool isSitePicture(const std::string& path) { return test::isAssetPath(path) || AssetResolver::isContentPath(path); }

/// Whether `html` shows the downloaded image at `local`: itself, or a size made of it (named
/// after its readable name, "/assets/<hash>/sourdough-640w.avif").
bool showsImage(const std::string& html, const std::string& local) {
    if (html.find("src=\"" + local + "\"") != std::string::npos) return true;
    std::string name = fs::path(local).stem().string();
    static const std::regex hashed("^[0-9a-f]{10}-(.+)$");  // an address-named asset's prefix
    std::smatch match;
    if (std::regex_match(name, match, hashed)) name = match[1];
    name = name.substr(0, 30);  // sizes keep 30 characters of it
    return html.find("/" + name + "-") != std::string::npos;
}

/// The title a page keeps: the original's, else the one the fake Claude gave.
std::string keptTitle(const PageCapture& capture) {
    std::string out;
    for (char c : capture.title.empty() ? "Rebuilt " + capture.path : capture.title) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string pathOf(const std::string& address) {
    return address.substr(0, address.find_first_of("?#"));
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/// Files (at any depth) under `folder` that hold `marker` anywhere in their bytes.
std::vector<std::string> filesHolding(const fs::path& folder, const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& [relative, bytes] : filesIn(folder))
        if (bytes.find(marker) != std::string::npos) found.push_back(relative);
    return found;
}

std::map<Keychain::Key, std::string> markers() {
    const std::string hex = randomHex();
    return {{Keychain::Key::anthropicAPIKey, "sk-ant-marker-" + hex},
            {Keychain::Key::cloudflareAPIToken, "cf-token-marker-" + hex},
            {Keychain::Key::cloudflareAccountID, "acct0marker" + hex},
            {Keychain::Key::resendAPIKey, "re_marker_" + hex}};
}

/// Live processes whose command line holds `text`.
std::vector<int> processesMentioning(const std::string& text) {
    std::vector<int> found;
    for (const auto& process : test::processes()) {
        if (process.state == 'Z') continue;
        std::ifstream file("/proc/" + std::to_string(process.pid) + "/cmdline", std::ios::binary);
        const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (commandLine.find(text) != std::string::npos) found.push_back(process.pid);
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// The assembled site on the host's own server.

/// What the host answers, without following a redirect.
struct Served {
    int status = 0;
    std::string location;  // re-encoded as a site path, for the next request
    std::string body;
};

Served served(httplib::Client& client, const std::string& target) {
    const auto answer = client.Get(target);
    if (!answer) return {};
    // The client library hands the field over decoded.
    std::string location = answer->get_header_value("Location");
    const auto origin = location.find("://");
    if (origin != std::string::npos) location.erase(0, location.find('/', origin + 3));
    return {answer->status, location.empty() ? "" : URLNormalizer::encodedPath(location), answer->body};
}

/// The site path ("/about?x=1") a relative address of a page at `base` leads to; absent for
/// an address that leaves the site or asks for nothing.
std::optional<std::string> sitePathOf(const std::string& address, const URL& base) {
    if (address.empty() || address.starts_with('#') || address.starts_with("//") || address.find(':') != std::string::npos)
        return std::nullopt;
    const auto resolved = base.resolve(address);
    if (!resolved || resolved->host() != base.host()) return std::nullopt;
    return resolved->path() + (resolved->query() ? "?" + *resolved->query() : "");
}

/// Collects every Content-Security-Policy violation of the page, the blocked frames among
/// them; makes lazy frames and images load at once, and notes when each frame has loaded.
constexpr const char* violationWatcher = R"js(
window.violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
    violations.push(event.violatedDirective + " " + event.blockedURI);
});
document.addEventListener("DOMContentLoaded", () => {
    for (const element of document.querySelectorAll("[loading=lazy]")) element.loading = "eager";
    for (const frame of document.querySelectorAll("iframe"))
        frame.addEventListener("load", () => { frame.dataset.loaded = "yes"; }, {once: true});
});
)js";

/// Waits for the page's frames (each bounded, as a frame may never answer), then reports.
constexpr const char* collectViolations = R"js((async () => {
    await Promise.all([...document.querySelectorAll("iframe")].map((frame) => frame.dataset.loaded ? 1 :
        new Promise((done) => { frame.addEventListener("load", done, {once: true}); setTimeout(done, 5000); })));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return JSON.stringify(window.violations || null);
})())js";

/// `html` with the watcher loaded first thing in its head, where the site's policy allows it.
std::string watched(const std::string& html) {
    const auto head = html.find("<head>");
    if (head == std::string::npos) return html;
    return std::string(html).insert(head + 6, "<script src=\"/violation-watcher.js\"></script>");
}

// ---------------------------------------------------------------------------------------------

class EndToEndTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RunLoop loop;
    std::optional<FixtureSite> site;
    std::unique_ptr<FakeAnthropicAPI> claude;
    std::unique_ptr<FakeCloudflareAPI> cloudflare;
    std::unique_ptr<AppModel> model;
    UUID id;
    /// TMPDIR as it was before `open` pointed it into `dir`, so that the browser's profile
    /// folder (and so every process started for it) can be told apart from other tests'.
    bool temporaryFolderMoved = false;
    std::optional<std::string> savedTemporaryFolder;

    void TearDown() override {
        if (HasFailure() && model)
            for (const auto& line : model->log()) std::cerr << "  log: " << line << "\n";
        model.reset();
        EXPECT_THAT(test::browserChildren(), IsEmpty()) << "a browser process was left running";
        // Helpers that left the browser's family still name its profile, which lives in our
        // temporary folder; they may take a moment to notice that the browser has gone.
        if (temporaryFolderMoved) {
            const std::string profiles = (dir.path() / "tmp" / "mossferry-chromium-").string();
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!processesMentioning(profiles).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            EXPECT_THAT(processesMentioning(profiles), IsEmpty()) << "a browser helper was left running";
            if (savedTemporaryFolder)
                setenv("TMPDIR", savedTemporaryFolder->c_str(), 1);
            else
                unsetenv("TMPDIR");
        }
    }

    fs::path projectsFolder() const { return dir.path() / "Projects"; }
    fs::path siteFolder() const { return model->store().siteDirectory(id); }
    Project project() const { return *model->project(id); }

    /// The model as the command line makes it, with every service on loopback. Without
    /// `readCredential` the flows read the system keychain.
    void open(Kind kind, std::function<std::optional<std::string>(Keychain::Key)> readCredential = {}) {
        const char* temporary = std::getenv("TMPDIR");
        if (temporary) savedTemporaryFolder = temporary;
        temporaryFolderMoved = true;
        fs::create_directories(dir.path() / "tmp");
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        site.emplace(kind);
        claude->respondWith(answerFromRequest);
        AppModel::Options options;
        options.openStore = [root = projectsFolder()] { return ProjectStore(root); };
        options.fallbackRoot = dir.path() / "Fallback";
        URLSessionTransport::Options transport;
        transport.resolve = site->transportResolve();
        options.transport = std::make_shared<URLSessionTransport>(transport);
        options.browser.hostResolverRules = site->hostResolverRules();
        options.rendererTiming = {
            .loadTimeout = 20000ms, .settle = 200ms, .relayout = 100ms, .snapshotLimit = 120000ms};
        if (readCredential) options.readCredential = std::move(readCredential);
        options.anthropicBaseURL = claude->baseURL();
        options.retrySleeper = std::make_shared<RecordingSleeper>();
        options.cloudflareAPIBase = cloudflare->apiBase();
        model = std::make_unique<AppModel>(loop, std::move(options));
        model->createProject(*URLNormalizer::normalize(site->siteURL()), 50);
        id = *model->selectedID();
    }

    /// Runs one job started by `start` to its end; it must end without an error.
    void run(const std::function<void()>& start, std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const auto logged = model->log().size();
        start();
        ASSERT_TRUE(model->isJobRunning()) << "no job started";
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() > deadline; });
        ASSERT_FALSE(model->isJobRunning()) << "the job did not finish";
        ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
        for (auto i = logged; i < model->log().size(); ++i)
            ASSERT_EQ(model->log()[i].find("] Error: "), std::string::npos) << model->log()[i];
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& line : model->log()) {
            auto end = line.find("] ");
            result.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return result;
    }

    /// Create, crawl, estimate and rebuild: the stages up to the assembled site.
    void walkToAssembledSite() {
        ASSERT_NO_FATAL_FAILURE(run([&] { model->runJob(CrawlFlow(id).job()); }, 240s));
        ASSERT_EQ(model->stage(id), Stage::crawl);
        const Project crawled = project();
        ASSERT_FALSE(crawled.captures.empty());
        EXPECT_THAT(crawled.failedAssets, IsEmpty());

        ASSERT_NO_FATAL_FAILURE(run([&] { model->runJob(EstimateFlow(id, false).job()); }));
        ASSERT_TRUE(model->estimates().contains(id));
        const EstimateInfo& estimate = model->estimates().at(id);
        EXPECT_TRUE(estimate.plan.needsDesign);
        std::set<std::string> planned(estimate.plan.toBuild.begin(), estimate.plan.toBuild.end());
        std::set<std::string> captured;
        for (const auto& page : crawled.captures) captured.insert(page.path);
        EXPECT_EQ(planned, captured);
        EXPECT_GT(estimate.cost.high, 0.0);

        ASSERT_NO_FATAL_FAILURE(run([&] { RebuildFlow::start(*model, id); }));
        EXPECT_EQ(model->stage(id), Stage::rebuild);
        EXPECT_FALSE(model->estimates().contains(id));
        const Project rebuilt = project();
        ASSERT_TRUE(rebuilt.design);
        EXPECT_EQ(rebuilt.builtPages.size(), rebuilt.captures.size());
        for (const auto& [key, status] : model->buildStatus().at(id))
            EXPECT_EQ(status, BuildStatus::done()) << key;
    }

    /// The folder a user would publish: a page file per capture whose links and images all
    /// lead to files of the new site, the header on every page, and the host's control files.
    void expectAssembledSite() {
        const Project p = project();
        const auto files = filesIn(siteFolder());
        // Both fixture sites have a contact form, so the worker and its routes belong too.
        EXPECT_TRUE(p.flags().contains(FeatureFlag::form));
        for (const char* name : {"index.html", "404.html", "site.css", "site.js", "_worker.js", "_routes.json"})
            EXPECT_TRUE(files.contains(name)) << name;
        std::set<std::string> pagePaths;
        for (const auto& capture : p.captures) pagePaths.insert(capture.path);

        // The design's background image became a downloaded file.
        static const std::regex cssURL(R"re(url\("([^"]*)"\))re");
        std::smatch background;
        const std::string css = files.at("site.css");
        ASSERT_TRUE(std::regex_search(css, background, cssURL)) << css;
        EXPECT_TRUE(isSitePicture(background[1].str())) << background[1];
        EXPECT_TRUE(files.contains(background[1].str().substr(1))) << background[1];

        const std::string sourceOrigin = "//" + site->siteHost();
        const SitePages pages = sitePages(p);
        for (const auto& capture : p.captures) {
            const std::string& path = capture.path;
            SCOPED_TRACE(path);
            const std::string file = pages.file(path);
            ASSERT_TRUE(files.contains(file)) << file;
            const std::string& html = files.at(file);
            // The original's title stays: search engines and bookmarks know the page by it.
            EXPECT_NE(html.find("<title>" + keptTitle(capture) + "</title>"), std::string::npos);
            // The header made from the home page leads to every page, on every page.
            const std::string header = between(html, "<header class=\"site\">", "</header>");
            for (const auto& other : pagePaths) EXPECT_NE(header.find("href=\"" + other + "\""), std::string::npos) << other;
            EXPECT_NE(html.find("<footer><a href=\"/contact\">"), std::string::npos);

            std::set<std::string> linkedPages;
            for (const auto& address : addressesIn(html)) {
                // Nothing still leads to the old site or fetches from the builder's CDN (both
                // served with their port; the canonical address is the new site's, on the
                // source's own host over https).
                EXPECT_EQ(address.find(sourceOrigin + ":"), std::string::npos) << address;
                for (const auto& host : site->hosts()) EXPECT_EQ(address.find("//" + host + ":"), std::string::npos) << address;
                if (!address.starts_with("/") || address.starts_with("//")) continue;
                const std::string target = withoutTrailingSlash(pathOf(address));
                if (pagePaths.contains(target)) {
                    linkedPages.insert(target);
                    EXPECT_EQ(PreviewResponder::forTarget(address, siteFolder()).status, 200) << address;
                } else if (target.starts_with("/assets/")) {
                    EXPECT_TRUE(files.contains(target.substr(1))) << address;
                } else if (PreviewResponder::forTarget(address, siteFolder()).status != 200) {
                    // A dead end is only allowed where the old site led away (a page that
                    // redirected off the site, so there was nothing to capture).
                    EXPECT_TRUE(linkedFromSource(p, target)) << address;
                }
            }
            EXPECT_EQ(linkedPages, pagePaths);
            const auto images = imageSources(html);
            EXPECT_FALSE(images.empty());
            for (const auto& source : images) {
                EXPECT_TRUE(isSitePicture(source)) << source;
                EXPECT_TRUE(files.contains(source.substr(1))) << source;
            }
        }
        // Each image of a page is on its new page, at its local address.
        for (const auto& capture : p.captures) {
            const std::string& html = files.at(pages.file(capture.path));
            for (const URL& asset : capture.assetURLs) {
                auto local = p.assetMap.find(asset.absoluteString());
                ASSERT_NE(local, p.assetMap.end()) << asset.absoluteString();
                EXPECT_TRUE(showsImage(html, local->second)) << capture.path << " " << local->second;
            }
        }
        expectSitemap(p, files);
    }

    static SitePages sitePages(const Project& p) {
        std::vector<std::string> paths;
        for (const auto& [path, page] : p.builtPages) paths.push_back(path);
        return SitePages(paths, p.captures);
    }

    /// The site folder served by the host's own server: every address a page links to or
    /// loads answers at once, but for links to pages that were not migrated; so does every
    /// sitemap entry; every old address of a page, with or without its final "/" and in its
    /// ".html" form, reaches the page within one redirect. Then each page, loaded in Chromium
    /// with the site's headers, breaks no rule of its own Content-Security-Policy.
    void expectHostServes() {
        const Project p = project();
        const SitePages pages = sitePages(p);
        const auto files = filesIn(siteFolder());
        std::set<std::string> captured;
        for (const auto& capture : p.captures) captured.insert(capture.path);
        WranglerPagesDev host(siteFolder());
        httplib::Client client("127.0.0.1", host.port());
        client.set_read_timeout(60, 0);

        std::size_t requested = 0, redirected = 0, missing = 0;
        for (const auto& [path, placement] : pages.all()) {
            const URL base = test::url("http://site.test" + placement.address);
            for (const auto& reference : PageReferences::ofHTML(files.at(placement.file)).references) {
                const auto target = sitePathOf(reference.address, base);
                if (!target || reference.kind == PageReferences::Kind::form || target->starts_with("/api/")) continue;
                SCOPED_TRACE(path + " \u2192 " + reference.address);
                const Served answer = served(client, *target);
                ++requested;
                if (answer.status >= 300 && answer.status < 400) ++redirected;
                const std::string decoded = HostPath::decoded(HostPath::normalised(*target)).value_or(*target);
                // A link to a page that was not migrated may lead nowhere; nothing else may.
                if (reference.kind == PageReferences::Kind::link && !captured.contains(URLNormalizer::sanitizedPath(decoded)) &&
                    answer.status == 404 && linkedFromSource(p, URLNormalizer::sanitizedPath(decoded))) continue;
                if (answer.status == 404) ++missing;
                EXPECT_EQ(answer.status, 200) << answer.location;
            }
        }
        EXPECT_GT(requested, pages.all().size());
        EXPECT_EQ(redirected, 0u);
        EXPECT_EQ(missing, 0u);

        // The sitemap lists only addresses that answer at once.
        static const std::regex location("<loc>https://[^/<]+(/[^<]*)</loc>");
        const std::string& sitemap = files.at("sitemap.xml");
        std::size_t entries = 0;
        for (std::sregex_iterator it(sitemap.begin(), sitemap.end(), location), end; it != end; ++it, ++entries)
            EXPECT_EQ(served(client, (*it)[1]).status, 200) << (*it)[1];
        EXPECT_EQ(entries, pages.all().size());

        // Old addresses, in each form a link out on the web may have.
        for (const auto& capture : p.captures) {
            const std::string& page = files.at(pages.file(capture.path));
            std::vector<std::string> forms = {capture.path + "/", capture.path + ".html"};
            if (capture.path == "/") forms = {"/index.html"};
            const std::string old = capture.originalPath;
            if (old != "/") {
                forms.push_back(old);
                if (!old.ends_with(".html")) forms.insert(forms.end(), {old + "/", old + ".html"});
            }
            for (const auto& form : forms) {
                SCOPED_TRACE(capture.path + " as " + form);
                Served answer = served(client, URLNormalizer::encodedPath(form));
                if (answer.status == 301 || answer.status == 308) {
                    EXPECT_EQ(answer.location, pages.publicAddress(capture.path));
                    answer = served(client, answer.location);
                }
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.body, page);
            }
        }
        expectNoPolicyViolation(pages, files);
    }

    /// Each page, served with the site's own headers by the host's server, in Chromium: no
    /// Content-Security-Policy violation, no blocked frame. A page made to break the policy
    /// shows that a violation would be seen.
    void expectNoPolicyViolation(const SitePages& pages, const std::map<std::string, std::string>& files) {
        test::TempDir copy;
        for (const auto& [relative, bytes] : files)
            test::writeFile(copy.path() / relative, relative.ends_with(".html") ? watched(bytes) : bytes);
        test::writeFile(copy.path() / "violation-watcher.js", violationWatcher);
        test::writeFile(copy.path() / "policy-breaker.html",
                        watched("<!doctype html><html><head></head><body><iframe src=\"https://frames.invalid/\">"
                                "</iframe></body></html>"));
        WranglerPagesDev host(copy.path());
        WebViewOptions options;
        options.hostResolverRules = "MAP site.test 127.0.0.1:" + std::to_string(host.port()) + ", MAP * ^NOTFOUND";
        options.height = 4000;  // lazy content in view too
        ChromiumWebView view(options, {});
        const auto violations = [&](const std::string& address) {
            const auto loaded = view.load(test::url("http://site.test" + address), 60s, {});
            EXPECT_EQ(loaded.status, 200) << address;
            return view.evaluateToString(collectViolations, 60s, {}).value_or("(none)");
        };
        for (const auto& [path, placement] : pages.all()) EXPECT_EQ(violations(placement.address), "[]") << path;
        EXPECT_THAT(violations("/policy-breaker"), ::testing::HasSubstr("frame-src https://frames.invalid"));
    }

    /// Whether a captured page of the old site links to the page address `path`.
    static bool linkedFromSource(const Project& p, const std::string& path) {
        for (const auto& capture : p.captures)
            for (const URL& link : capture.links)
                if (URLNormalizer::sanitizedPath(URLNormalizer::pagePath(link)) == path) return true;
        return false;
    }

    /// The sitemap and robots file name the new public address: the source host, over https.
    void expectSitemap(const Project& p, const std::map<std::string, std::string>& files) {
        const std::string base = "https://" + site->siteHost();
        ASSERT_TRUE(files.contains("sitemap.xml") && files.contains("robots.txt"));
        EXPECT_EQ(files.at("robots.txt"), "User-agent: *\nAllow: /\nSitemap: " + base + "/sitemap.xml\n");
        const std::string& sitemap = files.at("sitemap.xml");
        std::size_t count = 0;
        for (auto at = sitemap.find("<url>"); at != std::string::npos; at = sitemap.find("<url>", at + 1)) ++count;
        EXPECT_EQ(count, p.captures.size());
        for (const auto& capture : p.captures) {
            const std::string location = base + (capture.path == "/" ? "/" : capture.path);
            EXPECT_NE(sitemap.find("<loc>" + location + "</loc>"), std::string::npos) << location;
        }
    }

    void expectPreview() {
        const fs::path root = siteFolder();
        struct Case {
            std::string target;
            int status;
            std::string file;
            std::string type;
        };
        const Project p = project();
        // An image among the downloads (the site's documents are downloads too).
        const auto anImage = std::find_if(p.assetMap.begin(), p.assetMap.end(), [](const auto& entry) {
            return entry.second.ends_with(".jpg") || entry.second.ends_with(".png");
        });
        ASSERT_NE(anImage, p.assetMap.end());
        const std::string image = anImage->second;
        const std::vector<Case> cases{
            {"/", 200, "index.html", "text/html"},
            {"/about", 200, "about.html", "text/html"},
            {"/about?utm_source=preview#team", 200, "about.html", "text/html"},
            {"/site.css", 200, "site.css", "text/css"},
            {image, 200, image.substr(1), "image/"},
            {"/no-such-page/", 404, "404.html", "text/html"},
            {"/..%2Fproject.json", 404, "404.html", "text/html"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target);
            const PreviewResponse response = PreviewResponder::forTarget(c.target, root);
            EXPECT_EQ(response.status, c.status);
            EXPECT_THAT(response.contentType, StartsWith(c.type));
            ASSERT_TRUE(response.file);
            EXPECT_EQ(fs::weakly_canonical(*response.file), fs::weakly_canonical(root / c.file));
        }
        EXPECT_EQ(PreviewResponder::forTarget("/about/?utm_source=preview", root).location, "/about?utm_source=preview");
        const auto about = PreviewResponder::forTarget("/about", root);
        const auto aboutCapture = std::find_if(p.captures.begin(), p.captures.end(),
                                               [](const PageCapture& c) { return c.path == "/about"; });
        ASSERT_NE(aboutCapture, p.captures.end());
        EXPECT_NE(test::readFile(*about.file).find("<title>" + keptTitle(*aboutCapture) + "</title>"), std::string::npos);
    }

    /// Deploys and checks that the service's latest deployment is exactly the site folder,
    /// that every file's content is on the service, and what was sent this time.
    /// Returns the hashes uploaded by this deploy.
    std::set<std::string> deploy(std::size_t expectedDeployments) {
        const auto batchesBefore = cloudflare->uploadBatches().size();
        EXPECT_NO_FATAL_FAILURE(run([&] { model->runJob(DeployFlow(id).job()); }));
        const auto files = filesIn(siteFolder());
        const auto manifest = expectedManifest(files);
        const auto deployments = cloudflare->deployments();
        EXPECT_EQ(deployments.size(), expectedDeployments);
        if (deployments.empty()) return {};
        const auto& latest = deployments.back();
        EXPECT_EQ(latest.project, project().pagesProjectName);
        EXPECT_EQ(latest.manifest, manifest);
        EXPECT_TRUE(latest.files.contains("_routes.json"));
        EXPECT_FALSE(latest.workerParts.empty());
        const auto stored = cloudflare->assets();
        for (const auto& [file, hash] : manifest) EXPECT_TRUE(stored.contains(hash)) << file;

        std::set<std::string> uploaded;
        const auto batches = cloudflare->uploadBatches();
        for (auto i = batchesBefore; i < batches.size(); ++i) uploaded.insert(batches[i].begin(), batches[i].end());
        const Project p = project();
        EXPECT_TRUE(p.productionURL);
        EXPECT_EQ(p.lastDeploymentURL, URL::parse(latest.url));
        // Files are counted, not bodies: "/favicon.ico" and the icon it was copied from share one.
        std::size_t uploadedFiles = 0;
        for (const auto& [file, hash] : manifest) uploadedFiles += uploaded.contains(hash) ? 1 : 0;
        EXPECT_EQ(messages().back(), "Deployed: uploaded " + std::to_string(uploadedFiles) + " of " +
                                         std::to_string(manifest.size()) + " files \u2192 " +
                                         (p.productionURL ? p.productionURL->absoluteString() : ""));
        return uploaded;
    }

    /// Each credential shows up only where it belongs: the Anthropic key in the "x-api-key"
    /// header, the API token in "Authorization" of the account routes, the account ID in
    /// those routes' paths, the Resend key in the project settings that store it as a secret.
    /// Never in a file, a log line, or anything the source site received.
    void expectNoLeak(const std::map<Keychain::Key, std::string>& secrets) {
        using Key = Keychain::Key;
        ASSERT_FALSE(claude->requests().empty());
        ASSERT_FALSE(cloudflare->requests().empty());
        for (const auto& [key, marker] : secrets) {
            SCOPED_TRACE(Keychain::raw(key));
            EXPECT_THAT(filesHolding(projectsFolder(), marker), IsEmpty());
            EXPECT_THAT(filesHolding(dir.path() / "Exports", marker), IsEmpty());
            for (const auto& line : model->log()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
            for (const auto& request : claude->requests()) {
                EXPECT_EQ(request.rawBody.find(marker), std::string::npos) << request.path;
                for (const auto& [name, value] : request.headers) {
                    if (key == Key::anthropicAPIKey && name == "x-api-key") {
                        EXPECT_EQ(value, marker);
                    } else {
                        EXPECT_EQ(value.find(marker), std::string::npos) << request.path << " " << name;
                    }
                }
            }
            for (const auto& request : cloudflare->requests()) {
                const bool accountRoute = request.path.starts_with(std::string(FakeCloudflareAPI::pathPrefix) + "/accounts/");
                if (key == Key::cloudflareAPIToken && accountRoute) {
                    EXPECT_EQ(request.authorization, "Bearer " + marker) << request.path;
                } else {
                    EXPECT_EQ(request.authorization.find(marker), std::string::npos) << request.path;
                }
                std::string path = request.path;
                if (key == Key::cloudflareAccountID && accountRoute) {
                    const std::string segment = "/accounts/" + marker + "/";
                    if (auto at = path.find(segment); at != std::string::npos) path.erase(at, segment.size());
                }
                EXPECT_EQ(path.find(marker), std::string::npos) << request.path;
                EXPECT_EQ(request.contentType.find(marker), std::string::npos) << request.path;
                if (!(key == Key::resendAPIKey && request.route == Route::updateProject)) {
                    EXPECT_EQ(request.body.find(marker), std::string::npos) << request.path;
                }
            }
            for (const auto& request : site->requests())
                EXPECT_EQ((request.host + request.path + request.query + request.userAgent).find(marker), std::string::npos)
                    << request.path;
        }
    }
};

TEST_F(EndToEndTest, SquarespaceSiteGoesFromItsAddressToPagesWithoutLeakingACredential) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "No D-Bus session, so no Secret Service for the credentials: run inside "
                        "dbus-run-session with an unlocked gnome-keyring, as scripts/test.sh does.";
    const auto secrets = markers();
    std::optional<StoredCredentials> keychain;
    try {
        keychain.emplace(secrets);
    } catch (const KeychainError& error) {
        GTEST_SKIP() << "The Secret Service refused to store a credential (" << error.what()
                     << "): start an unlocked gnome-keyring in the D-Bus session, as scripts/test.sh does.";
    }
    for (const auto& [key, value] : secrets)
        ASSERT_EQ(Keychain::get(key), value) << "the keychain did not keep " << Keychain::raw(key);
    claude = std::make_unique<FakeAnthropicAPI>(secrets.at(Keychain::Key::anthropicAPIKey));
    cloudflare = std::make_unique<FakeCloudflareAPI>(secrets.at(Keychain::Key::cloudflareAccountID),
                                                     secrets.at(Keychain::Key::cloudflareAPIToken));
    open(Kind::squarespace);
    ASSERT_NO_FATAL_FAILURE(walkToAssembledSite());
    ASSERT_NO_FATAL_FAILURE(expectAssembledSite());
    // A store section without pages of its own is sent home; no rule hides a page of the site.
    const auto files = filesIn(siteFolder());
    ASSERT_TRUE(files.contains("_redirects"));
    EXPECT_THAT(lines(files.at("_redirects")), Contains("/cart / 302"));
    for (const auto& line : lines(files.at("_redirects"))) {
        if (line.empty()) continue;
        const std::string from = line.substr(0, line.find(' '));
        for (const auto& file : SitePages::possibleFiles(from)) EXPECT_FALSE(files.contains(file)) << line;
    }
    // The café menu lived at a mixed-case, accented address: the old one, escaped, moves for
    // good to the clean path, and the rebuilt pages link only to the clean one.
    EXPECT_THAT(lines(files.at("_redirects")), Contains("/Caf%C3%A9-Menu /cafe-menu 301"));
    static const std::regex menuLink("<a\\b[^>]*?\\bhref=\"([^\"]*)\"[^>]*>See the caf\u00e9 menu</a>");
    std::smatch menu;
    const std::string& home = files.at("index.html");
    ASSERT_TRUE(std::regex_search(home, menu, menuLink));
    EXPECT_EQ(menu[1], "/cafe-menu");
    for (const auto& [name, text] : files) {
        if (name == "_redirects") continue;
        EXPECT_EQ(text.find("Caf%C3%A9-Menu"), std::string::npos) << name;
        EXPECT_EQ(text.find("Caf\u00e9-Menu"), std::string::npos) << name;
    }
    expectPreview();
    ASSERT_NO_FATAL_FAILURE(expectHostServes());

    // Publish with a contact address, so the Resend key goes to the project's secrets.
    Project withContact = project();
    withContact.contactTo = "owner@harbour-bakery.test";
    model->save(withContact);
    const auto first = deploy(1);
    std::set<std::string> everyHash;
    const auto deployments = cloudflare->deployments();
    ASSERT_FALSE(deployments.empty());
    for (const auto& [file, hash] : deployments.back().manifest) everyHash.insert(hash);
    EXPECT_EQ(first, everyHash);  // the service held nothing, so everything went up
    const auto production = cloudflare->project(project().pagesProjectName);
    ASSERT_TRUE(production);
    const auto& variables = production->envVars.at("production");
    ASSERT_TRUE(variables.contains("RESEND_API_KEY"));
    EXPECT_EQ(variables.at("RESEND_API_KEY"),
              (FakeCloudflareAPI::Variable{"secret_text", secrets.at(Keychain::Key::resendAPIKey)}));
    EXPECT_EQ(variables.at("CONTACT_TO"), (FakeCloudflareAPI::Variable{"plain_text", "owner@harbour-bakery.test"}));

    // Again, unchanged: nothing to send, yet a new deployment.
    EXPECT_THAT(deploy(2), IsEmpty());

    // One page revised: exactly its file changes, and exactly that file goes up.
    const auto before = filesIn(siteFolder());
    ASSERT_NO_FATAL_FAILURE(run([&] { model->runJob(ReviseFlow(id, "/about", "Add our opening hours.").job()); }));
    EXPECT_EQ(model->previewReload(), 1);
    const auto after = filesIn(siteFolder());
    std::set<std::string> changed;
    for (const auto& [file, bytes] : after)
        if (!before.contains(file) || before.at(file) != bytes) changed.insert(file);
    for (const auto& [file, bytes] : before)
        if (!after.contains(file)) changed.insert(file);
    EXPECT_EQ(changed, std::set<std::string>{"about.html"});
    EXPECT_NE(after.at("about.html").find("<p class=\"revision\">Add our opening hours.</p>"), std::string::npos);
    std::set<std::string> changedHashes;
    for (const auto& file : changed) changedHashes.insert(expectedManifest(after).at("/" + file));
    EXPECT_EQ(deploy(3), changedHashes);

    // The export is the site folder, byte for byte, in a new folder named after the project.
    const fs::path exports = dir.path() / "Exports";
    fs::create_directories(exports);
    const auto copy = ExportFlow(id, exports).run(*model);
    ASSERT_TRUE(copy) << model->errorMessage().value_or("");
    EXPECT_EQ(*copy, exports / (project().pagesProjectName + "-site"));
    EXPECT_EQ(filesIn(*copy), filesIn(siteFolder()));

    expectNoLeak(secrets);
}

TEST_F(EndToEndTest, WixSiteBecomesAStaticSiteFolder) {
    claude = std::make_unique<FakeAnthropicAPI>();
    cloudflare = std::make_unique<FakeCloudflareAPI>();
    open(Kind::wix, [key = claude->apiKey()](Keychain::Key wanted) -> std::optional<std::string> {
        if (wanted == Keychain::Key::anthropicAPIKey) return key;
        return std::nullopt;
    });
    ASSERT_NO_FATAL_FAILURE(walkToAssembledSite());
    EXPECT_EQ(project().platform, SitePlatform::wix);
    ASSERT_NO_FATAL_FAILURE(expectAssembledSite());
    // Every Wix section the redirects know has a page of its own here, so there is no rule.
    EXPECT_FALSE(fs::exists(siteFolder() / "_redirects"));
    expectPreview();
    ASSERT_NO_FATAL_FAILURE(expectHostServes());
}

}  // namespace
}  // namespace mossferry
