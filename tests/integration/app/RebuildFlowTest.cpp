// The estimate, rebuild and revise flows of the application model against the fake
// Anthropic API on 127.0.0.1, with the real request builders, parsers and site assembler.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/model/AppModel.h"
#include "app/flows/BatchCollectFlow.h"
#include "app/flows/EstimateFlow.h"
#include "app/flows/RebuildFlow.h"
#include "app/flows/ReviseFlow.h"
#include "app/flows/SiteAssembly.h"
#include "core/claude/Content.h"
#include "core/claude/ModelPricing.h"
#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/Rebuilder.h"
#include "core/site/MigrationReport.h"
#include "core/site/ProjectSite.h"
#include "core/project/PaidAnswerJournal.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FaultyFileWriter.h"
#include "fakes/RecordingSleeper.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;
using Usage = FakeAnthropicAPI::Usage;

// The design and page usages differ in every non-zero number, so a total shows which calls were
// counted. A design and ten pages add up to 3000 + 10 * 400 = 7000 input, 9000 + 10 * 1200 = 21000
// output and 50000 cache-read tokens.
const Usage designUsage{.inputTokens = 3000, .outputTokens = 9000, .cacheReadTokens = 0, .cacheCreationTokens = 0};
const Usage pageUsage{.inputTokens = 400, .outputTokens = 1200, .cacheReadTokens = 5000, .cacheCreationTokens = 0};

// Converts by position, so the order here has to stay that of ClaudeUsage's fields: input, output,
// cache read, cache creation.
ClaudeUsage claudeUsage(const Usage& u) {
    return {u.inputTokens, u.outputTokens, u.cacheReadTokens, u.cacheCreationTokens};
}

const std::string designJSON =
    R"({"css":"body{font-family:serif}","headerHTML":"<header>Bakery</header>",)"
    R"("footerHTML":"<footer>Since 1910</footer>","headHTML":"","notes":"Warm colours."})";

// The heading is followed by the path, so a test can tell from the written HTML which answer
// reached which page: pageJSON("/page-1", "Blue") yields a body of `<main><h1>Blue
// /page-1</h1></main>`.
std::string pageJSON(const std::string& path, const std::string& heading = "Rebuilt") {
    return JSONValue::object({{"title", "Page " + path},
                              {"metaDescription", "About " + path},
                              {"bodyHTML", "<main><h1>" + heading + " " + path + "</h1></main>"},
                              {"pageCSS", ""},
                              {"notes", ""}})
        .encoded();
}

/// The user text of a generation request: the last block of its one message.
std::string userText(const JSONValue& body) {
    const auto* content = body["messages"][0]["content"].array();
    // A body without messages or content blocks gives an empty text rather than a crash, and so
    // does a last block that has no text.
    if (!content || content->empty()) return "";
    const std::string* text = content->back()["text"].string();
    return text ? *text : "";
}

/// The page path a page request names, or "design" for the design request.
std::string requestKey(const JSONValue& body) {
    const std::string text = userText(body);
    if (text.starts_with("Site: ")) return "design";
    // A rebuild names its page after the first marker, a revision after the second. Both give the
    // same key, so one entry in `special` answers either kind of request for that page.
    for (std::string marker : {"Its new path is ", "Revise the rebuilt page at "}) {
        auto at = text.find(marker);
        if (at == std::string::npos) continue;
        at += marker.size();
        // The path runs up to ". Above": "Its new path is /page-1. Above" gives "/page-1". If that
        // ending is not found, the length wraps to a huge number and substr returns the rest of
        // the text.
        return text.substr(at, text.find(". Above", at) - at);
    }
    return "";
}

// The heading and the sentence are the text that the content check later looks for in the rebuilt
// page. `tiles` holds bare file names; the files themselves have to be put into the captures
// directory separately, as withPages() does.
PageCapture capture(const std::string& path, std::vector<std::string> tiles = {}) {
    PageCapture page = test::pageCapture("https://www.bakery.example" + path, path);
    page.title = "Bakery " + path;
    page.metaDescription = "Fresh bread";
    page.reducedHTML = "<h1>Bread at " + path + "</h1><p>Sourdough, rye and spelt.</p>";
    page.screenshotFiles = std::move(tiles);
    return page;
}

// The caller chooses the hash. The capture's own contentHash() makes the page count as up to date;
// any other string, such as "older", makes the next plan rebuild it.
BuiltPage builtFor(const PageCapture& page, std::string sourceHash, const std::string& heading) {
    BuiltPage built;
    built.path = page.path;
    built.title = page.title;
    built.bodyHTML = "<main><h1>" + heading + " " + page.path + "</h1></main>";
    built.sourceHash = std::move(sourceHash);
    return built;
}

// Drops the bracketed prefix of a log line, up to the first "] ", so that tests can compare whole
// messages. A line without that mark comes back unchanged.
std::string message(const std::string& line) {
    auto end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

// Runs the application model on a temporary project folder and a local fake API. A test shapes
// `project` with withPages() and allBuilt(), then calls start(), which saves it and opens the
// model. From then on `project` is the state before the run, for comparison with current() and
// onDisk(); later changes to it don't reach the model unless start() runs again.
class RebuildFlowTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeAnthropicAPI api;
    RunLoop loop;
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    // Initialised from `api`, which therefore has to be declared above it. The model reads it
    // through a callback, so a test can clear or change the key after start().
    std::optional<std::string> storedKey = api.apiKey();
    // Several tests compare the whole project with the one read back from disk. A fraction of a
    // second in createdAt would be lost on saving and make them differ.
    Project project = [] {
        Project p = Project::fromSourceURL(test::url("https://www.bakery.example/"));
        // Whole seconds, as the document stores them.
        p.createdAt = std::chrono::floor<std::chrono::seconds>(p.createdAt);
        return p;
    }();
    // Null until start() creates it. The restart test resets it and calls start() again on the
    // same folder.
    std::unique_ptr<AppModel> model;
    /// Special answers by request key ("design" or a page path); the rest answer normally.
    std::map<std::string, std::function<Answer()>> special;
    // The job's progress texts in order, without immediate repeats, gathered by the observer that
    // start() installs.
    std::vector<std::string> details;
    std::mutex seenMutex;

    /// The disk the projects live on; it fills up when a test says so.
    std::shared_ptr<FaultyFileWriter> disk = FaultyFileWriter::make();
    // Each call builds a new store, but they share one `disk`. A failure set up on it therefore
    // hits the test's own saves as well as the model's.
    ProjectStore store() const { return ProjectStore(dir.path() / "Projects", disk); }
    std::filesystem::path site() const { return store().siteDirectory(project.id); }

    // The handler looks up `special` anew for each generation request, so an entry replaced
    // between two jobs takes effect in the second. Tests change the map only while no job is
    // running. Returning a function's result rather than a stored answer lets an entry wait or
    // look at the API before it replies.
    void SetUp() override {
        api.respondWith([this](const JSONValue& body) -> std::optional<Answer> {
            const std::string key = requestKey(body);
            if (auto found = special.find(key); found != special.end()) return found->second();
            Answer answer = key == "design" ? Answer::text(designJSON, designUsage)
                                            : Answer::text(pageJSON(key), pageUsage);
            answer.chunkSizes = {64};
            return answer;
        });
    }

    /// Captures "/" (with one screenshot tile) and `more` further pages, saved to the store.
    void withPages(int more) {
        // The tile has to exist as a file, since the store reads a page's screenshots from this
        // directory when the design request is built.
        auto tiles = store().capturesDirectory(project.id);
        std::filesystem::create_directories(tiles);
        test::writeFile(tiles / "index-0.jpg", "\xFF\xD8\xFF\xE0 tile of the home page");
        project.captures = {capture("/", {"index-0.jpg"})};
        // The home page is captures[0] and "/page-i" is captures[i], which lets tests use the page
        // number as an index. withPages(9) therefore makes ten pages.
        for (int i = 1; i <= more; ++i) project.captures.push_back(capture("/page-" + std::to_string(i)));
    }

    // Differs from designJSON in each field but the empty headHTML, so a test can tell a design
    // that was kept from one that Claude has just made.
    DesignSystem existingDesign() const {
        return {.css = "main{margin:auto}", .headerHTML = "<header>Old</header>",
                .footerHTML = "<footer>Old</footer>", .headHTML = "", .notes = "Existing."};
    }

    /// Every capture already rebuilt from its current content, with a design.
    void allBuilt() {
        project.design = existingDesign();
        for (const auto& page : project.captures)
            project.builtPages[page.path] = builtFor(page, page.contentHash(), "Built");
    }

    // Saves before the model is created, so that the model finds the project in the store. This
    // save is the first write of the document, which the full-disk tests count. When called for a
    // restart it overwrites the document, so `project` must hold the latest state by then.
    void start() {
        store().save(project);
        AppModel::Options options{
            .openStore = [this] { return store(); },
            .fallbackRoot = dir.path() / "Fallback",
            .readCredential = [this](Keychain::Key key) -> std::optional<std::string> {
                // Other keys count as not stored, so a flow that needs one of them finds nothing.
                if (key == Keychain::Key::anthropicAPIKey) return storedKey;
                return std::nullopt;
            },
            .anthropicBaseURL = api.baseURL(),
            .retrySleeper = sleeper,
        };
        model = std::make_unique<AppModel>(loop, std::move(options));
        model->observe([this](const ModelChange& change) {
            const ModelField field = change.field;
            // Progress can be announced again with the same text, for instance when another number
            // changed. Keeping just the changes makes the list countable, as the ten "Rebuilt n of
            // 10 pages" entries require.
            if (field == ModelField::jobProgress && model->job() &&
                (details.empty() || details.back() != model->job()->detail))
                details.push_back(model->job()->detail);
        });
    }

    // Drives the loop on the test's thread until the job ends, with a limit of 30 seconds so that
    // a stuck job fails instead of hanging. The assertion leaves this function but not the test
    // that called it, which carries on with its next line.
    void wait() {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() > deadline; }, 5ms);
        ASSERT_FALSE(model->isJobRunning()) << "job did not finish";
    }

    // Like wait(), but for a moment in the middle of a job. The condition is checked again after
    // the loop, because the loop also ends when the deadline passes. It runs many times, so it
    // should have no side effects.
    void waitFor(const std::function<bool()>& condition) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        loop.runUntil([&] { return condition() || std::chrono::steady_clock::now() > deadline; }, 5ms);
        ASSERT_TRUE(condition()) << "condition never held";
    }

    // Returns when the job has ended, whether or not it produced an estimate. Tests of refused
    // counts and missing keys rely on that.
    void estimate(bool forceAll = false) {
        model->runJob(EstimateFlow(project.id, forceAll).job());
        wait();
    }

    /// Estimates, then rebuilds and waits for the end.
    void rebuild() {
        estimate();
        // A rebuild needs the estimate of its project: without one, start() does nothing and the
        // checks after it would fail for a misleading reason. The log is printed because it holds
        // the cause.
        ASSERT_TRUE(model->estimates().contains(project.id)) << logText();
        RebuildFlow::start(*model, project.id);
        wait();
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        for (const auto& line : model->log()) lines.push_back(message(line));
        return lines;
    }
    std::string logText() const {
        std::string text;
        for (const auto& line : messages()) text += line + "\n";
        return text;
    }
    // Compares the whole message without its prefix; a part of a line does not match.
    bool logged(const std::string& line) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool detailSeen(const std::string& detail) const {
        return std::find(details.begin(), details.end(), detail) != details.end();
    }
    // A copy of the model's project, so it stays as it was when later jobs change the model. The
    // project has to exist.
    Project current() const { return *model->project(project.id); }
    // Reads the files anew on each call, so it shows what a restarted app would find and not what
    // the model holds in memory. A missing project throws, which fails the test.
    Project onDisk() const {
        for (auto& stored : store().loadAll())
            if (stored.id == project.id) return stored;
        throw std::runtime_error("project not on disk");
    }
    // A project without any status gives an empty map. Using at() on the result throws for a page
    // that has left the list, so tests check such pages with contains().
    std::map<std::string, BuildStatus> statuses() const {
        auto found = model->buildStatus().find(project.id);
        return found == model->buildStatus().end() ? std::map<std::string, BuildStatus>{} : found->second;
    }
    // Streamed generation calls, in the order they arrived. Token counts are listed by counts(),
    // and pages sent in a batch appear in neither.
    std::vector<FakeAnthropicAPI::RecordedRequest> generations() const {
        return api.requests(FakeAnthropicAPI::messagesPath);
    }
    std::vector<FakeAnthropicAPI::RecordedRequest> counts() const {
        return api.requests(FakeAnthropicAPI::countTokensPath);
    }
    // Rebuilds the expected log line from the usage, priced as the flow does and rounded to cents,
    // so the tests hold no fixed dollar amounts. No usage at all gives "$0.00".
    std::string expectedUsageLine(const ClaudeUsage& usage) const {
        char text[64];
        std::snprintf(text, sizeof text, "$%.2f", usage.cost(ModelPricing::opus55));
        return std::string("Rebuild finished. Claude usage so far: ") + text;
    }
};

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, whose top two bits are
// 10. "é" is C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, which makes one
// character.
std::int64_t chars(const std::string& text) {
    std::int64_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Estimate

TEST_F(RebuildFlowTest, EstimateCountsDesignPrefixAndPagesAndFallsBackToTheHeuristic) {
    // The queued answers are used up in the order of the requests: design, page prefix, home page.
    // The counts of "/page-1" and "/page-2" find the queue empty and get the fake's own count,
    // which tokenCount() repeats below.
    withPages(2);
    start();
    // Design and prefix counted normally; the first page's count is refused.
    api.enqueueCountTokens(Answer::raw(200, R"({"input_tokens": 7000})"));
    api.enqueueCountTokens(Answer::raw(200, R"({"input_tokens": 900})"));
    api.enqueueCountTokens(Answer::status(400));
    estimate();
    ASSERT_TRUE(model->estimates().contains(project.id)) << logText();

    auto requests = counts();
    // One count for the design, one for the prefix that the pages share, and one for each of the
    // three pages.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(generations().empty());
    const auto& home = project.captures[0];
    // Built from the same inputs as the flow uses, so the comparison shows that the tokens counted
    // are those of the real design request, screenshots included.
    auto design = Rebuilder::designRequest(home, store().screenshots(home, project.id), project.displayName,
                                           project.platform, project.captures, project.assetMap);
    EXPECT_EQ(requests[0].body["messages"], JSONValue(design.messages));
    // No design exists yet, so the prefix is counted with an empty one. The 5000 tokens added
    // below stand in for the design that will be part of it.
    EXPECT_EQ(requests[1].body["system"], JSONValue(Rebuilder::pageSystem(DesignSystem{})));
    // A request needs a message, so the prefix is counted together with a one-character text.
    EXPECT_EQ(requests[1].body["messages"], JSONValue(JSONValue::Array{Content::user({Content::text(".")})}));
    EXPECT_EQ(requestKey(requests[3].body), "/page-1");

    // The prefix counts as 900 + 5000 = 5900 tokens. Each page's own count lacks the design too,
    // and so gets the same 5000 added in the calls below.
    const std::int64_t prefix = 900 + 5000;
    auto output = [&](int i) { return CostEstimator::expectedOutputTokens(chars(project.captures[i].reducedHTML)); };
    // The refused count is replaced by a guess from the text length, in whole numbers. The home
    // page has 51 characters: (51 + 8000) * 2 / 7 = 2300, plus 1600 makes 3900, and with the 5000
    // for the design the call is planned at 8900 input tokens.
    const std::int64_t heuristic = (chars(home.reducedHTML) + 8000) * 2 / 7 + 1600;
    // Each call is given as input tokens, the part of them that is the shared prefix, and expected
    // output. The design comes first and has no shared prefix. The order matters, as the economy
    // estimate below splits the list after the first entry.
    std::vector<PlannedCall> calls{
        {7000, 0, 12000},
        {heuristic + 5000, prefix, output(0)},
        {FakeAnthropicAPI::tokenCount(requests[3].body) + 5000, prefix, output(1)},
        {FakeAnthropicAPI::tokenCount(requests[4].body) + 5000, prefix, output(2)},
    };
    auto info = model->estimates().at(project.id);
    EXPECT_EQ(info.plan, (RebuildPlan{true, {"/", "/page-1", "/page-2"}, {}, {}}));
    EXPECT_EQ(info.cost, CostEstimator::estimate(calls, ModelPricing::opus55));
    // The design streams at full price; the pages go through a batch with the hour cache.
    EXPECT_EQ(info.economy, CostEstimator::economyEstimate({calls[0]}, {calls.begin() + 1, calls.end()},
                                                           ModelPricing::opus55));
    EXPECT_LT(info.economy.high, info.cost.high);
    EXPECT_EQ(info.minutes, CostEstimator::streamedMinutes(calls));
    EXPECT_FALSE(info.forceAll);

    for (auto detail : {"Counting tokens for the design step\u2026", "Counting tokens (1/3)\u2026",
                        "Counting tokens (3/3)\u2026"})
        EXPECT_TRUE(detailSeen(detail)) << detail;
    // The refused page count leaves no error in the log: a guess is good enough for a single page
    // and the estimate goes on.
    EXPECT_EQ(messages(), std::vector<std::string>{"Estimating cost"});
    // An estimate alone does not move the project on; the stage becomes rebuild when a rebuild is
    // started.
    EXPECT_EQ(model->stage(project.id), Stage::crawl);
}

// Everything is up to date here, yet forceAll plans the design and both pages again. That makes
// four counts: design, prefix and two pages.
TEST_F(RebuildFlowTest, ForcedEstimateWithADesignCountsTheDesignAndNoExtra) {
    withPages(1);
    allBuilt();
    start();
    estimate(true);
    auto requests = counts();
    ASSERT_EQ(requests.size(), 4u) << logText();
    // With a design at hand the prefix holds the real one, so its count is used as it stands and
    // the 5000 tokens of the previous test are not added.
    EXPECT_EQ(requests[1].body["system"], JSONValue(Rebuilder::pageSystem(existingDesign())));
    const std::int64_t prefix = FakeAnthropicAPI::tokenCount(requests[1].body);
    auto output = [&](int i) { return CostEstimator::expectedOutputTokens(chars(project.captures[i].reducedHTML)); };
    std::vector<PlannedCall> calls{
        {FakeAnthropicAPI::tokenCount(requests[0].body), 0, 12000},
        {FakeAnthropicAPI::tokenCount(requests[2].body), prefix, output(0)},
        {FakeAnthropicAPI::tokenCount(requests[3].body), prefix, output(1)},
    };
    auto info = model->estimates().at(project.id);
    EXPECT_EQ(info.cost, CostEstimator::estimate(calls, ModelPricing::opus55));
    EXPECT_TRUE(info.forceAll);

    // Without the switch nothing needs doing: only the prefix is counted.
    api.clearRequests();
    estimate(false);
    EXPECT_EQ(counts().size(), 1u);
    // The plan lists both pages as unchanged and nothing to build, so cost, economy cost and
    // minutes are all zero. Such an estimate still exists, and so a rebuild can still be started.
    EXPECT_EQ(model->estimates().at(project.id),
              (EstimateInfo{{false, {}, {"/", "/page-1"}, {}}, CostEstimate{}, false, CostEstimate{}, 0}));
}

// Unlike a page, the design has no fallback: when its count is refused the estimate fails, after
// that one request.
TEST_F(RebuildFlowTest, EstimateFailsWhenTheDesignCountFailsOrNoKeyIsStored) {
    withPages(1);
    start();
    api.enqueueCountTokens(Answer::status(400, std::nullopt, "prompt is too long"));
    estimate();
    EXPECT_FALSE(model->estimates().contains(project.id));
    EXPECT_EQ(model->errorMessage(), "Claude refused the request (error 400: prompt is too long).");
    EXPECT_EQ(counts().size(), 1u);

    // No key and an empty key are treated alike. Both stop the estimate before any request is
    // sent.
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("")}) {
        api.clearRequests();
        storedKey = key;
        estimate();
        RebuildFlow::start(*model, project.id);  // no estimate: not even a log line
        EXPECT_FALSE(model->isJobRunning());
        // Still the last line after the attempt to start a rebuild, which shows that the attempt
        // logged nothing.
        EXPECT_EQ(messages().back(), "Error: No Anthropic API key. Add one in Settings.");
        EXPECT_TRUE(api.requests().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Rebuild

TEST_F(RebuildFlowTest, RebuildsTenPagesFirstAloneThenThreeAtOnce) {
    // Checks the order of the calls: the design alone, then the home page alone, then the other
    // nine pages with at most three under way at a time.
    withPages(9);
    // Slower page answers so that the group's calls overlap.
    for (const auto& page : project.captures)
        special[page.path] = [path = page.path] {
            Answer answer = Answer::text(pageJSON(path), pageUsage);
            answer.chunkSizes = {48};
            answer.chunkPause = 3ms;
            return answer;
        };
    // The entries above copy the path, because they run long after the loop that made them has
    // ended.
    start();
    // Collects the character counts of running steps at each status change, to show further down
    // that progress is reported while an answer is still streaming in.
    std::vector<std::int64_t> runningChars;
    model->observe([&](const ModelChange& change) {
        const ModelField field = change.field;
        if (field != ModelField::buildStatus) return;
        for (const auto& [key, status] : statuses())
            if (status.kind == BuildStatus::Kind::running) runningChars.push_back(status.chars);
    });
    rebuild();

    auto calls = generations();
    ASSERT_EQ(calls.size(), 11u) << logText();
    EXPECT_EQ(requestKey(calls[0].body), "design");
    EXPECT_EQ(requestKey(calls[1].body), "/");
    // The number in flight includes the request itself, so 1 means that it ran alone. For
    // calls[2], the first of the group, it shows that the home page's answer had ended.
    EXPECT_EQ(calls[0].generationsInFlight, 1u);
    EXPECT_EQ(calls[1].generationsInFlight, 1u);
    EXPECT_EQ(calls[2].generationsInFlight, 1u) << "the group started before the first page ended";
    std::size_t most = 0;
    for (const auto& call : calls) most = std::max(most, call.generationsInFlight);
    EXPECT_EQ(most, 3u);
    for (const auto& call : calls) EXPECT_EQ(call.body["max_tokens"], JSONValue(64000));

    std::vector<std::string> rebuilt;
    std::copy_if(details.begin(), details.end(), std::back_inserter(rebuilt),
                 [](const std::string& d) { return d.starts_with("Rebuilt "); });
    // Ten entries for ten pages: the number goes up by one for each page, although the group's
    // pages may finish in any order.
    ASSERT_EQ(rebuilt.size(), 10u);
    EXPECT_EQ(rebuilt.front(), "Rebuilt 1 of 10 pages");
    EXPECT_EQ(rebuilt.back(), "Rebuilt 10 of 10 pages");
    EXPECT_TRUE(detailSeen("Designing the shared look from the home page\u2026"));
    EXPECT_TRUE(detailSeen("Rebuilding pages\u2026"));
    EXPECT_TRUE(std::any_of(runningChars.begin(), runningChars.end(), [](auto c) { return c > 0; }));

    Project done = current();
    // The model and the document agree at the end, so a restart would lose nothing of the run.
    EXPECT_EQ(done, onDisk());
    ASSERT_TRUE(done.design);
    EXPECT_EQ(done.design->css, "body{font-family:serif}");
    ASSERT_EQ(done.builtPages.size(), 10u);
    for (const auto& page : project.captures) {
        EXPECT_EQ(done.builtPages.at(page.path).sourceHash, page.contentHash());
        EXPECT_EQ(statuses().at(page.path), BuildStatus::done());
    }
    EXPECT_EQ(statuses().at("design"), BuildStatus::done());
    ClaudeUsage expected = claudeUsage(designUsage);
    for (int i = 0; i < 10; ++i) expected += claudeUsage(pageUsage);
    EXPECT_EQ(done.totalUsage, expected);
    // The content check of the site just written follows the usage.
    auto all = messages();
    // Guards the index below, which would run past the start of a shorter log.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], expectedUsageLine(expected));
    ASSERT_NE(model->report(project.id), nullptr);
    EXPECT_EQ(all.back(), model->report(project.id)->logLine());
    // A finished rebuild uses up its estimate, so the next one needs a new estimate first. Compare
    // the tests that cancel early, where it stays.
    EXPECT_FALSE(model->estimates().contains(project.id));
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
    EXPECT_FALSE(model->errorMessage());

    EXPECT_NE(test::readFile(site() / "index.html").find("Rebuilt /</h1>"), std::string::npos);
    EXPECT_NE(test::readFile(site() / "page-9.html").find("Rebuilt /page-9"), std::string::npos);
    EXPECT_NE(test::readFile(site() / "site.css").find("font-family:serif"), std::string::npos);
    // A custom domain at the root keeps its address.
    EXPECT_NE(test::readFile(site() / "robots.txt").find("https://www.bakery.example/sitemap.xml"),
              std::string::npos);
}

TEST_F(RebuildFlowTest, AFailedPageLeavesTheOthersGoing) {
    // Five pages have old builds, but the design is removed and each hash below is made stale, so
    // the plan holds the design and all five pages.
    withPages(4);
    allBuilt();
    project.design.reset();
    // Every page changed since its old build.
    for (auto& [path, page] : project.builtPages) page.sourceHash = "older";
    // Two kinds of failure: an answer that arrives but cannot be parsed, and a request that the
    // API refuses. Neither stops the remaining pages.
    special["/page-2"] = [] { return Answer::text("this is not JSON"); };
    special["/page-3"] = [] { return Answer::status(400, std::nullopt, "Bad page"); };
    start();
    rebuild();

    const std::string parseFailure = "Claude returned output that couldn't be parsed: page JSON for /page-2";
    EXPECT_EQ(statuses().at("/page-2"), BuildStatus::failed(parseFailure));
    EXPECT_EQ(statuses().at("/page-3"), BuildStatus::failed("Claude refused the request (error 400: Bad page)."));
    EXPECT_TRUE(logged("/page-2 failed: " + parseFailure)) << logText();
    // The log adds the API's own words in brackets; the status shown for the page leaves them out.
    EXPECT_TRUE(logged("/page-3 failed: Claude refused the request (error 400: Bad page). "
                       "[Claude API error 400: Bad page]"))
        << logText();
    for (auto path : {"/", "/page-1", "/page-4"}) EXPECT_EQ(statuses().at(path), BuildStatus::done());

    Project done = current();
    EXPECT_EQ(done.builtPages.at("/page-2"), project.builtPages.at("/page-2"));  // the old one stays
    EXPECT_EQ(done.builtPages.at("/page-4").sourceHash, project.captures[4].contentHash());
    // Three pages are counted: "/", "/page-1" and "/page-4". The refused "/page-3" has no usage to
    // add.
    ClaudeUsage expected = claudeUsage(designUsage);
    for (int i = 0; i < 3; ++i) expected += claudeUsage(pageUsage);
    EXPECT_EQ(done.totalUsage, expected);  // the unparsable answer is not counted
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
    // Failed pages show in their own status and in the log. The job itself did not fail, so there
    // is no error message.
    EXPECT_FALSE(model->errorMessage());
}

// The fallback answer is used like any other: both pages are built on it. The single log line is
// what tells the user.
TEST_F(RebuildFlowTest, ADesignFromAFallbackModelIsLoggedOnce) {
    withPages(1);
    special["design"] = [] { return Answer::fallback(designJSON); };
    start();
    rebuild();
    auto all = messages();
    EXPECT_EQ(std::count(all.begin(), all.end(), "Design step was answered by a fallback model"), 1) << logText();
    EXPECT_EQ(current().builtPages.size(), 2u);
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
}

TEST_F(RebuildFlowTest, AFailedDesignStopsTheRebuild) {
    withPages(2);
    // Valid JSON, but `css` is a number instead of a text, so it is refused as a design.
    special["design"] = [] { return Answer::text(R"({"css": 5})"); };
    start();
    // What an earlier run left: pages this one never starts go back to it, or leave the list.
    model->setBuildStatus(project.id, {{"/page-1", BuildStatus::failed("overloaded")}});
    rebuild();
    const std::string failure = "Claude returned output that couldn't be parsed: design system JSON";
    // "/" and "/page-2" had no earlier status and leave the list, while "/page-1" gets back the
    // failure it had before this run.
    EXPECT_EQ(statuses(), (std::map<std::string, BuildStatus>{{"design", BuildStatus::failed(failure)},
                                                              {"/page-1", BuildStatus::failed("overloaded")}}));
    EXPECT_EQ(messages().back(), "Error: " + failure);
    ASSERT_TRUE(model->lastJob(project.id));
    EXPECT_EQ(*model->lastJob(project.id), (EndedJob{RebuildFlow::title, JobOutcome::failed(failure)}));
    EXPECT_EQ(generations().size(), 1u);
    EXPECT_FALSE(current().design);
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
}

TEST_F(RebuildFlowTest, NothingToDoStillWritesTheSite) {
    withPages(1);
    allBuilt();
    // A built page without a capture: its source is gone, so the rebuild drops it from the project
    // and removes its file from the site even though no page needs building.
    project.builtPages["/old"] = builtFor(capture("/old"), "gone", "Old");
    test::writeFile(site() / "old" / "index.html", "old page");
    start();
    rebuild();
    EXPECT_TRUE(generations().empty());
    EXPECT_TRUE(statuses().empty());
    EXPECT_FALSE(current().builtPages.contains("/old"));
    EXPECT_FALSE(onDisk().builtPages.contains("/old"));
    EXPECT_FALSE(std::filesystem::exists(site() / "old" / "index.html"));
    EXPECT_NE(test::readFile(site() / "page-1.html").find("Built /page-1"), std::string::npos);
    const auto all = messages();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], expectedUsageLine({}));
    // The old builds contain just "Built" and the path, none of the captured sentences, so both
    // pages score 0%. The home page is the one named.
    EXPECT_EQ(all.back(), "Content check: 0 of 2 pages kept all their text; lowest: / 0%.");
    EXPECT_FALSE(model->estimates().contains(project.id));
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
}

TEST_F(RebuildFlowTest, CancelDuringTheDesignStep) {
    withPages(2);
    special["design"] = [] { return Answer::slow(); };
    start();
    // Estimate and start are called separately because rebuild() would wait for the end, and the
    // cancel has to come in the middle.
    estimate();
    RebuildFlow::start(*model, project.id);
    // Waits until the request has reached the API, so the cancel hits a call that is under way and
    // not one still to be sent.
    waitFor([&] { return generations().size() == 1; });
    model->cancelJob();
    wait();

    EXPECT_EQ(statuses().at("design"), BuildStatus::failed("Cancelled"));
    EXPECT_FALSE(statuses().contains("/"));  // never started
    EXPECT_EQ(messages().back(), "Cancelled");
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(generations().size(), 1u);
    // A cancelled design leaves the document exactly as it was saved by start(). The estimate
    // stays as well, so the rebuild can be started again without a new one.
    EXPECT_EQ(onDisk(), project);
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
    EXPECT_TRUE(model->estimates().contains(project.id));
    EXPECT_FALSE(std::filesystem::exists(site() / "index.html"));
}

TEST_F(RebuildFlowTest, CancelAfterTheFirstPage) {
    withPages(3);
    start();
    estimate();
    // Cancels from inside the notification that the home page is done. That is the gap between the
    // first page and the group, which polling from outside could miss.
    model->observe([&](const ModelChange& change) {
        const ModelField field = change.field;
        if (field == ModelField::buildStatus && statuses().contains("/") &&
            statuses().at("/") == BuildStatus::done())
            model->cancelJob();
    });
    RebuildFlow::start(*model, project.id);
    wait();

    // The design and the home page; none of the three remaining pages was requested.
    EXPECT_EQ(generations().size(), 2u);
    EXPECT_EQ(messages().back(), "Cancelled");
    // Both finished steps were saved as they came in, so the cancel loses neither the work nor its
    // usage. The site is not written at this point, though, and the estimate is kept.
    Project saved = onDisk();
    EXPECT_TRUE(saved.design);
    EXPECT_EQ(saved.builtPages.size(), 1u);
    EXPECT_TRUE(saved.builtPages.contains("/"));
    EXPECT_EQ(saved.totalUsage, claudeUsage(designUsage) + claudeUsage(pageUsage));
    // Never started: they leave the list rather than stay "Queued" with no job to run them.
    for (auto path : {"/page-1", "/page-2", "/page-3"}) EXPECT_FALSE(statuses().contains(path)) << path;
    EXPECT_FALSE(logged(expectedUsageLine(saved.totalUsage)));
    EXPECT_FALSE(std::filesystem::exists(site() / "index.html"));
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
    EXPECT_TRUE(model->estimates().contains(project.id));
}

TEST_F(RebuildFlowTest, CancelWhileTheGroupRuns) {
    withPages(5);
    // The slow answers hold all three places of the group, so the last two pages cannot start
    // before the cancel.
    for (int i = 1; i <= 5; ++i) special["/page-" + std::to_string(i)] = [] { return Answer::slow(); };
    project.builtPages["/old"] = builtFor(capture("/old"), "gone", "Old");
    test::writeFile(site() / "old" / "index.html", "old page");
    start();
    estimate();
    RebuildFlow::start(*model, project.id);
    waitFor([&] { return generations().size() == 5; });  // design, "/", three of the group
    model->cancelJob();
    wait();

    EXPECT_EQ(generations().size(), 5u);
    auto now = statuses();
    EXPECT_EQ(now.at("/"), BuildStatus::done());
    // Counts the pages instead of naming them, so the test does not depend on which three were
    // under way. Each cancelled page is logged; the two that never started just leave the list.
    int cancelled = 0, notStarted = 0;
    for (int i = 1; i <= 5; ++i) {
        const std::string path = "/page-" + std::to_string(i);
        if (!now.contains(path)) {
            ++notStarted;
        } else if (now.at(path) == BuildStatus::failed("Cancelled")) {
            ++cancelled;
            EXPECT_TRUE(logged(path + " failed: Cancelled")) << path;
        }
    }
    EXPECT_EQ(cancelled, 3);
    EXPECT_EQ(notStarted, 2);

    Project saved = onDisk();
    EXPECT_EQ(saved.builtPages.size(), 1u);  // "/" only: "/old" lost its source
    EXPECT_FALSE(std::filesystem::exists(site() / "old" / "index.html"));
    EXPECT_TRUE(std::filesystem::exists(site() / "index.html"));
    auto all = messages();
    ASSERT_GE(all.size(), 3u);
    // What was rebuilt before the cancel is written and checked.
    EXPECT_EQ(all[all.size() - 3], expectedUsageLine(saved.totalUsage));
    // The five pages not rebuilt are the three cancelled and the two never started. The one page
    // that is there scores 0%, since its text is "Rebuilt /".
    EXPECT_EQ(all[all.size() - 2], "Content check: 0 of 1 page kept all its text; lowest: / 0%; 5 pages not rebuilt yet.");
    EXPECT_EQ(all.back(), "Cancelled");
    // Once the group has started, a cancelled rebuild ends much like a finished one: the site is
    // written and the estimate is used up.
    EXPECT_FALSE(model->estimates().contains(project.id));
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
}

// ---------------------------------------------------------------------------------------------
// Revision

TEST_F(RebuildFlowTest, ARevisionReplacesOnePage) {
    withPages(1);
    allBuilt();
    // A starting usage other than zero shows that the revision adds to it: {1, 2, 3, 4} becomes
    // {401, 1202, 5003, 4}.
    project.totalUsage = {1, 2, 3, 4};
    special["/page-1"] = [] { return Answer::text(pageJSON("/page-1", "Blue"), pageUsage); };
    start();
    model->runJob(ReviseFlow(project.id, "/page-1", "Make the heading blue").job());
    wait();

    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    EXPECT_EQ(model->previewReload(), 1);
    Project revised = onDisk();
    EXPECT_EQ(revised.builtPages.at("/"), project.builtPages.at("/"));
    EXPECT_EQ(revised.builtPages.at("/page-1").bodyHTML, "<main><h1>Blue /page-1</h1></main>");
    // The revised page keeps the hash of its current capture, so the next estimate regards it as
    // up to date and does not build over the revision.
    EXPECT_EQ(revised.builtPages.at("/page-1").sourceHash, project.captures[1].contentHash());
    EXPECT_EQ(revised.totalUsage, project.totalUsage + claudeUsage(pageUsage));
    EXPECT_NE(test::readFile(site() / "page-1.html").find("Blue /page-1"), std::string::npos);
    ASSERT_EQ(generations().size(), 1u);
    EXPECT_NE(userText(generations()[0].body).find("Requested change from the site owner: Make the heading blue"),
              std::string::npos);
    EXPECT_TRUE(detailSeen("Asking Claude: Make the heading blue"));
    // The progress text starts without a number and then carries the length received so far, as in
    // "Asking Claude: Make the heading blue (48 chars)".
    EXPECT_TRUE(std::any_of(details.begin(), details.end(), [](const std::string& d) {
        return d.starts_with("Asking Claude: Make the heading blue (") && d.ends_with(" chars)");
    }));
    ASSERT_NE(model->report(project.id), nullptr);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Revising /page-1", model->report(project.id)->logLine()}));
}

// Two ways to change nothing. A page that was never built ends the job quietly after its first log
// line, without a request; an answer that cannot be parsed ends it with an error.
TEST_F(RebuildFlowTest, ARevisionThatFailsOrHasNothingToReviseChangesNothing) {
    withPages(1);
    allBuilt();
    project.builtPages.erase("/page-1");
    special["/"] = [] { return Answer::text("no JSON here"); };
    start();
    model->runJob(ReviseFlow(project.id, "/page-1", "Anything").job());  // no built page
    wait();
    EXPECT_EQ(messages(), std::vector<std::string>{"Revising /page-1"});
    EXPECT_TRUE(api.requests().empty());

    model->runJob(ReviseFlow(project.id, "/", "Bigger logo").job());
    wait();
    EXPECT_EQ(messages().back(), "Error: Claude returned output that couldn't be parsed: page JSON for /");
    // The whole project is compared, so this also covers the usage: the tokens of an unparsable
    // answer are not added.
    EXPECT_EQ(onDisk(), project);
    EXPECT_EQ(model->previewReload(), 0);
    EXPECT_FALSE(std::filesystem::exists(site() / "index.html"));
}

// ---------------------------------------------------------------------------------------------
// Content check

TEST_F(RebuildFlowTest, TheContentCheckFollowsEveryRebuildAndRevisionAndIsLogged) {
    withPages(2);
    // Every page keeps the original's text but /page-2, which drops its paragraph.
    for (const auto& page : project.captures)
        special[page.path] = [path = page.path] {
            // Leaving out the paragraph on one page gives the check a single passage to report as
            // missing, while the other two pages keep all their text.
            const std::string paragraph = path == "/page-2" ? "" : "<p>Sourdough, rye and spelt.</p>";
            return Answer::text(JSONValue::object({{"title", "Bakery " + path},
                                                   {"metaDescription", "Fresh bread"},
                                                   {"bodyHTML", "<main><h1>Bread at " + path + "</h1>" + paragraph + "</main>"},
                                                   {"pageCSS", ""},
                                                   {"notes", ""}})
                                    .encoded(),
                                pageUsage);
        };
    start();
    std::vector<bool> announced;  // whether a report was kept, at each announcement
    model->observe([&](const ModelChange& change) {
        if (change.field == ModelField::report && change.concerns(project.id))
            announced.push_back(model->report(project.id) != nullptr);
    });
    rebuild();

    const MigrationReport* report = model->report(project.id);
    ASSERT_NE(report, nullptr) << logText();
    EXPECT_EQ(announced, std::vector<bool>{true});
    ASSERT_EQ(report->pages.size(), 3u);
    // The report puts the page that kept least first, which is also the one its log line names.
    const PageReport& worst = report->pages.front();
    EXPECT_EQ(worst.path, "/page-2");
    EXPECT_EQ(worst.missingText, std::vector<std::string>{"Sourdough, rye and spelt."});
    // The share is an optional value in the report. It is formatted by the report's own function,
    // so the test does not repeat how it is rounded.
    EXPECT_EQ(messages().back(), "Content check: 2 of 3 pages kept all their text; lowest: /page-2 " +
                                     MigrationReport::percent(*worst.textKept) + ".");

    // The one-click instruction brings the passage back; the check after the revision says so.
    special["/page-2"] = [] { return Answer::text(pageJSON("/page-2", "Sourdough, rye and spelt. Bread at"), pageUsage); };
    // `worst` points into the report that this revision will drop. The instruction is made from it
    // before the job runs, and it must not be used afterwards.
    model->runJob(ReviseFlow(project.id, "/page-2", MigrationReport::restoreInstruction(worst)).job());
    wait();
    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    EXPECT_NE(userText(generations().back().body).find(
                  "Restore this text that the original had: \u201CSourdough, rye and spelt.\u201D"),
              std::string::npos);
    // Fetched again, because the pointer from before the revision belongs to the report that was
    // dropped.
    report = model->report(project.id);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->summary.keptAllText, 3u);
    EXPECT_EQ(messages().back(), "Content check: all 3 pages kept all their text.");
    // Forgotten when the revised page lands, then set again.
    EXPECT_EQ(announced, (std::vector<bool>{true, false, true}));
}

// ---------------------------------------------------------------------------------------------
// Public address of the rebuilt site

TEST(PublicBaseURLTest, BuilderDomainsAndSubPathsMoveToThePagesAddress) {
    struct Case {
        const char* source;
        const char* expected;  // empty: none
    };
    // An own domain at its root is kept, without the trailing slash. A path such as /shop, or a
    // subdomain of a site builder even at its root, moves the site to the address made from the
    // project name "crumbs". The last entry shows that the builder's domain has to match as a
    // whole: "notwixsite.com" merely ends in the same letters.
    const Case cases[] = {
        {"https://www.bakery.example/", "https://www.bakery.example"},
        {"https://bakery.example/shop", "https://crumbs.pages.dev"},
        {"https://jane.wixsite.com/bakery", "https://crumbs.pages.dev"},
        {"https://jane.wixsite.com/", "https://crumbs.pages.dev"},
        {"https://bakery.squarespace.com/", "https://crumbs.pages.dev"},
        {"https://team.editorx.io/bakery", "https://crumbs.pages.dev"},
        {"https://notwixsite.com/", "https://notwixsite.com"},
    };
    for (const auto& c : cases) {
        Project project = Project::fromSourceURL(test::url(c.source));
        project.pagesProjectName = "crumbs";
        auto address = ProjectSite::publicBaseURL(project);
        ASSERT_TRUE(address) << c.source;
        // The expected address passes through the same URL type, so a difference in spelling that
        // the type evens out does not fail the test.
        EXPECT_EQ(address->absoluteString(), test::url(c.expected).absoluteString()) << c.source;
    }
}

}  // namespace
}  // namespace mossferry

namespace mossferry {
namespace {

// ---------------------------------------------------------------------------------------------
// A full disk

const std::string noSpace = "No space left on device";

/// A rebuild of 4 pages (the design made already) on a disk that fills up: `documentWrites`
/// writes of the document go through (the first is the test's own save of the project), and
/// with `journalFull` nothing can be kept in the journal either.
struct FullDisk {
    // With 2, start()'s save and that of the first page succeed and the third write fails, leaving
    // one page in the document.
    int documentWrites;
    bool journalFull;
    std::size_t calls;  ///< page calls paid for
    std::string kept;   ///< how the failure begins
};

// Takes one rebuild through the whole course: it fails for lack of space, the disk recovers, an
// estimate brings in the answers kept in the journal, and a second rebuild does the rest. The
// cases differ in when the disk fills up and in whether the journal can still be written.
class FullDiskRebuildTest : public RebuildFlowTest {
protected:
    void rebuildOnAFullDisk(const FullDisk& c) {
        withPages(3);
        project.design = existingDesign();
        // Set before start(), so the save in there uses up the first allowed write.
        disk->fail({.pathContains = "project.json", .allowed = c.documentWrites});
        // Without `allowed`, the first write to the journal fails already.
        if (c.journalFull) disk->fail({.pathContains = "paid-answers"});
        // The second page answers once every call of the group is under way, so that its failed
        // save cannot keep the others from starting, however the threads are scheduled.
        special["/page-1"] = [this, calls = c.calls] {
            // The limit lets a wrong number of calls end in a failed check instead of a hang.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (generations().size() < calls && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            return Answer::text(pageJSON("/page-1"), pageUsage);
        };
        start();
        rebuild();

        ASSERT_TRUE(model->lastOutcome());
        EXPECT_EQ(model->lastOutcome()->kind, JobOutcome::Kind::failed);
        const std::string failure = model->lastOutcome()->description;
        EXPECT_TRUE(failure.starts_with(c.kept)) << failure;
        EXPECT_TRUE(failure.ends_with(noSpace)) << failure;
        EXPECT_EQ(messages().back(), "Error: " + failure);
        EXPECT_EQ(model->errorMessage(), failure);
        EXPECT_EQ(generations().size(), c.calls);
        EXPECT_FALSE(std::filesystem::exists(site() / "index.html"));
        // The model shows what the document holds, not what failed to reach it.
        EXPECT_EQ(current().builtPages, onDisk().builtPages);
        // The test's own save holds no built page, so each further write that went through stands
        // for one page: 2 writes leave 1 page, 1 write leaves none.
        const std::size_t saved = static_cast<std::size_t>(c.documentWrites - 1);
        EXPECT_EQ(onDisk().builtPages.size(), saved);

        // With room again, the next run saves what was paid for before it plans.
        disk->heal();
        estimate();
        // Paid pages that were not saved are in the journal, unless that was full too. The three
        // cases give 4 - 1 = 3, 1 - 0 = 1 and 0.
        const std::size_t kept = c.journalFull ? 0 : c.calls - saved;
        if (kept > 0) {
            EXPECT_TRUE(logged("Saved " + std::to_string(kept) + (kept == 1 ? " rebuilt page" : " rebuilt pages") +
                               " that an earlier run paid for but couldn't save")) << logText();
        }
        EXPECT_EQ(onDisk().builtPages.size(), saved + kept);
        // The journal keeps the usage along with each answer, so recovered pages are counted once
        // they are saved. A lost page leaves no trace in the total.
        ClaudeUsage paid;
        for (std::size_t i = 0; i < saved + kept; ++i) paid += claudeUsage(pageUsage);
        EXPECT_EQ(onDisk().totalUsage, paid);
        // Recovered pages count as built in the very estimate that saved them, which leaves 0, 3
        // and 4 pages to build in the three cases.
        EXPECT_EQ(model->estimates().at(project.id).plan.toBuild.size(), 4u - saved - kept);
        // The journal is gone once its answers are in the document; otherwise the next run would
        // save them again.
        EXPECT_FALSE(std::filesystem::exists(PaidAnswerJournal::location(store(), project.id)));

        RebuildFlow::start(*model, project.id);
        wait();
        EXPECT_EQ(model->lastOutcome(), JobOutcome::done()) << logText();
        // Only what was lost is paid for twice.
        EXPECT_EQ(generations().size(), 4u + (c.calls - saved - kept));
        EXPECT_EQ(onDisk().builtPages.size(), 4u);
    }
};

TEST_F(FullDiskRebuildTest, AfterTheFirstPageTheCallsInFlightAreKeptForTheNextRun) {
    // The home page is saved, then three calls run together. The first save among them fails, but
    // all three are paid for by then, so their answers go to the journal.
    rebuildOnAFullDisk({2, false, 4,
                        "Saved 1 of 4 rebuilt pages; 3 more were paid for and are kept in the project folder until "
                        "an estimate or rebuild can save them: Couldn't save project: "});
}

TEST_F(FullDiskRebuildTest, AtTheFirstPageNoFurtherCallIsPaidFor) {
    // The home page runs alone, so its failed save is noticed before the group starts and just one
    // call has been paid for.
    rebuildOnAFullDisk({1, false, 1,
                        "Saved 0 of 4 rebuilt pages; 1 more was paid for and is kept in the project folder until an "
                        "estimate or rebuild can save it: Couldn't save project: "});
}

TEST_F(FullDiskRebuildTest, APageThatNeitherTheDocumentNorTheJournalTookIsToldAsLost) {
    rebuildOnAFullDisk({1, true, 1, "Saved 0 of 4 rebuilt pages; 1 paid for is lost: Couldn't save project: "});
}

TEST_F(RebuildFlowTest, ADesignThatCannotBeSavedStopsTheRebuildBeforeAnyPageIsPaidFor) {
    withPages(2);
    // The one allowed write is start()'s own save, so the design's save is the first to fail.
    disk->fail({.pathContains = "project.json", .allowed = 1});
    start();
    rebuild();
    ASSERT_TRUE(model->lastOutcome());
    EXPECT_TRUE(model->lastOutcome()->description.starts_with(
        "Couldn't save the shared design Claude made; it is kept in the project folder until an estimate or "
        "rebuild can save it: Couldn't save project: "))
        << model->lastOutcome()->description;
    EXPECT_EQ(generations().size(), 1u);
    EXPECT_EQ(statuses().at("design").kind, BuildStatus::Kind::failed);
    EXPECT_FALSE(onDisk().design);

    disk->heal();
    estimate();
    // The design comes from the journal: the estimate saved it before planning, so the plan no
    // longer asks for one and its usage is counted.
    EXPECT_EQ(onDisk().design, Rebuilder::parseDesign(designJSON));
    EXPECT_FALSE(model->estimates().at(project.id).plan.needsDesign);
    EXPECT_EQ(onDisk().totalUsage, claudeUsage(designUsage));
}

TEST_F(RebuildFlowTest, ARevisionThatCannotBeSavedFailsAndIsSavedByTheNextRun) {
    withPages(1);
    allBuilt();
    special["/page-1"] = [] { return Answer::text(pageJSON("/page-1", "Revised")); };
    // As above, start() uses the allowed write, and the save of the revised page fails.
    disk->fail({.pathContains = "project.json", .allowed = 1});
    start();
    model->runJob(ReviseFlow(project.id, "/page-1", "Make it warmer").job());
    wait();
    ASSERT_TRUE(model->lastOutcome());
    const std::string& failure = model->lastOutcome()->description;
    EXPECT_TRUE(failure.starts_with("The revised /page-1 was paid for but not saved; it is kept in the project "
                                    "folder until an estimate, rebuild or revision can save it: Couldn't save "
                                    "project: ")) << failure;
    // The earlier build stays in the document until the revision can be saved.
    EXPECT_EQ(onDisk().builtPages.at("/page-1").bodyHTML, "<main><h1>Built /page-1</h1></main>");

    disk->heal();
    estimate();
    EXPECT_EQ(onDisk().builtPages.at("/page-1").bodyHTML, "<main><h1>Revised /page-1</h1></main>");
    // Still the single call of the revision: an estimate was enough to bring the answer back,
    // without asking Claude again.
    EXPECT_EQ(generations().size(), 1u);
}

TEST_F(RebuildFlowTest, AnEconomyRebuildOutlivesARestartOfTheApp) {
    withPages(2);
    start();
    estimate();
    // The last argument chooses the economy rebuild. The job ends once the batch has been handed
    // in, not when its pages are ready.
    ASSERT_TRUE(RebuildFlow::start(*model, project.id, true));
    wait();
    // The batch is recorded in the document, which is how the restarted app knows that there are
    // answers to collect.
    ASSERT_EQ(onDisk().pendingBatches.size(), 1u) << logText();
    EXPECT_EQ(generations().size(), 1u) << "only the design streams";
    const auto sent = api.batches().at(0).requests;
    ASSERT_EQ(sent.size(), 3u);
    // The batch asks for the same page as the streamed rebuild, cached for an hour.
    EXPECT_EQ(requestKey(sent[1].second), "/page-1");
    EXPECT_EQ(sent[1].second["system"].array()->back()["cache_control"],
              JSONValue::object({{"type", "ephemeral"}, {"ttl", "1h"}}));

    // The app quits and starts again, on the document as the first left it; the batch is
    // still working.
    model.reset();
    // start() saves `project` first. With the old copy it would overwrite the document and lose
    // both the design and the record of the batch.
    project = onDisk();
    start();
    // This check comes while the batch is unfinished: it logs how far the batch is, leaves it
    // pending and saves no page.
    model->runJob(BatchCollectFlow(project.id, BatchCollectFlow::Mode::check).job());
    wait();
    EXPECT_EQ(current().pendingBatches.size(), 1u);
    EXPECT_TRUE(current().builtPages.empty());
    EXPECT_NE(logText().find("Economy rebuild: 0 of 3 pages done, 0 failed; started "), std::string::npos) << logText();

    // Lets the fake finish the batch, so the same check now finds the answers and saves them.
    api.processBatches();
    model->runJob(BatchCollectFlow(project.id, BatchCollectFlow::Mode::check).job());
    wait();
    ASSERT_EQ(onDisk().builtPages.size(), 3u) << logText();
    EXPECT_TRUE(onDisk().pendingBatches.empty());
    // Batch tokens are kept apart from totalUsage because they are priced differently. Three pages
    // give 1200 input, 3600 output and 15000 cache-read tokens.
    EXPECT_EQ(onDisk().batchUsage, (ClaudeUsage{3 * 400, 3 * 1200, 3 * 5000, 0}));
    EXPECT_EQ(statuses().at("/page-2"), BuildStatus::done());
    EXPECT_TRUE(std::filesystem::exists(site() / "page-1.html"));
    // The pages' tokens cost half of what they would have streamed.
    EXPECT_DOUBLE_EQ(claudeSpend({}, onDisk().batchUsage), onDisk().batchUsage.cost(ModelPricing::opus55) / 2);
    // The amount joins both kinds of usage: the streamed design at full price and the three pages
    // at half.
    EXPECT_TRUE(logged("Economy rebuild finished: 3 pages saved, 0 failed. Claude usage so far: $" +
                       [&] {
                           char text[32];
                           std::snprintf(text, sizeof text, "%.2f", claudeSpend(onDisk().totalUsage, onDisk().batchUsage));
                           return std::string(text);
                       }()))
        << logText();
    EXPECT_FALSE(model->estimates().contains(project.id));
}

}  // namespace
}  // namespace mossferry
