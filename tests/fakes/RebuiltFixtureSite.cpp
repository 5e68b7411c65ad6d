/*
 * Runs a local fixture site through the application's crawl, estimate and rebuild jobs inside the
 * constructor, then serves the folder they wrote from a second local server. The model calls go to
 * a fake API whose answers `passThrough` computes from the prompt text: a design whose navigation
 * is cut from the page list, or a page whose body is the content sent in. Each job hands its
 * result on through the model under the project's id, so their order matters. Server threads and
 * the test share only the request list, which `mutex_` guards. `loadImages` is separate and
 * measures one page of either site in a browser.
 */
#include "fakes/RebuiltFixtureSite.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "app/flows/CrawlFlow.h"
#include "app/flows/EstimateFlow.h"
#include "app/flows/RebuildFlow.h"
#include "core/common/JSONValue.h"
#include "core/net/HTTPTransport.h"
#include "core/net/URLNormalizer.h"
#include "core/project/ProjectStore.h"
#include "core/site/PreviewResponder.h"
#include "fakes/RecordingSleeper.h"
#include "platform/WebView.h"

namespace mossferry {

namespace {

using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;

// Takes the first `open` and the first `close` after it: between("a[b]c", "[", "]") starts at 2,
// ends at 3 and gives "b". A missing marker also gives "", so callers can't tell it from an empty
// stretch.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return "";
    start += open.size();
    const auto end = text.find(close, start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

// Reads the last content block of the first message, where the prompts matched in `passThrough`
// are looked for. A missing or empty list, or a block without text, gives "", which matches no
// prompt.
std::string userText(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    if (!content || content->empty()) return "";
    const std::string* text = content->back()["text"].string();
    return text ? *text : "";
}

/// "<li><a href=old address>title</a></li>" for every "- path  (title)  was address" line.
std::string navigation(const std::string& pageList) {
    // Lines of another shape are skipped, so an empty list gives "<ul></ul>".
    std::string items;
    std::istringstream lines(pageList);
    for (std::string line; std::getline(lines, line);) {
        // The address is looked for from the right, so a title that itself holds ")  was " stays
        // whole.
        const auto open = line.find("  ("), was = line.rfind(")  was ");
        if (!line.starts_with("- ") || open == std::string::npos || was == std::string::npos) continue;
        // The markers are 3 and 7 characters long. In "- /a  (Home)  was /b", `open` is 4 and
        // `was` is 11, so the title is the 4 characters from 7 and the address starts at 18.
        items += "<li><a href=\"" + line.substr(was + 7) + "\">" + line.substr(open + 3, was - open - 3) + "</a></li>";
    }
    return "<ul>" + items + "</ul>";
}

// The two markers are the prompt's own wording. If either changes there, `between` returns "" and
// the site is built with an empty navigation instead of failing here.
std::string designAnswer(const std::string& text) {
    const std::string pages = between(text, "(use these paths in the nav):\n", "\n\nAsset map");
    return JSONValue::object({
                                 {"css", "*{box-sizing:border-box}body{margin:0;font:16px/1.5 sans-serif;color:#111;"
                                         "background:#fff}img{max-width:100%;height:auto;display:block}"
                                         "main{padding:1rem;max-width:1200px;margin:0 auto}a{color:#0645ad}"
                                         // The original's columns, as a design that matches it keeps them.
                                         "[data-layout=row]{display:flex;gap:1rem}[data-layout=row]>*{flex:1 1 0;min-width:0}"
                                         "[data-layout=grid]{display:grid;grid-template-columns:repeat(3,1fr);gap:1rem}"},
                                 {"headerHTML", "<header class=\"site\"><nav id=\"site-nav\" aria-label=\"Site\">" +
                                                    navigation(pages) + "</nav></header>"},
                                 {"footerHTML", "<footer class=\"site\"><p>Rebuilt with care.</p></footer>"},
                                 {"headHTML", ""},
                                 {"notes", "Plain."},
                             })
        .encoded();
}

/// Each image at most as wide as the original showed it (its captured `data-w`), as a design
/// made from the screenshots sizes it.
std::string sizedAsCaptured(std::string html) {
    // Keeps the attribute and adds a style after it: ` data-w="640"` gains `
    // style="max-width:min(100%,640px)"`. The percentage lets the image shrink in a narrower
    // column.
    static const std::regex width(R"re( data-w="(\d+)")re");
    return std::regex_replace(html, width, " data-w=\"$1\" style=\"max-width:min(100%,$1px)\"");
}

/// The reduced page as it came, as the page's whole body.
std::string pageAnswer(const std::string& text) {
    // The tag is searched for without its end because attributes may follow the name; the content
    // starts after the first ">" that ends a line. Without the tag the page gets an empty body.
    const auto open = text.find("<page_content");
    const std::string content =
        sizedAsCaptured(open == std::string::npos ? "" : between(text.substr(open), ">\n", "\n</page_content>"));
    return JSONValue::object({{"title", "Rebuilt page"},
                              {"metaDescription", "A rebuilt page."},
                              {"bodyHTML", content},
                              {"pageCSS", ""},
                              {"notes", ""}})
        .encoded();
}

// Chooses the answer by how the prompt begins. Any other text gives `nullopt`, so a new kind of
// request needs a branch of its own here.
std::optional<Answer> passThrough(const JSONValue& body) {
    const std::string text = userText(body);
    std::string json;
    if (text.starts_with("Site: "))
        json = designAnswer(text);
    else if (text.starts_with("Rebuild this page."))
        json = pageAnswer(text);
    else
        return std::nullopt;
    Answer answer = Answer::text(json);
    answer.graphemesPerDelta = 400;
    answer.chunkSizes = {8192};
    return answer;
}

// Only the Anthropic key has a value, and a made-up one; the others read as absent, so a run
// doesn't depend on the machine's keychain.
std::optional<std::string> credential(Keychain::Key key) {
    if (key == Keychain::Key::anthropicAPIKey) return std::string("test-key");
    return std::nullopt;
}

/// Scrolls through the page so lazy images load, waits for them, and reports what they cost.
constexpr std::string_view measureScript = R"js((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const step = Math.max(400, innerHeight * 0.8);
  for (let y = 0, i = 0; y < document.documentElement.scrollHeight && i < 60; y += step, ++i) {
    scrollTo(0, y);
    await pause(150);
  }
  scrollTo(0, 0);
  await pause(700);
  await Promise.all([...document.images].map((img) => img.complete ? 0 : new Promise((done) => {
    img.addEventListener("load", done); img.addEventListener("error", done); setTimeout(done, 5000);
  })));
  const shifts = await new Promise((resolve) => {
    const seen = [];
    const observer = new PerformanceObserver((list) => seen.push(...list.getEntries()));
    observer.observe({ type: "layout-shift", buffered: true });
    setTimeout(() => { observer.disconnect(); resolve(seen); }, 200);
  });
  const holdsImage = (n) => n && (n.nodeName === "IMG" || n.nodeName === "PICTURE" ||
                                   (n.querySelector && n.querySelector("img")));
  let all = 0, images = 0;
  for (const shift of shifts) {
    if (shift.hadRecentInput) continue;
    all += shift.value;
    if ((shift.sources || []).some((s) => holdsImage(s.node))) images += shift.value;
  }
  const resources = performance.getEntriesByType("resource")
      .filter((e) => /\.(jpe?g|png|webp|avif|gif)$/i.test(new URL(e.name).pathname));
  return JSON.stringify({ bytes: resources.reduce((sum, e) => sum + e.encodedBodySize, 0),
                          urls: resources.map((e) => e.name), all: all, images: images });
})())js";

}  // namespace

// Does the whole walk before it returns, so a constructed object has a finished site being served.
// A failing job throws from here.
RebuiltFixtureSite::RebuiltFixtureSite(FixtureSite::Kind kind, const std::filesystem::path& work)
    : original_(std::make_unique<FixtureSite>(kind)) {
    original_->servePhotographs();
    claude_.respondWith(passThrough);
    AppModel::Options options;
    // The path is built now and kept by value, since `work` is a reference that may be gone when
    // the model opens the store.
    options.openStore = [root = work / "Projects"] { return ProjectStore(root); };
    options.fallbackRoot = work / "Fallback";
    URLSessionTransport::Options transport;
    // The application's HTTP client and the browser look up hosts separately, so each is given the
    // fixture's mapping; with only one of them set, the other would look for the fixture's hosts
    // elsewhere.
    transport.resolve = original_->transportResolve();
    options.transport = std::make_shared<URLSessionTransport>(transport);
    options.browser.hostResolverRules = original_->hostResolverRules();
    options.rendererTiming = {.loadTimeout = 20000ms, .settle = 200ms, .relayout = 100ms, .snapshotLimit = 120000ms};
    options.readCredential = credential;
    options.anthropicBaseURL = claude_.baseURL();
    options.retrySleeper = std::make_shared<RecordingSleeper>();
    model_ = std::make_unique<AppModel>(loop_, std::move(options));
    // Both dereferences count on success: the fixture's address must normalize, and creating a
    // project must leave it selected, as the next line takes its id from the selection.
    model_->createProject(*URLNormalizer::normalize(original_->siteURL()), 50);
    id_ = *model_->selectedID();
    // Each `run` waits for its job to end before the next starts, because the rebuild works on
    // what the crawl stored.
    run([&] { model_->runJob(CrawlFlow(id_).job()); });
    run([&] { model_->runJob(EstimateFlow(id_, false).job()); });
    run([&] { RebuildFlow::start(*model_, id_); });
    // A job can end without an error message and still have written nothing, so the home page
    // itself is checked.
    if (!std::filesystem::exists(siteFolder() / "index.html"))
        throw std::runtime_error("RebuiltFixtureSite: the rebuild wrote no site");
    // A copy taken after the last job; later changes in the model don't show in `project()`.
    project_ = *model_->project(id_);
    // The folder is looked up once, on this thread, so request handlers need not touch the model.
    rebuilt_ = std::make_unique<LoopbackServer>([this, root = siteFolder()](httplib::Server& server) {
        LoopbackServer::prepareForBrowser(server);
        server.Get(".*", [this, root](const httplib::Request& request, httplib::Response& response) {
            {
                // The lock covers only the append, so reading a large file doesn't hold up other
                // requests or the test.
                std::lock_guard lock(mutex_);
                requests_.push_back(request.target);
            }
            // An answer without a file still sends its status and type, with an empty body.
            const PreviewResponse answer = PreviewResponder::forTarget(request.target, root);
            response.status = answer.status;
            std::string bytes;
            if (answer.file) {
                std::ifstream file(*answer.file, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
            }
            response.set_content(bytes, answer.contentType);
        });
    });
}

// The server goes first because its handlers use `mutex_` and `requests_`. The model follows while
// the run loop, the fake API and the original site it was set up with still exist.
RebuiltFixtureSite::~RebuiltFixtureSite() {
    rebuilt_.reset();
    model_.reset();
}

// The 300 s count from before `start`, for one job. An error left in the model throws here, so a
// later job doesn't begin with an earlier one's message.
void RebuiltFixtureSite::run(const std::function<void()>& start) {
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    start();
    loop_.runUntil([&] { return !model_->isJobRunning() || std::chrono::steady_clock::now() > deadline; });
    // The loop also stops at the deadline; asking again tells the two ends apart, and a job that
    // finished just then still counts.
    if (model_->isJobRunning()) throw std::runtime_error("RebuiltFixtureSite: a job did not finish");
    if (auto error = model_->errorMessage()) throw std::runtime_error("RebuiltFixtureSite: " + *error);
}

std::filesystem::path RebuiltFixtureSite::siteFolder() const { return model_->store().siteDirectory(id_); }

std::string RebuiltFixtureSite::originalAddress(const std::string& path) const {
    return original_->url(original_->siteHost(), path);
}

std::string RebuiltFixtureSite::rebuiltAddress(const std::string& path) const {
    return "http://" + std::string(rebuiltHost) + ":" + std::to_string(rebuilt_->port()) + path;
}

// The rule carries the port as well as the address, and both sites' rules are joined with a comma
// so that one browser can open either.
std::string RebuiltFixtureSite::hostResolverRules() const {
    const std::string rules = original_->hostResolverRules();
    return "MAP " + std::string(rebuiltHost) + " 127.0.0.1:" + std::to_string(rebuilt_->port()) + ", " + rules;
}

// Returns a copy made under the lock, so a caller can go through it while the server keeps
// appending.
std::vector<std::string> RebuiltFixtureSite::rebuiltRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Requests still under way from an earlier page can arrive after this and are listed again.
void RebuiltFixtureSite::clearRebuiltRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// `address` must parse, as the result is used unchecked. A failed load and a script without a
// result both throw, so zeros in the answer are not a page that failed to open.
PageImageLoad loadImages(WebView& view, const std::string& address) {
    const auto result = view.load(*URL::parse(address), 30s, {});
    if (result.outcome != NavigationResult::Outcome::finished)
        throw std::runtime_error("loadImages: " + address + " did not load: " + result.error);
    // The script's own waits come to about 15 s at most: 60 scroll steps of 150 ms, 700 ms, 5 s
    // for unfinished images and 200 ms for the shifts. The 60 s leave room for a slow page.
    const auto text = view.evaluateToString(measureScript, 60s, {});
    if (!text) throw std::runtime_error("loadImages: no figures for " + address);
    const JSONValue figures = JSONValue::parse(*text);
    PageImageLoad load;
    // Images are told by the extension of the path, ignoring the query, so "/a.jpg?w=600" counts.
    load.imageBytes = figures["bytes"].integer().value_or(0);
    if (const auto* urls = figures["urls"].array())
        for (const auto& url : *urls)
            if (const std::string* text = url.string()) load.imageURLs.push_back(*text);
    load.layoutShift = figures["all"].number().value_or(0);
    // A shift counts here in full as soon as one of its moved nodes is or holds an image, even if
    // text moved with it.
    load.imageLayoutShift = figures["images"].number().value_or(0);
    return load;
}

}  // namespace mossferry
