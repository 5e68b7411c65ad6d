// The estimate, rebuild and revise commands of the `mossferry` tool, run in-process (as
// `main` runs them) against the fake Anthropic API, with the keychain replaced by a test key.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/CommandLine.h"
#include "core/project/ProjectStore.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using Answer = FakeAnthropicAPI::Answer;

// The answer to the design request; a first rebuild asks for it besides the pages.
const std::string designJSON =
    R"({"css":"body{color:#333}","headerHTML":"<header>Bakery</header>","footerHTML":"<footer></footer>"})";

// The heading is the mark by which the tests recognise, in the written site, which answer a page
// came from.
std::string pageJSON(const std::string& heading) {
    return JSONValue::object({{"title", heading}, {"bodyHTML", "<main><h1>" + heading + "</h1></main>"}}).encoded();
}

// Title and reduced HTML both contain the path, so each capture has content of its own.
PageCapture capture(const std::string& path) {
    PageCapture page = test::pageCapture("https://www.bakery.example" + path, path);
    page.title = "Bakery " + path;
    page.reducedHTML = "<h1>Bread " + path + "</h1>";
    return page;
}

// Output and errors are kept apart because the tests check which of the two a message goes to:
// results and prompts on the first, progress and the next step on the second.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Each test starts with three captures and neither a design nor built pages. The commands work on
// the saved project, so stored() shows their effect while the member `project` keeps the starting
// state.
class RebuildCommandsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeAnthropicAPI api;
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example/"));

    ProjectStore store() const { return ProjectStore(dir.path()); }

    void SetUp() override {
        project.captures = {capture("/"), capture("/about"), capture("/menu")};
        store().save(project);
        // The beginning of the last text block decides the answer: "Site: " for the design,
        // "Revise" for a revision, and anything else for a rebuilt page. A revised page can thus
        // be told from a rebuilt one by its heading.
        api.respondWith([](const JSONValue& body) -> std::optional<Answer> {
            const std::string* text = body["messages"][0]["content"].array()->back()["text"].string();
            if (text->starts_with("Site: ")) return Answer::text(designJSON);
            if (text->starts_with("Revise")) return Answer::text(pageJSON("Revised heading"));
            return Answer::text(pageJSON("Rebuilt heading"));
        });
    }

    // `input` plays the user's typing, such as "n\n" to decline. Left empty, it gives end of input
    // at once, so the rebuilds that should go ahead pass --yes.
    Result run(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        AppModel::Options options{
            .openStore = [root = dir.path()] { return ProjectStore(root); },
            .fallbackRoot = dir.path() / "fallback",
            .readCredential = [key = api.apiKey()](Keychain::Key) { return std::optional(key); },
            .anthropicBaseURL = api.baseURL(),
            .retrySleeper = std::make_shared<RecordingSleeper>(),
        };
        int status = CommandLine::run(args, {in, out, err}, std::move(options));
        return {status, out.str(), err.str()};
    }

    Project stored() const { return store().loadAll().at(0); }
    std::string id() const { return project.id.string().substr(0, 8); }
};

TEST_F(RebuildCommandsTest, EstimateRebuildAndRevise) {
    auto estimate = run({"estimate", id()});
    ASSERT_EQ(estimate.status, 0) << estimate.err;
    EXPECT_TRUE(estimate.out.starts_with("3 pages to rebuild, 0 unchanged, plus the shared design.\nNow: $"))
        << estimate.out;
    EXPECT_NE(estimate.out.find(" min\nEconomy: $"), std::string::npos) << estimate.out;
    EXPECT_NE(estimate.out.find(", usually within an hour (at most 24 h)\n"), std::string::npos);
    // Three pages and the shared design make four calls, the same number the rebuild below really
    // sends.
    EXPECT_NE(estimate.out.find("4 Claude calls \u00B7 "), std::string::npos) << estimate.out;
    EXPECT_NE(estimate.err.find("] Estimating cost\n"), std::string::npos);
    // Four characters of the id are enough here, as the store holds no other project.
    EXPECT_TRUE(estimate.err.ends_with("\nNext: mossferry rebuild " + id().substr(0, 4) + "\n"))
        << estimate.err;
    // An estimate may cost nothing, so no message may have been sent by now.
    EXPECT_TRUE(api.requests(FakeAnthropicAPI::messagesPath).empty());

    // Declining the confirmation generates nothing.
    auto declined = run({"rebuild", id()}, "n\n");
    EXPECT_EQ(declined.status, 1);
    // The typed answer is not echoed into the output, so the closing sentence follows the prompt
    // on the same line.
    EXPECT_NE(declined.out.find("Rebuild with Claude? [y/N] Nothing was rebuilt.\n"), std::string::npos)
        << declined.out;
    EXPECT_TRUE(api.requests(FakeAnthropicAPI::messagesPath).empty());
    EXPECT_EQ(declined.err.find("Next:"), std::string::npos);

    // All steps run in one command: the design is made first, then the pages, and the site is
    // written at the end.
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

    // The captures have not changed since the rebuild, so nothing is planned and the command still
    // succeeds.
    auto again = run({"rebuild", id(), "--yes"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("0 pages to rebuild, 3 unchanged.\n"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("Nothing to rebuild.\n"), std::string::npos);

    auto revise = run({"revise", id(), "/about", "Make the heading blue"});
    ASSERT_EQ(revise.status, 0) << revise.err;
    EXPECT_EQ(revise.out, "Revised /about\n");
    EXPECT_NE(revise.err.find("] Revising /about\n"), std::string::npos);
    // The same file is read again: a revision must reach the written site as well as the stored
    // project.
    EXPECT_NE(test::readFile(about).find("Revised heading"), std::string::npos);
    EXPECT_TRUE(revise.err.ends_with("\nNext: mossferry preview " + id().substr(0, 4) + "\n"))
        << revise.err;

    // A revision needs a page that was rebuilt before. When it fails, no next step is suggested.
    auto missing = run({"revise", id(), "/nowhere", "Anything"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("No rebuilt page at /nowhere"), std::string::npos);
    EXPECT_EQ(missing.err.find("Next:"), std::string::npos);
    // `estimate` does not take --yes. Wrong usage gives status 2 and the usage line, where a
    // command that fails at its work gives 1.
    auto usage = run({"estimate", id(), "--yes"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("Usage: mossferry estimate <project> [--all]"), std::string::npos);
}

TEST_F(RebuildCommandsTest, NextStepNamesTheShortestPrefixThatFindsOnlyThisProject) {
    // A second project shares the first 6 characters of the id, and an unreadable folder the
    // first 7, so only 8 characters name this project alone.
    const std::string full = project.id.string();
    // Returns the id with the character at index `at` replaced by A, or by B where it already is
    // A, so 3 becomes A and A becomes B. The result stays a valid id and shares exactly the first
    // `at` characters.
    auto differentAt = [&](std::size_t at) {
        std::string other = full;
        other[at] = other[at] == 'A' ? 'B' : 'A';
        return other;
    };
    Project sibling = Project::fromSourceURL(test::url("https://other.example/"));
    // Indexes 6 and 7 lie in the first group of eight hex digits, before any dash, so the changed
    // id still parses and the result can be dereferenced.
    sibling.id = *UUID::parse(differentAt(6));
    store().save(sibling);
    // The document breaks off in the middle, so no project can be loaded from it. The folder's
    // name must count all the same, or 7 characters would seem to be enough.
    test::writeFile(dir.path() / differentAt(7) / "project.json", "{\"id\": ");

    auto estimate = run({"estimate", full.substr(0, 8)});
    ASSERT_EQ(estimate.status, 0) << estimate.err;
    // The suggested prefix grows from the usual 4 characters to 8, the first length at which
    // neither the sibling nor the unreadable folder matches.
    EXPECT_TRUE(estimate.err.ends_with("\nNext: mossferry rebuild " + full.substr(0, 8) + "\n"))
        << estimate.err;
    EXPECT_EQ(run({"estimate", full.substr(0, 7)}).status, 2);  // it would be ambiguous
}

}  // namespace
}  // namespace mossferry
