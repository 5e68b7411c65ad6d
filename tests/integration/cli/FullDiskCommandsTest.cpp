// The commands of the `mossferry` tool on a disk that fills up, run in-process (as `main`
// runs them) over a store whose writes fail on demand: whatever did not reach the disk makes
// the command fail, saying so, and nothing half made is left behind.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/CommandLine.h"
#include "core/project/ProjectStore.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/FaultyFileWriter.h"
#include "fakes/RecordingSleeper.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using Answer = FakeAnthropicAPI::Answer;

// The system's text for ENOSPC, which the error messages are expected to end with.
const std::string noSpace = "No space left on device";

std::string pageJSON(const std::string& heading) {
    return JSONValue::object({{"title", heading}, {"bodyHTML", "<main><h1>" + heading + "</h1></main>"}}).encoded();
}

/// A bakery of three captured pages, each rebuilt once, with its site folder written.
Project rebuiltBakery() {
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example/"));
    // The `set` test compares the whole loaded project with this one, so the time is cut to whole
    // seconds and equality does not hang on fractions surviving the document.
    project.createdAt = std::chrono::floor<std::chrono::seconds>(project.createdAt);
    project.pagesProjectName = "bakery";
    // With the design already there, a rebuild has only outdated pages to ask for.
    project.design = DesignSystem{.css = "body{color:#333}", .headerHTML = "<header>Bakery</header>",
                                  .footerHTML = "<footer></footer>", .headHTML = "", .notes = ""};
    for (const std::string path : {"/", "/about", "/menu"}) {
        PageCapture page = test::pageCapture("https://www.bakery.example" + path, path);
        page.title = "Bakery " + path;
        page.reducedHTML = "<h1>Bread " + path + "</h1>";
        // The stored hash equals that of the capture, which makes the page count as unchanged. It
        // has to be read here, before the capture is moved into the project below.
        project.builtPages[path] = {.path = path, .title = page.title, .metaDescription = "",
                                    .bodyHTML = "<main><h1>Built " + path + "</h1></main>", .pageCSS = "",
                                    .notes = "", .sourceHash = page.contentHash()};
        project.captures.push_back(std::move(page));
    }
    return project;
}

// One writer, `disk`, is behind every store made here, both the test's own and the one the command
// opens. A failure set with fail() therefore hits both, so a test must save its project first and
// only then break the disk. Loading with stored() still works while writes fail.
class FullDiskCommandsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeAnthropicAPI api;
    std::shared_ptr<FaultyFileWriter> disk = FaultyFileWriter::make();
    Project project = rebuiltBakery();

    // The projects get a folder of their own below the temporary one, so a test can check that it
    // is empty without meeting the fallback folder.
    fs::path root() const { return dir.path() / "Projects"; }
    ProjectStore store() const { return ProjectStore(root(), disk); }
    Project stored() const { return store().loadAll().at(0); }
    std::string id() const { return project.id.string().substr(0, 8); }

    void SetUp() override {
        // The request is not looked at: every message gets the same page, whose heading "Changed"
        // differs from the "Built" headings saved before.
        api.respondWith([](const JSONValue&) -> std::optional<Answer> { return Answer::text(pageJSON("Changed")); });
    }

    /// Saves the project through the healthy disk, with its site folder.
    void saveProject() {
        store().save(project);
        test::writeFile(store().siteDirectory(project.id) / "index.html", "<h1>Bread</h1>");
        test::writeFile(store().siteDirectory(project.id) / "assets" / "0a1b2c3d4e-rye.jpg", "jpeg bytes");
    }

    // The command's store writes through the same faulty disk as the test's, so what a test has
    // set to fail takes effect inside the command.
    test::ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        AppModel::Options options{
            .openStore = [this] { return store(); },
            .fallbackRoot = dir.path() / "fallback",
            .readCredential = [key = api.apiKey()](Keychain::Key) { return std::optional(key); },
            .anthropicBaseURL = api.baseURL(),
            .retrySleeper = std::make_shared<RecordingSleeper>(),
        };
        int status = CommandLine::run(args, {in, out, err}, std::move(options));
        return {status, out.str(), err.str()};
    }

    /// The last line the command wrote to standard error.
    static std::string lastLine(const std::string& err) {
        // Only one closing newline is dropped, so "a\nb\n" gives "b". Without any newline left,
        // rfind returns npos, and npos + 1 wraps to 0, which yields the whole text; empty input
        // gives an empty line.
        std::string text = err;
        if (text.ends_with('\n')) text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

TEST_F(FullDiskCommandsTest, NewLeavesNoFolderBehindWhenItsDocumentCannotBeWritten) {
    disk->fail({.pathContains = "project.json"});
    auto created = run({"new", "bakery.example", "--i-own-this-site"});
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.out, "");
    EXPECT_TRUE(created.err.starts_with("Couldn't save project: Couldn't write ")) << created.err;
    EXPECT_TRUE(created.err.ends_with(noSpace + "\n")) << created.err;
    // The root itself must exist, as is_empty throws for a missing path; what may not remain is
    // the new project's folder in it.
    EXPECT_TRUE(fs::is_empty(root()));

    disk->heal();
    // A folder left without a readable document would make `list` complain, so an empty error
    // output confirms the cleanup from the user's side.
    auto listed = run({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
}

TEST_F(FullDiskCommandsTest, SetFailsAndTheDocumentKeepsItsFields) {
    saveProject();
    disk->fail({.pathContains = "project.json"});
    auto set = run({"set", id(), "--name", "new-bakery", "--pages", "9"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.out, "");
    EXPECT_TRUE(set.err.ends_with(noSpace + "\n")) << set.err;
    // Comparing whole projects covers the fields named on the command line and every other one
    // that takes part in equality.
    EXPECT_EQ(stored(), project);
}

TEST_F(FullDiskCommandsTest, RebuildAndReviseFailWithWhatWasKeptAsTheLastLine) {
    // One page left to rebuild, whose answer cannot be saved.
    project.captures[1].reducedHTML += "<p>New spelt loaf.</p>";
    // The changed capture of /about no longer matches the hash of its built page, so one page of
    // three is due. It is saved while the disk still works.
    saveProject();
    // Only paths containing project.json are refused, so the paid answer can still be kept
    // elsewhere in the project folder even though the document cannot take it.
    disk->fail({.pathContains = "project.json"});
    auto rebuild = run({"rebuild", id(), "--yes"});
    EXPECT_EQ(rebuild.status, 1);
    EXPECT_EQ(rebuild.out.find("Site written to"), std::string::npos) << rebuild.out;
    EXPECT_TRUE(lastLine(rebuild.err).find("] Error: Saved 0 of 1 rebuilt page; 1 more was paid for and is kept in "
                                           "the project folder until an estimate or rebuild can save it: ") !=
                std::string::npos)
        << rebuild.err;
    EXPECT_TRUE(rebuild.err.ends_with(noSpace + "\n")) << rebuild.err;

    // A revision first saves what the rebuild paid for, and pays for nothing while it cannot.
    const auto calls = api.requests(FakeAnthropicAPI::messagesPath).size();
    // `calls` was counted after the rebuild, so the two later comparisons with it show that
    // neither the revision nor the estimate sent another message.
    auto revise = run({"revise", id(), "/menu", "Warmer"});
    EXPECT_EQ(revise.status, 1);
    EXPECT_EQ(revise.out, "");
    EXPECT_NE(lastLine(revise.err).find("] Error: Couldn't save 1 rebuilt page that an earlier run paid for, so "
                                        "nothing more is paid for now; it stays in the project folder for the next "
                                        "try: "),
              std::string::npos)
        << revise.err;
    EXPECT_EQ(api.requests(FakeAnthropicAPI::messagesPath).size(), calls);
    EXPECT_EQ(stored().builtPages, project.builtPages);

    // Once there is room, the estimate saves the answer, and plans nothing to pay for again.
    disk->heal();
    // The estimate first moves the kept answer into the document and then compares hashes. The
    // answer belongs to the changed capture of /about, so that page now counts as unchanged like
    // the other two.
    auto estimate = run({"estimate", id()});
    EXPECT_EQ(estimate.status, 0) << estimate.err;
    EXPECT_NE(estimate.err.find("] Saved 1 rebuilt page that an earlier run paid for but couldn't save\n"),
              std::string::npos)
        << estimate.err;
    EXPECT_TRUE(estimate.out.starts_with("0 pages to rebuild, 3 unchanged.")) << estimate.out;
    EXPECT_EQ(stored().builtPages.at("/about").bodyHTML, "<main><h1>Changed</h1></main>");
    EXPECT_EQ(api.requests(FakeAnthropicAPI::messagesPath).size(), calls);
}

TEST_F(FullDiskCommandsTest, ExportThatRunsOutOfRoomFailsAndLeavesNoPartialCopy) {
    saveProject();
    test::TempDir out;
    // The first copy into the target goes through and the next one fails, so the export has
    // already put something there that it must take away again. The filter names the target
    // folder, which leaves the store's own files alone.
    disk->fail({.pathContains = out.path().string(), .allowed = 1, .operation = FaultyFileWriter::Operation::copy});
    auto exported = run({"export", id(), out.path().string()});
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.out, "");
    EXPECT_TRUE(exported.err.starts_with("Export failed: Couldn't write ")) << exported.err;
    EXPECT_TRUE(exported.err.ends_with(noSpace + "\n")) << exported.err;
    // Not even the folder made for the copy may stay behind.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(FullDiskCommandsTest, AReportFileThatCannotBeWrittenFailsTheCommand) {
    saveProject();
    test::TempDir out;
    const auto file = out.path() / "report.html";
    // The project is stored without trouble; only the report, which goes through the same writer,
    // is refused.
    disk->fail({.pathContains = "report.html"});
    auto report = run({"report", id(), "--html", file.string()});
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.err.find("Wrote the report"), std::string::npos) << report.err;
    EXPECT_TRUE(report.err.ends_with("Couldn't write " + file.string() + ": " + noSpace + "\n")) << report.err;
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FullDiskCommandsTest, ExportCopiesOnlyFoldersAndRegularFilesAndNamesWhatItLeftOut) {
    saveProject();
    test::TempDir outside;
    test::writeFile(outside.path() / "secret.txt", "not part of the site");
    const auto site = store().siteDirectory(project.id);
    // One link to a file and one to a folder, both leading out of the site: following either would
    // bring outside content into the export.
    fs::create_symlink(outside.path() / "secret.txt", site / "assets" / "leak.txt");
    fs::create_directory_symlink(outside.path(), site / "linked");
    test::TempDir out;
    auto exported = run({"export", id(), out.path().string()});
    // Leaving out the links is no failure: the command succeeds and names them on standard error,
    // while standard output keeps to its single line.
    ASSERT_EQ(exported.status, 0) << exported.err;
    const auto copy = out.path() / "bakery-site";
    EXPECT_EQ(exported.out, "Exported to " + copy.string() + "\n");
    // The message gives the link's path relative to the site folder and its target as the link
    // holds it.
    for (const auto& [path, target] : {std::pair{"assets/leak.txt", outside.path() / "secret.txt"},
                                       std::pair{"linked", outside.path()}})
        EXPECT_NE(exported.err.find(std::string("Left out ") + path + " (a symbolic link to " + target.string() +
                                    "): only folders and regular files are copied.\n"),
                  std::string::npos)
            << exported.err;
    EXPECT_EQ(test::readFile(copy / "assets" / "0a1b2c3d4e-rye.jpg"), "jpeg bytes");
    EXPECT_EQ(test::readFile(copy / "index.html"), "<h1>Bread</h1>");
    // symlink_status looks at the link itself. Plain fs::exists(path) follows links and would miss
    // a copied one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "assets" / "leak.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "linked")));
}

}  // namespace
}  // namespace mossferry
