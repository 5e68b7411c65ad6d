// The set, deploy, export and checklist commands of the `mossferry` tool: deploy in-process
// (as `main` runs it) against the fake Cloudflare API with test credentials in place of the
// keychain, the others through the built tool with a throw-away data folder.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/CommandLine.h"
#include "core/project/ProjectStore.h"
#include "fakes/FakeCloudflareAPI.h"
#include "fakes/RecordingSleeper.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using Key = Keychain::Key;

// Printed by set on standard error while it still exits with 0. The line break belongs to it
// because tests compare the complete output.
const std::string nameHint = "Lowercase letters, digits, and dashes only (max 58).\n";

/// A project with a rebuilt home page, so that the deploy has a site to assemble.
Project rebuiltBakery() {
    Project p = Project::fromSourceURL(test::url("https://www.bakery.example/"));
    // The page is captured and built under the same path "/", which ties the two together. No
    // Pages project name is set, so tests that depend on one set it first.
    p.captures = {{.url = test::url("https://www.bakery.example/"), .path = "/", .originalPath = "/",
                   .title = "Bakery", .metaDescription = {}, .reducedHTML = "<h1>Bread</h1>",
                   .truncated = false, .assetURLs = {}, .links = {}, .forms = {}, .flags = {}, .nav = {},
                   .lang = "en", .screenshotFiles = {}, .transferBytes = {}, .requestCount = {}, .head = {}}};
    p.design = DesignSystem{.css = "body{margin:0}", .headerHTML = "<header>Bakery</header>",
                            .footerHTML = "<footer></footer>", .headHTML = "", .notes = ""};
    BuiltPage home;
    home.path = "/";
    home.title = "Bakery";
    home.bodyHTML = "<main><h1>Bread</h1></main>";
    p.builtPages["/"] = home;
    return p;
}

// Keeps one saved project in a temporary data folder and offers two ways to run a command on it.
// run stays in this process and can swap credentials and the API address, while mossferry starts
// the built tool and can only steer it through its environment. Both work on the same stored
// project.
class CommandLineDeployTest : public ::testing::Test {
protected:
    test::TempDir data;
    Project project = rebuiltBakery();

    // Has to match the place the built tool derives from XDG_DATA_HOME, or the two ways of running
    // would see different projects.
    fs::path projectsRoot() const { return data.path() / "Mossferry" / "Projects"; }
    ProjectStore store() const { return ProjectStore(projectsRoot()); }
    // Reads from disk on each call, so it shows what a command really saved and not the project
    // member. at(0) throws if nothing is stored.
    Project stored() const { return store().loadAll().at(0); }
    // The first eight characters are enough for the commands to find the project, so tests also
    // cover lookup by a shortened id.
    std::string id() const { return project.id.string().substr(0, 8); }

    void SetUp() override { store().save(project); }

    /// The built tool; the bus address leads nowhere so that no keyring can ever be reached.
    test::ProcessResult mossferry(const std::vector<std::string>& args) {
        // HOME is redirected along with XDG_DATA_HOME, so that a path built from either one ends
        // up in the temporary folder.
        return test::runProcess(MOSSFERRY_BINARY, args,
                                {{"XDG_DATA_HOME", data.path().string()},
                                 {"HOME", data.path().string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    }

    /// In-process, with `credentials` in place of the keychain and `fake` as the API.
    test::ProcessResult run(const std::vector<std::string>& args, const FakeCloudflareAPI& fake,
                            std::map<Key, std::string> credentials) {
        // Empty input: a command that tried to read an answer would get end of file instead of
        // blocking the test.
        std::istringstream in;
        std::ostringstream out, err;
        AppModel::Options options{
            .openStore = [root = projectsRoot()] { return ProjectStore(root); },
            .fallbackRoot = data.path() / "fallback",
            .readCredential = [credentials](Key key) -> std::optional<std::string> {
                // A key missing from the map gives nullopt, which lets a test leave out one
                // credential to play an incomplete setup.
                auto found = credentials.find(key);
                return found == credentials.end() ? std::nullopt : std::optional(found->second);
            },
            .retrySleeper = std::make_shared<RecordingSleeper>(),
            .cloudflareAPIBase = fake.apiBase(),
        };
        // Output is collected in the string streams and only read after run has returned.
        int status = CommandLine::run(args, {in, out, err}, std::move(options));
        return {status, out.str(), err.str()};
    }
};

TEST_F(CommandLineDeployTest, DeployRefusesEarlyThenPublishes) {
    FakeCloudflareAPI fake("account-51c0", "cf-token-e3a9");
    const std::map<Key, std::string> credentials{{Key::cloudflareAccountID, fake.accountID()},
                                                 {Key::cloudflareAPIToken, fake.apiToken()}};

    // Only the account ID is given. One of the two credentials must not be enough to start a
    // deploy.
    auto noCredentials = run({"deploy", id()}, fake, {{Key::cloudflareAccountID, fake.accountID()}});
    EXPECT_EQ(noCredentials.status, 1);
    EXPECT_EQ(noCredentials.err, "Add your Cloudflare account ID and API token in Settings first.\n");

    // The capital letters and the underscore break the naming rule. set saves the name anyway with
    // a hint, so it is deploy that has to refuse it.
    auto rename = run({"set", id(), "--name", "Bakery_Shop"}, fake, credentials);
    EXPECT_EQ(rename.status, 0) << rename.err;
    EXPECT_EQ(rename.err, nameHint);
    auto badName = run({"deploy", id()}, fake, credentials);
    EXPECT_EQ(badName.status, 1);
    EXPECT_EQ(badName.err, "Pages project names may only use lowercase letters, digits, and dashes (max 58).\n");
    // Neither refused deploy nor the rename may have contacted the API.
    EXPECT_EQ(fake.requestCount(), 0u);
    // Refused before the job: not even its title is logged.
    EXPECT_EQ(badName.err.find("Deploying"), std::string::npos);

    ASSERT_EQ(run({"set", id(), "--name", "bakery-shop"}, fake, credentials).status, 0);
    auto deploy = run({"deploy", id()}, fake, credentials);
    ASSERT_EQ(deploy.status, 0) << deploy.err;
    ASSERT_EQ(fake.deployments().size(), 1u);
    // Passed through the same URL type as the expected deployment address, so both sides are
    // written in the same normalized form.
    const std::string production = test::url("https://bakery-shop.pages.dev").absoluteString();
    EXPECT_EQ(deploy.out, "Production:      " + production + "\nThis deployment: " +
                              test::url(fake.deployments()[0].url).absoluteString() + "\n");
    // Taken from the manifest the fake received, so the test does not depend on how many files the
    // assembled site consists of.
    const std::string total = std::to_string(fake.deployments()[0].manifest.size());
    // Job titles follow a bracketed prefix, matched only by its closing bracket, and steps are
    // indented by two spaces. Each line is searched for on its own, so their order is not checked.
    for (std::string line : {"] Deploying to Cloudflare Pages\n", "  Preparing the Pages project\u2026\n",
                             "  Collecting files\u2026\n", "  Creating deployment\u2026\n"})
        EXPECT_NE(deploy.err.find(line), std::string::npos) << line << "\n" << deploy.err;
    EXPECT_NE(deploy.err.find("  Hashed " + total + " files\n"), std::string::npos) << deploy.err;
    // Uploaded and total are equal because this is the first deploy to this fake, which holds none
    // of the files yet.
    EXPECT_NE(deploy.err.find("] Deployed: uploaded " + total + " of " + total + " files \u2192 " + production + "\n"),
              std::string::npos)
        << deploy.err;
    // The address must also be saved with the project, not just printed.
    EXPECT_EQ(stored().productionURL, test::url(production));
}

TEST_F(CommandLineDeployTest, SetEditsTheFieldsAndRefusesABadPageLimit) {
    // All four options are given at once, and the name is valid, so the output includes the future
    // address and no hint.
    auto set = mossferry({"set", id(), "--name", "my-bakery", "--contact-to", "a@bakery.example, b@bakery.example",
                          "--contact-from", "Website <hello@bakery.example>", "--pages", "120"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Saved www.bakery.example\nWill be live at: https://my-bakery.pages.dev\n");
    EXPECT_EQ(set.err, "");
    Project edited = stored();
    EXPECT_EQ(edited.pagesProjectName, "my-bakery");
    EXPECT_EQ(edited.contactTo, "a@bakery.example, b@bakery.example");
    EXPECT_EQ(edited.contactFrom, "Website <hello@bakery.example>");
    EXPECT_EQ(edited.pageLimit, 120);

    // An invalid name is kept, as typed, with the rule as a hint.
    auto invalid = mossferry({"set", id(), "--name", "My Bakery"});
    EXPECT_EQ(invalid.status, 0);
    // The line with the future address is absent, as an invalid name cannot become one.
    EXPECT_EQ(invalid.out, "Saved www.bakery.example\n");
    EXPECT_EQ(invalid.err, nameHint);
    EXPECT_EQ(stored().pagesProjectName, "My Bakery");

    // Clearing an address is an edit too.
    ASSERT_EQ(mossferry({"set", id(), "--contact-from", ""}).status, 0);
    EXPECT_EQ(stored().contactFrom, "");

    // Bad usage of each kind: limits out of range, a number with trailing characters, no option,
    // an option without its value, no project and an unknown option. The row with a valid name and
    // the limit 300 shows that all options are checked before any is stored.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"set", id(), "--pages", "0"},
             {"set", id(), "--pages", "201"},
             {"set", id(), "--pages", "12x"},
             {"set", id(), "--name", "other", "--pages", "300"},  // nothing is saved
             {"set", id()},
             {"set", id(), "--name"},
             {"set", "--name", "other"},
             {"set", id(), "--colour", "blue"}}) {
        auto refused = mossferry(args);
        // Status 2 stands for wrong usage, unlike the 1 of a command that was understood but could
        // not be carried out.
        EXPECT_EQ(refused.status, 2) << testing::PrintToString(args);
        EXPECT_NE(refused.err.find("Usage: mossferry set <project>"), std::string::npos) << refused.err;
    }
    // Checked once after the loop: had any row saved a limit or the name "other", it would show
    // here.
    EXPECT_EQ(stored().pageLimit, 120);
    EXPECT_EQ(stored().pagesProjectName, "My Bakery");
}

TEST_F(CommandLineDeployTest, ChecklistPrintsTheSevenNumberedSteps) {
    // The steps quote the address and the project name, so a known name is set first.
    ASSERT_EQ(mossferry({"set", id(), "--name", "my-bakery"}).status, 0);
    auto checklist = mossferry({"checklist", id()});
    ASSERT_EQ(checklist.status, 0) << checklist.err;
    std::vector<std::string> lines;
    std::istringstream text(checklist.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << checklist.out;
    // Searching backwards from position 0 only matches at the start of the line, so this means
    // "begins with": index 0 must begin with "1. ".
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(std::to_string(i + 1) + ". ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[0], "1. Open https://my-bakery.pages.dev and check every page, form, and gallery.");
    EXPECT_NE(lines[1].find("\u2192 my-bakery \u2192 Custom domains"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("add bakery.example and www.bakery.example."), std::string::npos) << lines[1];
    EXPECT_EQ(mossferry({"checklist"}).status, 2);
}

TEST_F(CommandLineDeployTest, ExportCopiesIntoNewSubfoldersOfAnExistingFolder) {
    // The site folder is filled by hand, as export copies what is there. The nested file checks
    // that subfolders are copied too.
    test::writeFile(store().siteDirectory(project.id) / "index.html", "<h1>Bread</h1>");
    test::writeFile(store().siteDirectory(project.id) / "assets" / "0a1b2c3d4e-rye.jpg", "jpeg bytes");
    test::TempDir out;

    auto first = mossferry({"export", id(), out.path().string()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Exported to " + (out.path() / "bakery-example-site").string() + "\n");
    auto second = mossferry({"export", id(), out.path().string()});
    // The first export is left alone and the next free name, ending in -2, is used.
    EXPECT_EQ(second.out, "Exported to " + (out.path() / "bakery-example-site-2").string() + "\n");
    EXPECT_EQ(test::readFile(out.path() / "bakery-example-site-2" / "assets" / "0a1b2c3d4e-rye.jpg"), "jpeg bytes");

    // A name that tries to climb out still lands inside the chosen folder.
    ASSERT_EQ(mossferry({"set", id(), "--name", "../../outside"}).status, 0);
    auto climbing = mossferry({"export", id(), out.path().string()});
    ASSERT_EQ(climbing.status, 0) << climbing.err;
    EXPECT_EQ(climbing.out, "Exported to " + (out.path() / "outside-site").string() + "\n");
    EXPECT_EQ(test::readFile(out.path() / "outside-site" / "index.html"), "<h1>Bread</h1>");
    // Exactly the three folders exported above, so no attempt left anything else behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);

    // The target folder must already exist. A missing one is treated as wrong usage and is not
    // created.
    auto missing = mossferry({"export", id(), (out.path() / "no-such-folder").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("Usage: mossferry export <project> <folder>"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(out.path() / "no-such-folder"));
}

TEST_F(CommandLineDeployTest, ExportWithoutASiteFolderFails) {
    test::TempDir out;
    // Nothing was deployed or written for this project, so there is no site folder to copy.
    auto result = mossferry({"export", id(), out.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("Export failed: Couldn't ", 0), 0u) << result.err;
    // A failed export must not leave an empty or partial folder at the target.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

}  // namespace
}  // namespace mossferry
