// The estimate, rebuild and revise commands of the `mossferry` tool, run in-process (as
// `main` runs them) against the fake Anthropic API, with the keychain replaced by a test key.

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

const std::string designJSON =
    R"({"css":"body{color:#333}","headerHTML":"<header>Bakery</header>","footerHTML":"<footer></footer>"})";

std::string pageJSON(const std::string& heading) {
    return JSONValue::object({{"title", heading}, {"bodyHTML", "<main><h1>" + heading + "</h1></main>"}}).encoded();
}

PageCapture capture(const std::string& path) {
    PageCapture page = test::pageCapture("https://www.bakery.example" + path, path);
    page.title = "Bakery " + path;
    page.reducedHTML = "<h1>Bread " + path + "</h1>";
    return page;
}

struct Result {
    int status;
    std::string out;
    std::string err;
};

class RebuildCommandsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeAnthropicAPI api;
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example/"));
    /// The pause between retries and between the polls of a batch.
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();

    ProjectStore store() const { return ProjectStore(dir.path()); }

    void SetUp() override {
        project.captures = {capture("/"), capture("/about"), capture("/menu")};
        store().save(project);
        api.respondWith([](const JSONValue& body) -> std::optional<Answer> {
            const std::string* text = body["messages"][0]["content"].array()->back()["text"].string();
            if (text->starts_with("Site: ")) return Answer::text(designJSON);
            if (text->starts_with("Revise")) return Answer::text(pageJSON("Revised heading"));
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

    Project stored() const { return store().loadAll().at(0); }
    std::string id() const { return project.id.string().substr(0, 8); }

    /// Every pause between polls lets the service answer `perPause` requests.
    void serviceAnswers(std::size_t perPause) {
        sleeper->onPause = [this, perPause](std::chrono::milliseconds) { api.processBatches(perPause); };
    }
    /// The first pause between polls is a Ctrl-C; `atPause` sees the project then.
    void interruptAtFirstPause(std::function<void()> atPause = {}) {
        sleeper->onPause = [this, atPause, first = std::make_shared<bool>(true)](std::chrono::milliseconds) {
            if (*first && atPause) atPause();
            *first = false;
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

TEST_F(RebuildCommandsTest, EstimateRebuildAndRevise) {
    auto estimate = run({"estimate", id()});
    ASSERT_EQ(estimate.status, 0) << estimate.err;
    EXPECT_TRUE(estimate.out.starts_with("3 pages to rebuild, 0 unchanged, plus the shared design.\nNow: $"))
        << estimate.out;
    EXPECT_NE(estimate.out.find(" min\nEconomy: $"), std::string::npos) << estimate.out;
    EXPECT_NE(estimate.out.find(", usually within an hour (at most 24 h)\n"), std::string::npos);
    EXPECT_NE(estimate.out.find("4 Claude calls \u00B7 "), std::string::npos) << estimate.out;
    EXPECT_NE(estimate.err.find("] Estimating cost\n"), std::string::npos);
    EXPECT_TRUE(estimate.err.ends_with("\nNext: mossferry rebuild " + id().substr(0, 4) + "\n"))
        << estimate.err;
    EXPECT_TRUE(api.requests(FakeAnthropicAPI::messagesPath).empty());

    // Declining the confirmation generates nothing.
    auto declined = run({"rebuild", id()}, "n\n");
    EXPECT_EQ(declined.status, 1);
    EXPECT_NE(declined.out.find("Rebuild with Claude? [y/N] Nothing was rebuilt.\n"), std::string::npos)
        << declined.out;
    EXPECT_TRUE(api.requests(FakeAnthropicAPI::messagesPath).empty());
    EXPECT_EQ(declined.err.find("Next:"), std::string::npos);

    auto rebuild = run({"rebuild", id(), "--yes"});
    ASSERT_EQ(rebuild.status, 0) << rebuild.err;
    for (auto line : {"  Shared design (CSS, header, footer): Queued\n", "  Shared design (CSS, header, footer): Done\n",
                      "  /about: Running\n", "  /about: Done\n", "  /menu: Done\n"})
        EXPECT_NE(rebuild.out.find(line), std::string::npos) << line << "\n" << rebuild.out;
    EXPECT_NE(rebuild.err.find("] Rebuild finished. Claude usage so far: $"), std::string::npos) << rebuild.err;
    EXPECT_EQ(api.requests(FakeAnthropicAPI::messagesPath).size(), 4u);
    // Its own estimate is a step inside it, not a stage to suggest.
    EXPECT_EQ(rebuild.err.find("Next: mossferry rebuild"), std::string::npos);
    EXPECT_TRUE(rebuild.err.ends_with("\nNext: mossferry preview " + id().substr(0, 4) + "\n"))
        << rebuild.err;
    EXPECT_EQ(stored().builtPages.size(), 3u);
    auto about = store().siteDirectory(project.id) / "about.html";
    EXPECT_NE(test::readFile(about).find("Rebuilt heading"), std::string::npos);

    auto again = run({"rebuild", id(), "--yes"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("0 pages to rebuild, 3 unchanged.\n"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Nothing to rebuild.\n"), std::string::npos);

    auto revise = run({"revise", id(), "/about", "Make the heading blue"});
    ASSERT_EQ(revise.status, 0) << revise.err;
    EXPECT_EQ(revise.out, "Revised /about\n");
    EXPECT_NE(revise.err.find("] Revising /about\n"), std::string::npos);
    EXPECT_NE(test::readFile(about).find("Revised heading"), std::string::npos);
    EXPECT_TRUE(revise.err.ends_with("\nNext: mossferry preview " + id().substr(0, 4) + "\n"))
        << revise.err;

    auto missing = run({"revise", id(), "/nowhere", "Anything"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No rebuilt page at /nowhere"), std::string::npos);
    EXPECT_EQ(missing.err.find("Next:"), std::string::npos);
    auto usage = run({"estimate", id(), "--yes"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("Usage: mossferry estimate <project> [--all]"), std::string::npos);
}

TEST_F(RebuildCommandsTest, NextStepNamesTheShortestPrefixThatFindsOnlyThisProject) {
    // A second project shares the first 6 characters of the id, and an unreadable folder the
    // first 7, so only 8 characters name this project alone.
    const std::string full = project.id.string();
    auto differentAt = [&](std::size_t at) {
        std::string other = full;
        other[at] = other[at] == 'A' ? 'B' : 'A';
        return other;
    };
    Project sibling = Project::fromSourceURL(test::url("https://other.example/"));
    sibling.id = *UUID::parse(differentAt(6));
    store().save(sibling);
    test::writeFile(dir.path() / differentAt(7) / "project.json", "{\"id\": ");

    auto estimate = run({"estimate", full.substr(0, 8)});
    ASSERT_EQ(estimate.status, 0) << estimate.err;
    EXPECT_TRUE(estimate.err.ends_with("\nNext: mossferry rebuild " + full.substr(0, 8) + "\n"))
        << estimate.err;
    EXPECT_EQ(run({"estimate", full.substr(0, 7)}).status, 2);  // it would be ambiguous
}

TEST_F(RebuildCommandsTest, EconomyTheBatchIsRecordedBeforeWaitingAndALaterProcessCollectsIt) {
    // What a process killed while waiting leaves behind is the document as it is at the
    // first poll: the batch must be in it, with each page and the capture it was made from.
    std::optional<Project> onDisk;
    interruptAtFirstPause([&] { onDisk = stored(); });
    auto first = run({"rebuild", id(), "--economy", "--yes"});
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
    EXPECT_EQ(pending.pages[1].sourceHash, project.captures[1].contentHash());
    EXPECT_TRUE(onDisk->design) << "the design was made, streamed, first";
    EXPECT_TRUE(onDisk->builtPages.empty());
    // Ctrl-C stopped the waiting, not the batch.
    EXPECT_EQ(api.batches().at(0).status, "in_progress");
    EXPECT_EQ(cancelRequests(), 0u);
    EXPECT_EQ(stored().pendingBatches, onDisk->pendingBatches);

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

TEST_F(RebuildCommandsTest, EconomyMixedResultsKeepWhatSucceededAndSayWhyTheRestDidNot) {
    api.setBatchOutcomes([](const std::string& customID) {
        return customID == "page-2" ? Outcome::errored : customID == "page-3" ? Outcome::expired : Outcome::succeeded;
    });
    serviceAnswers(5);
    auto result = run({"rebuild", id(), "--economy", "--yes"});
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

TEST_F(RebuildCommandsTest, EconomyAPageWhoseCaptureChangedIsNotOverwritten) {
    interruptAtFirstPause();
    ASSERT_EQ(run({"rebuild", id(), "--economy", "--yes"}).status, 130);
    Project changed = stored();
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

TEST_F(RebuildCommandsTest, EconomyCancelStopsTheBatchOnTheServerAndKeepsWhatItAnswered) {
    sleeper->onPause = [this, polls = std::make_shared<int>(0)](std::chrono::milliseconds) {
        if (++*polls == 1) api.processBatches(1);
        std::raise(SIGINT);
    };
    ASSERT_EQ(run({"rebuild", id(), "--economy", "--yes"}).status, 130);
    serviceAnswers(0);
    auto result = run({"rebuild", id(), "--cancel-batch"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(cancelRequests(), 1u);
    const Project done = stored();
    EXPECT_TRUE(done.pendingBatches.empty());
    EXPECT_EQ(done.builtPages.size(), 1u);
    EXPECT_NE(result.err.find("Cancelled economy batch msgbatch_fake1"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("failed: The batch was cancelled before this page was rebuilt."), std::string::npos);

    auto nothing = run({"rebuild", id(), "--collect"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("No economy rebuild is waiting for this project"), std::string::npos) << nothing.err;
}

TEST_F(RebuildCommandsTest, EconomyASecondRunPicksUpTheWaitingBatchAndAStreamedOneWaitsForIt) {
    interruptAtFirstPause();
    ASSERT_EQ(run({"rebuild", id(), "--economy", "--yes"}).status, 130);
    auto streamed = run({"rebuild", id(), "--yes"});
    EXPECT_EQ(streamed.status, 1);
    EXPECT_NE(streamed.err.find("still waiting for its results: collect or cancel it first"), std::string::npos)
        << streamed.err;
    serviceAnswers(10);
    auto again = run({"rebuild", id(), "--economy", "--yes"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already waiting for its results; collecting it"), std::string::npos);
    EXPECT_EQ(api.batches().size(), 1u);
    EXPECT_EQ(stored().builtPages.size(), 3u);
    EXPECT_EQ(run({"rebuild", id(), "--economy", "--collect"}).status, 2);
}

}  // namespace
}  // namespace mossferry
