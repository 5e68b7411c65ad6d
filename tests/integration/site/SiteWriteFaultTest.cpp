// A rebuild whose site folder cannot be written: the job fails with the file system's own
// words, and nothing Claude produced before the failure is lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/model/AppModel.h"
#include "app/flows/EstimateFlow.h"
#include "app/flows/RebuildFlow.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;

// The reply to the design request, as the JSON text the model would answer with.
const std::string designJSON =
    R"({"css":"body{margin:0}","headerHTML":"<header>Harbour Bakery</header>",)"
    R"("footerHTML":"<footer>Since 1962</footer>","headHTML":"","notes":""})";

/// The user text of a generation request: the last block of its one message.
std::string userText(const JSONValue& body) {
    // A body without a content array, or with an empty one, gives "", which answer() then matches
    // to neither kind of request.
    const auto* content = body["messages"][0]["content"].array();
    if (!content || content->empty()) return "";
    const std::string* text = content->back()["text"].string();
    return text ? *text : "";
}

// Tells the two kinds of generation request apart by their wording: a text starting with "Site: "
// asks for the design, one containing the marker asks for a page. A change to those prompts has to
// be followed here, or requests go without a scripted answer.
std::optional<Answer> answer(const JSONValue& body) {
    const std::string text = userText(body);
    if (text.starts_with("Site: ")) return Answer::text(designJSON);
    const std::string marker = "Its new path is ";
    auto at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    at += marker.size();
    // Cuts at ". Above" and not at the first full stop, so a path containing a dot stays whole:
    // "Its new path is /about/team. Above" gives "/about/team".
    const std::string path = text.substr(at, text.find(". Above", at) - at);
    return Answer::text(JSONValue::object({{"title", "Rebuilt " + path},
                                           {"metaDescription", ""},
                                           {"bodyHTML", "<h1>" + path + "</h1>"},
                                           {"pageCSS", ""},
                                           {"notes", ""}})
                            .encoded());
}

PageCapture capture(const std::string& path) {
    PageCapture page = test::pageCapture("https://www.harbour-bakery.example" + path, path);
    page.title = "Harbour Bakery " + path;
    // The path in the text gives each page its own content, so the pages' hashes can be told
    // apart.
    page.reducedHTML = "<h1>Bread at " + path + "</h1>";
    return page;
}

struct Fault {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    /// The path (below the site folder; "" for the folder itself) made a regular file.
    std::string fileInPlaceOf;
};

class SiteWriteFaultTest : public ::testing::TestWithParam<Fault> {
protected:
    test::TempDir dir;
    FakeAnthropicAPI api;
    RunLoop loop;
    Project project = Project::fromSourceURL(test::url("https://www.harbour-bakery.example/"));
    // Declared last and so destroyed first, while the loop and the fake API it uses still exist.
    std::unique_ptr<AppModel> model;

    // Opens the same folder as the model does, but as a separate store, so the checks read what is
    // on disk and not the model's memory.
    ProjectStore store() const { return ProjectStore(dir.path() / "Projects"); }

    void SetUp() override {
        api.respondWith(answer);
        project.captures = {capture("/"), capture("/about/team"), capture("/contact")};
        // Saved before the model is created, so the project is there whenever the model opens its
        // store.
        store().save(project);
        AppModel::Options options{
            .openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); },
            .fallbackRoot = dir.path() / "Fallback",
            .readCredential = [key = api.apiKey()](Keychain::Key wanted) -> std::optional<std::string> {
                if (wanted == Keychain::Key::anthropicAPIKey) return key;
                return std::nullopt;
            },
            .anthropicBaseURL = api.baseURL(),
            .retrySleeper = std::make_shared<RecordingSleeper>(),
        };
        model = std::make_unique<AppModel>(loop, std::move(options));
    }

    void wait() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The job advances only while the loop runs. The deadline makes a job that hangs fail the
        // test instead of blocking it.
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() > deadline; }, 5ms);
        // A fatal failure only leaves this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(model->isJobRunning()) << "the job did not finish";
    }

    void rebuild() {
        model->runJob(EstimateFlow(project.id, false).job());
        ASSERT_NO_FATAL_FAILURE(wait());
        // Checked before the rebuild starts, so that a failed estimate is not taken for the write
        // failure under test.
        ASSERT_TRUE(model->estimates().contains(project.id)) << model->errorMessage().value_or("");
        RebuildFlow::start(*model, project.id);
        ASSERT_NO_FATAL_FAILURE(wait());
    }

    std::string lastLogMessage() const {
        if (model->log().empty()) return "";
        const std::string& line = model->log().back();
        // Drops the prefix up to the first "] "; a line without one is returned whole.
        const auto end = line.find("] ");
        return end == std::string::npos ? line : line.substr(end + 2);
    }
};

TEST_P(SiteWriteFaultTest, FailsTheRebuildWithTheSystemsReasonAndKeepsEveryRebuiltPage) {
    const fs::path site = store().siteDirectory(project.id);
    // An empty name blocks the site folder itself. "about" blocks the folder that about/team.html
    // needs, while the site folder can still be made.
    const fs::path blocked = GetParam().fileInPlaceOf.empty() ? site : site / GetParam().fileInPlaceOf;
    // Makes only the parent, leaving the blocked path free for the regular file.
    fs::create_directories(blocked.parent_path());
    test::writeFile(blocked, "a file where a folder belongs");
    ASSERT_NO_FATAL_FAILURE(rebuild());

    // The job's error is the file system's, naming the folder that could not be made.
    ASSERT_TRUE(model->errorMessage());
    const std::string description = *model->errorMessage();
    EXPECT_EQ(lastLogMessage(), "Error: " + description);
    EXPECT_THAT(description, ::testing::StartsWith("Couldn't "));
    EXPECT_NE(description.find(blocked.string()), std::string::npos) << description;
    const std::string exists = std::make_error_code(std::errc::file_exists).message();
    const std::string notFolder = std::make_error_code(std::errc::not_a_directory).message();
    // Either reason can arise: making a folder where a file stands reports that it exists, while
    // going through that file to something below it reports that it is not a directory.
    EXPECT_TRUE(description.ends_with(": " + exists) || description.ends_with(": " + notFolder)) << description;

    // Every page Claude answered is in the project document on disk, with the design.
    const auto saved = store().loadAll();
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(saved[0].design);
    EXPECT_EQ(saved[0].builtPages.size(), 3u);
    for (const auto& page : project.captures) {
        ASSERT_TRUE(saved[0].builtPages.contains(page.path)) << page.path;
        // Ties each rebuilt page to the content it was made from.
        EXPECT_EQ(saved[0].builtPages.at(page.path).sourceHash, page.contentHash());
    }
    EXPECT_GT(saved[0].totalUsage.outputTokens, 0);
    // Memory and disk must agree after the failure, or a later save could undo what was kept.
    EXPECT_EQ(model->project(project.id), saved[0]);
    // The run did not finish: no preview, and the estimate stays for another try.
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
    EXPECT_TRUE(model->estimates().contains(project.id));

    // Once the file is out of the way, the retry writes the site without asking Claude again.
    const auto calls = api.requests(FakeAnthropicAPI::messagesPath).size();
    fs::remove(blocked);
    model->dismissError();
    RebuildFlow::start(*model, project.id);
    ASSERT_NO_FATAL_FAILURE(wait());
    // The streamed value is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    EXPECT_FALSE(model->errorMessage()) << *model->errorMessage();
    // An unchanged count shows that the saved design and pages were used again.
    EXPECT_EQ(api.requests(FakeAnthropicAPI::messagesPath).size(), calls);
    EXPECT_EQ(model->stage(project.id), Stage::rebuild);
    // Covers the root page, a nested page and a plain one; the heading comes from the scripted
    // answers.
    for (const auto* file : {"index.html", "about/team.html", "contact.html"})
        EXPECT_NE(test::readFile(site / file).find("<h1>"), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Faults, SiteWriteFaultTest,
                         ::testing::Values(Fault{"SiteFolderIsAFile", ""}, Fault{"PageFolderIsAFile", "about"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mossferry
