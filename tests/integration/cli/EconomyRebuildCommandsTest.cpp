// The economy rebuild of the `mossferry` tool, run in-process against the fake Anthropic API,
// whose batches move on only when the test's pause between polls lets them.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "cli/CommandLine.h"
#include "core/project/ProjectStore.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using Answer = FakeAnthropicAPI::Answer;
using Outcome = FakeAnthropicAPI::BatchOutcome;

// The answer to the shared design request, which is streamed before the pages are sent as a batch.
const std::string designJSON =
    R"({"css":"body{color:#333}","headerHTML":"<header>Bakery</header>","footerHTML":"<footer></footer>"})";

// The heading lands in both the title and the body, so pageJSON("Rebuilt heading") gives a
// bodyHTML of <main><h1>Rebuilt heading</h1></main>, the text a test later looks for in the saved
// page.
std::string pageJSON(const std::string& heading) {
    return JSONValue::object({{"title", heading}, {"bodyHTML", "<main><h1>" + heading + "</h1></main>"}}).encoded();
}

// The path is worked into the title and the reduced HTML, so no two captures have the same
// content. The tests compare contentHash() of these captures with the hashes stored for batches
// and built pages.
PageCapture capture(const std::string& path) {
    PageCapture page = test::pageCapture("https://www.bakery.example" + path, path);
    page.title = "Bakery " + path;
    page.reducedHTML = "<h1>Bread " + path + "</h1>";
    return page;
}

// The tests expect status 0 for success, 1 for a command that failed, 2 for wrong usage and 130
// after a Ctrl-C.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Every run() opens the store anew, so two runs in one test behave like two processes: what passes
// between them is the project on disk and the batches held by the fake API. The member `project`
// stays as SetUp saved it; call stored() to see what a command changed.
class EconomyRebuildCommandsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeAnthropicAPI api;
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example/"));
    // Shared by all runs of a test, so replacing onPause between two runs changes how the next one
    // experiences its pauses.
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();

    ProjectStore store() const { return ProjectStore(dir.path()); }
    Project stored() const { return store().loadAll().at(0); }
    std::string id() const { return project.id.string().substr(0, 8); }

    void SetUp() override {
        project.captures = {capture("/"), capture("/about"), capture("/menu")};
        store().save(project);
        // The last content block of the first message tells the requests apart: a text starting
        // with "Site: " asks for the design, and anything else is taken for a page. The block must
        // hold text, as the pointer is used unchecked.
        api.respondWith([](const JSONValue& body) -> std::optional<Answer> {
            const std::string* text = body["messages"][0]["content"].array()->back()["text"].string();
            if (text->starts_with("Site: ")) return Answer::text(designJSON);
            return Answer::text(pageJSON("Rebuilt heading"));
        });
    }

    Result run(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        AppModel::Options options{
            .openStore = [root = dir.path()] { return ProjectStore(root); },
            .fallbackRoot = dir.path() / "fallback",
            .readCredential = [key = api.apiKey()](Keychain::Key) { return std::optional(key); },
            .anthropicBaseURL = api.baseURL(),
            .retrySleeper = sleeper,
        };
        int status = CommandLine::run(args, {in, out, err}, std::move(options));
        return {status, out.str(), err.str()};
    }

    /// Every pause between polls lets the service answer `perPause` requests.
    void serviceAnswers(std::size_t perPause) {
        // This replaces an interrupting callback set earlier, so a later run can wait to the end.
        // With 0 the service gets its turn but is given no further requests to answer.
        sleeper->onPause = [this, perPause](std::chrono::milliseconds) { api.processBatches(perPause); };
    }
    /// The first pause between polls is a Ctrl-C; `atPause` sees the project then.
    void interruptAtFirstPause(std::function<void()> atPause = {}) {
        // The flag sits behind a shared pointer because the lambda is not mutable and copies of
        // the callback must agree on it. Only `atPause` is limited to the first pause; the signal
        // is raised at each one.
        sleeper->onPause = [this, atPause, first = std::make_shared<bool>(true)](std::chrono::milliseconds) {
            if (*first && atPause) atPause();
            *first = false;
            // The signal arrives in the test process itself, so the command must have its handler
            // in place while it waits; the default action would end the whole test program. It
            // comes after `atPause`, which therefore sees the disk before any reaction to the
            // interrupt.
            std::raise(SIGINT);
        };
    }
    std::size_t cancelRequests() const {
        std::size_t count = 0;
        for (const auto& request : api.requests())
            if (request.path.ends_with("/cancel")) ++count;
        return count;
    }
};

TEST_F(EconomyRebuildCommandsTest, TheBatchIsRecordedBeforeWaitingAndALaterProcessCollectsIt) {
    // What a process killed while waiting leaves behind is the document as it is at the
    // first poll: the batch must be in it, with each page and the capture it was made from.
    std::optional<Project> onDisk;
    // `onDisk` stays empty if the command never reaches a pause, which the ASSERT_TRUE below
    // catches before it is dereferenced.
    interruptAtFirstPause([&] { onDisk = stored(); });
    auto first = run({"rebuild", id(), "--economy", "--yes"});
    // 130 is the shell convention for a process ended by Ctrl-C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(first.status, 130) << first.err;
    EXPECT_NE(first.err.find("The batch goes on; collect its results with: mossferry rebuild "), std::string::npos)
        << first.err;
    EXPECT_NE(first.out.find("Economy: $"), std::string::npos) << first.out;
    ASSERT_TRUE(onDisk);
    ASSERT_EQ(onDisk->pendingBatches.size(), 1u);
    const PendingBatch& pending = onDisk->pendingBatches[0];
    EXPECT_EQ(pending.id, api.batches().at(0).id);
    ASSERT_EQ(pending.pages.size(), 3u);
    EXPECT_EQ(pending.pages[1].path, "/about");
    // The hash recorded with the page ties the answer to the capture that was sent, so that
    // collecting can tell whether the capture has changed since.
    EXPECT_EQ(pending.pages[1].sourceHash, project.captures[1].contentHash());
    EXPECT_TRUE(onDisk->design) << "the design was made, streamed, first";
    EXPECT_TRUE(onDisk->builtPages.empty());
    // Ctrl-C stopped the waiting, not the batch.
    EXPECT_EQ(api.batches().at(0).status, "in_progress");
    EXPECT_EQ(cancelRequests(), 0u);
    EXPECT_EQ(stored().pendingBatches, onDisk->pendingBatches);

    // Three pages at two a pause take two pauses: after the first, 2 of 3 are done, which is the
    // progress line expected below, and the second brings the last page.
    serviceAnswers(2);
    auto second = run({"rebuild", id(), "--collect"});
    ASSERT_EQ(second.status, 0) << second.err;
    const Project done = stored();
    EXPECT_TRUE(done.pendingBatches.empty());
    ASSERT_EQ(done.builtPages.size(), 3u);
    EXPECT_EQ(done.builtPages.at("/menu").sourceHash, project.captures[2].contentHash());
    EXPECT_GT(done.batchUsage.inputTokens, 0);
    EXPECT_NE(second.err.find("Economy rebuild finished: 3 pages saved, 0 failed."), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("Economy rebuild: 2 of 3 pages done, 0 failed; started "), std::string::npos) << second.err;
    EXPECT_NE(second.out.find("Site written to "), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(store().siteDirectory(project.id) / "about.html"));
    // Only the design was streamed; every page went through the batch.
    EXPECT_EQ(api.requests(FakeAnthropicAPI::messagesPath).size(), 1u);
}

TEST_F(EconomyRebuildCommandsTest, MixedResultsKeepWhatSucceededAndSayWhyTheRestDidNot) {
    // The custom ids count from 1 in the order of the captures, so page-1 is "/", page-2 is
    // "/about" and page-3 is "/menu".
    api.setBatchOutcomes([](const std::string& customID) {
        return customID == "page-2" ? Outcome::errored : customID == "page-3" ? Outcome::expired : Outcome::succeeded;
    });
    serviceAnswers(5);
    auto result = run({"rebuild", id(), "--economy", "--yes"});
    // Failed pages do not fail the command: one page saved and two lost still give status 0, and
    // the batch is no longer pending.
    ASSERT_EQ(result.status, 0) << result.err;
    const Project done = stored();
    EXPECT_EQ(done.builtPages.size(), 1u);
    EXPECT_TRUE(done.builtPages.contains("/"));
    EXPECT_TRUE(done.pendingBatches.empty());
    EXPECT_NE(result.err.find("/about failed: Claude API error (api_error): Internal server error"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("/menu failed: The batch expired before this page was rebuilt; rebuild it again."),
              std::string::npos);
    EXPECT_NE(result.out.find("  /menu: Failed: The batch expired"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("Economy rebuild finished: 1 pages saved, 2 failed."), std::string::npos);
}

TEST_F(EconomyRebuildCommandsTest, APageWhoseCaptureChangedIsNotOverwritten) {
    interruptAtFirstPause();
    ASSERT_EQ(run({"rebuild", id(), "--economy", "--yes"}).status, 130);
    // The edit starts from the stored project, not from the member `project`, whose pending
    // batches are empty; saving that one would lose the batch to collect.
    Project changed = stored();
    // New reduced HTML gives the capture another content hash than the one recorded with the
    // pending batch.
    changed.captures[1].reducedHTML = "<h1>New bread</h1>";
    changed.builtPages["/about"] = BuiltPage{"/about", "Kept", "", "<main>kept</main>", "", "", ""};
    store().save(changed);

    serviceAnswers(10);
    auto result = run({"rebuild", id(), "--collect"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Project done = stored();
    EXPECT_EQ(done.builtPages.at("/about").bodyHTML, "<main>kept</main>");
    EXPECT_EQ(done.builtPages.at("/menu").bodyHTML, "<main><h1>Rebuilt heading</h1></main>");
    EXPECT_NE(result.err.find("/about failed: Not saved: its capture changed after the batch was sent; rebuild it again."),
              std::string::npos)
        << result.err;
}

TEST_F(EconomyRebuildCommandsTest, CancelStopsTheBatchOnTheServerAndKeepsWhatItAnswered) {
    // One request is answered before the first Ctrl-C, so the batch holds one finished page and
    // two open ones when it is cancelled. Later pauses only raise the signal again.
    sleeper->onPause = [this, polls = std::make_shared<int>(0)](std::chrono::milliseconds) {
        if (++*polls == 1) api.processBatches(1);
        std::raise(SIGINT);
    };
    ASSERT_EQ(run({"rebuild", id(), "--economy", "--yes"}).status, 130);
    // Without this the cancelling run would be interrupted too if it pauses. Answering 0 keeps the
    // number of finished pages at one.
    serviceAnswers(0);
    auto result = run({"rebuild", id(), "--cancel-batch"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(cancelRequests(), 1u);
    const Project done = stored();
    EXPECT_TRUE(done.pendingBatches.empty());
    EXPECT_EQ(done.builtPages.size(), 1u);
    EXPECT_NE(result.err.find("Cancelled economy batch msgbatch_fake1"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("failed: The batch was cancelled before this page was rebuilt."), std::string::npos);

    // The cancelled batch was removed from the project, so there is nothing left to collect and
    // the command fails.
    auto nothing = run({"rebuild", id(), "--collect"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("No economy rebuild is waiting for this project"), std::string::npos) << nothing.err;
}

TEST_F(EconomyRebuildCommandsTest, ASecondEconomyRebuildPicksUpTheWaitingBatchAndAStreamedOneWaitsForIt) {
    interruptAtFirstPause();
    ASSERT_EQ(run({"rebuild", id(), "--economy", "--yes"}).status, 130);
    // Without --economy the pages would be streamed, and paid for a second time while the batch is
    // still working on them, so the command refuses.
    auto streamed = run({"rebuild", id(), "--yes"});
    EXPECT_EQ(streamed.status, 1);
    EXPECT_NE(streamed.err.find("still waiting for its results: collect or cancel it first"), std::string::npos)
        << streamed.err;
    serviceAnswers(10);
    // The same command that started the batch now collects it; the count of one batch below shows
    // that no second one was sent.
    auto again = run({"rebuild", id(), "--economy", "--yes"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already waiting for its results; collecting it"), std::string::npos);
    EXPECT_EQ(api.batches().size(), 1u);
    EXPECT_EQ(stored().builtPages.size(), 3u);
    // The two options exclude each other. Status 2 marks wrong usage, where --collect alone with
    // nothing waiting gives 1.
    EXPECT_EQ(run({"rebuild", id(), "--economy", "--collect"}).status, 2);
}

}  // namespace
}  // namespace mossferry
