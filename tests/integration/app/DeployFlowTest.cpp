// The deploy and export flows of the application model, with the real site assembler and
// Pages deployer against the fake Cloudflare API on 127.0.0.1 and test credentials in place
// of the keychain.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/AppModel.h"
#include "app/flows/DeployFlow.h"
#include "app/flows/ExportFlow.h"
#include "core/deploy/PagesDeployer.h"
#include "fakes/FakeCloudflareAPI.h"
#include "fakes/RecordingSleeper.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Key = Keychain::Key;
using Route = FakeCloudflareAPI::Route;
using Variable = FakeCloudflareAPI::Variable;
using Step = std::pair<std::string, std::optional<double>>;

// The expected messages are written out in full here, so a change of wording in the flow has to be
// made in both places.
const std::string credentialsMessage = "Add your Cloudflare account ID and API token in Settings first.";
const std::string nameMessage = "Pages project names may only use lowercase letters, digits, and dashes (max 58).";
// Expected in the log only when the site has a form and the key or the recipient is missing; a
// site without forms must not cause it.
const std::string formWarning =
    "Forms are deployed but won't send until a Resend key (Settings) and a contact email are set.";

// The path goes into the title and the content, so the two captures differ from each other.
PageCapture capture(const std::string& path) {
    PageCapture page = test::pageCapture("https://www.bakery.example" + path, path);
    page.title = "Bakery " + path;
    page.metaDescription = "Fresh bread";
    page.reducedHTML = "<h1>Bread at " + path + "</h1>";
    return page;
}

// `heading` is the part a test can look for in the written file to see that this page's body
// reached it.
BuiltPage built(const std::string& path, const std::string& heading) {
    BuiltPage page;
    page.path = path;
    page.title = "Bakery " + path;
    page.bodyHTML = "<main><h1>" + heading + "</h1></main>";
    return page;
}

/// A rebuilt two-page site: a design and both pages, so that the assembler writes a folder.
Project bakery() {
    Project p = Project::fromSourceURL(test::url("https://www.bakery.example/"));
    // Whole seconds keep the comparisons between the stored and the loaded project independent of
    // how fractions of a second are saved.
    p.createdAt = std::chrono::floor<std::chrono::seconds>(p.createdAt);
    p.captures = {capture("/"), capture("/about")};
    p.design = DesignSystem{.css = "body{font-family:serif}", .headerHTML = "<header>Bakery</header>",
                            .footerHTML = "<footer>Since 1910</footer>", .headHTML = "", .notes = ""};
    // The keys match the paths of the captures above; a page needs both its capture and its built
    // body to be part of this site.
    p.builtPages["/"] = built("/", "Welcome");
    p.builtPages["/about"] = built("/about", "Our ovens");
    return p;
}

// Drops the prefix up to the first "] ": in "[14:02] Done" that is found at 6, so the text from 8,
// "Done", remains. A line without it comes back whole.
std::string message(const std::string& line) {
    auto end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

// `uploaded` counts the files sent by this deploy and `total` the files of the whole site, so an
// unchanged site reads "uploaded 0 of" its total.
std::string deployedLine(std::size_t uploaded, std::size_t total, const std::string& production) {
    return "Deployed: uploaded " + std::to_string(uploaded) + " of " + std::to_string(total) + " files \u2192 " +
           production;
}

// Counts over the fake's whole life, not per deploy. A test with several deploys has to compare
// with the running sum.
std::size_t uploadedFiles(const FakeCloudflareAPI& fake) {
    std::size_t count = 0;
    for (const auto& batch : fake.uploadBatches()) count += batch.size();
    return count;
}

// Holds one project, one fake service and one model. A test changes `project` before `start()`,
// which saves it and opens the model on it; from then on changes go through `edit`, and `deploy`
// runs one job to its end. `stored` and the fake's failures can change between deploys.
// `current()` shows the model's view and `onDisk()` what was really saved.
class DeployFlowTest : public ::testing::Test {
protected:
    test::TempDir dir;
    FakeCloudflareAPI fake{"account-7d41", "cf-token-5b2e90a1"};
    RunLoop loop;
    // Shared with the model, so a test can still set `onPause` and read the pauses after the model
    // has been built.
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    /// The stand-in keychain; read on the main thread only.
    std::map<Key, std::optional<std::string>> stored{{Key::cloudflareAccountID, fake.accountID()},
                                                     {Key::cloudflareAPIToken, fake.apiToken()}};
    // The state before `start()`. Afterwards only its id is used, because deploys and edits change
    // the model's copy and not this one.
    Project project = bakery();
    std::unique_ptr<AppModel> model;
    /// Every distinct (detail, progress) the job showed, in order.
    std::vector<Step> steps;

    // A new store on the same folder for each call, so what it loads comes from the files and not
    // from the model's memory.
    ProjectStore store() const { return ProjectStore(dir.path() / "Projects"); }
    fs::path site() const { return store().siteDirectory(project.id); }

    // The project is saved before the model exists, so the model finds it when it opens the same
    // folder.
    void start() {
        store().save(project);
        AppModel::Options options{
            .openStore = [root = dir.path() / "Projects"] { return ProjectStore(root); },
            .fallbackRoot = dir.path() / "Fallback",
            .readCredential = [this](Key key) -> std::optional<std::string> {
                // Looked up at every read, so a changed entry takes effect with the next deploy. A
                // missing entry and an entry without a value both mean no credential; an empty
                // string is passed on as it is.
                auto found = stored.find(key);
                return found == stored.end() ? std::nullopt : found->second;
            },
            .retrySleeper = sleeper,
            .cloudflareAPIBase = fake.apiBase(),
        };
        model = std::make_unique<AppModel>(loop, std::move(options));
        model->observe([this](const ModelChange& change) {
            const ModelField field = change.field;
            // A change can be reported when no job is left to describe, so the job is checked
            // before it is read.
            if (field != ModelField::jobProgress || !model->job()) return;
            Step step{model->job()->detail, model->job()->progress};
            // Only a repeat of the last step is dropped: A, A, B, A is kept as A, B, A, so a
            // return to an earlier step stays visible.
            if (steps.empty() || steps.back() != step) steps.push_back(step);
        });
    }

    /// Changes the project through the model, as the deploy view's fields do.
    void edit(const std::function<void(Project&)>& change) {
        // Starts from the model's project, not from the `project` member, which would overwrite
        // the addresses recorded by earlier deploys.
        Project p = current();
        change(p);
        model->save(p);
    }

    void deploy() {
        // Steps belong to one run; without this a later deploy could pass on the steps of an
        // earlier one.
        steps.clear();
        model->runJob(DeployFlow(project.id).job());
        auto deadline = std::chrono::steady_clock::now() + 30s;
        // The deadline only keeps a stuck job from blocking the test run; the assertion below then
        // reports it.
        loop.runUntil([&] { return !model->isJobRunning() || std::chrono::steady_clock::now() > deadline; }, 5ms);
        // A fatal assertion in a helper ends the helper, not the test that called it. Whether the
        // job ended in an error is left to the caller, since some tests expect one.
        ASSERT_FALSE(model->isJobRunning()) << "job did not finish";
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        for (const auto& line : model->log()) lines.push_back(message(line));
        return lines;
    }
    std::string lastMessage() const { return model->log().empty() ? "" : message(model->log().back()); }
    Project current() const { return *model->project(project.id); }
    // Reads the saved files again on each call and throws when the project is missing, which fails
    // the test instead of comparing with an empty project.
    Project onDisk() const {
        for (auto& p : store().loadAll())
            if (p.id == project.id) return p;
        throw std::runtime_error("project not on disk");
    }
    /// Whether `wanted` appears among the job's steps in this order.
    bool stepsInOrder(const std::vector<Step>& wanted) const {
        // Each search goes on from where the last one matched, so other steps may lie between: in
        // A, B, C the list A, C is found and C, A is not.
        auto at = steps.begin();
        for (const auto& step : wanted) {
            at = std::find(at, steps.end(), step);
            if (at == steps.end()) return false;
        }
        return true;
    }
    // Printed when an order check fails, as the check itself only says false. A step without a
    // progress value shows "none".
    std::string stepsText() const {
        std::string text;
        for (const auto& [detail, progress] : steps)
            text += detail + " @ " + (progress ? std::to_string(*progress) : "none") + "\n";
        return text;
    }
};

// ---------------------------------------------------------------------------------------------
// Deploy

TEST_F(DeployFlowTest, RefusesWithoutCredentialsOrWithAnInvalidNameBeforeAnyRequest) {
    // `accountID` and `apiToken` tell a missing value from an empty string, and the cases expect
    // the same refusal for both.
    struct Case {
        std::string what;
        std::optional<std::string> accountID;
        std::optional<std::string> apiToken;
        std::string pagesName;
        std::string error;
    };
    // One thing is wrong in each case but one: there the credentials and the name are both bad,
    // and the message shows which check comes first.
    const std::vector<Case> cases = {
        {"no account ID", std::nullopt, fake.apiToken(), "bakery-example", credentialsMessage},
        {"empty account ID", "", fake.apiToken(), "bakery-example", credentialsMessage},
        {"no API token", fake.accountID(), std::nullopt, "bakery-example", credentialsMessage},
        {"empty API token", fake.accountID(), "", "bakery-example", credentialsMessage},
        {"credentials are checked before the name", std::nullopt, std::nullopt, "Bad_Name", credentialsMessage},
        {"upper-case letter", fake.accountID(), fake.apiToken(), "Bakery-Example", nameMessage},
        {"empty name", fake.accountID(), fake.apiToken(), "", nameMessage},
        {"trailing dash", fake.accountID(), fake.apiToken(), "bakery-", nameMessage},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both credentials are set for every case, so nothing is left over from the case before.
        stored[Key::cloudflareAccountID] = c.accountID;
        stored[Key::cloudflareAPIToken] = c.apiToken;
        edit([&](Project& p) { p.pagesProjectName = c.pagesName; });
        // Clears the last case's alert, so the message checked below must come from this deploy.
        model->dismissError();
        deploy();
        EXPECT_EQ(model->errorMessage(), c.error);
        EXPECT_EQ(lastMessage(), "Error: " + c.error);
        // The fake counts from its creation, so zero here also covers the cases before this one.
        EXPECT_EQ(fake.requestCount(), 0u);
        // Refused before the site folder is rewritten from the project.
        EXPECT_FALSE(fs::exists(site() / "index.html"));
        EXPECT_FALSE(onDisk().productionURL);
        EXPECT_FALSE(onDisk().lastDeploymentURL);
    }
}

// A project whose site folder an earlier version wrote, each page in its folder: the deploy
// rewrites the folder in today's layout and ships each page once, never the stale copy too.
TEST_F(DeployFlowTest, ASiteFolderInTheOldLayoutShipsEachPageOnce) {
    start();
    // Written before the deploy, so the assembler meets a folder that already holds a page at its
    // old place.
    test::writeFile(site() / "about" / "index.html", "<h1>About, as an earlier version wrote it</h1>");
    deploy();
    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    ASSERT_EQ(fake.deployments().size(), 1u);
    const auto manifest = fake.deployments()[0].manifest;
    // The manifest lists what was shipped, and the check of the folder after it shows that the old
    // file was removed and not just left out of the upload.
    EXPECT_TRUE(manifest.contains("/about.html"));
    EXPECT_FALSE(manifest.contains("/about/index.html"));
    EXPECT_FALSE(fs::exists(site() / "about" / "index.html"));
    EXPECT_EQ(fake.deployments()[0].serve("/about"), (PagesAssetServer::Answer{200, "/about.html", ""}));
}

TEST_F(DeployFlowTest, FirstDeployUploadsEverythingTheSecondNothingAndAnEditOnlyWhatChanged) {
    // Without a form nothing goes to the environment, even with a key and an address stored.
    stored[Key::resendAPIKey] = "re_live_key";
    // Set before `start()`, which saves the project with it.
    project.contactTo = "owner@bakery.example";
    start();
    // The address goes through the URL type, so the expected log line has the form in which that
    // type prints it. The name "bakery-example" isn't set by the test; it comes with the project
    // made from the source address.
    const std::string production = test::url("https://bakery-example.pages.dev").absoluteString();

    deploy();
    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    ASSERT_EQ(fake.deployments().size(), 1u);
    const auto first = fake.deployments()[0];
    // The size is read from the manifest, so a change in the assembler's set of files doesn't
    // break the counts below.
    const std::size_t total = first.manifest.size();
    ASSERT_GT(total, 3u);
    EXPECT_EQ(uploadedFiles(fake), total);
    EXPECT_TRUE(fake.project("bakery-example"));
    EXPECT_TRUE(fake.project("bakery-example")->envVars.empty());
    // With no variables to set, the request that would change the project's settings isn't sent at
    // all.
    EXPECT_EQ(fake.requestCount(Route::updateProject), 0u);
    EXPECT_TRUE(first.manifest.contains("/about.html"));
    EXPECT_EQ(lastMessage(), deployedLine(total, total, production));
    const auto lines = messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), formWarning), 0);
    const std::string n = std::to_string(total);
    // A step without a number has no measurable progress; only the upload counts, from 0.0 to 1.0.
    // For 9 files it would read "0/9" first and "9/9" at the end.
    EXPECT_TRUE(stepsInOrder({{"Preparing the Pages project\u2026", std::nullopt},
                              {"Collecting files\u2026", std::nullopt},
                              {"Hashed " + n + " files", std::nullopt},
                              {"Uploading 0/" + n + " changed files\u2026", 0.0},
                              {"Uploading " + n + "/" + n + " changed files\u2026", 1.0},
                              {"Creating deployment\u2026", std::nullopt}}))
        << stepsText();
    EXPECT_EQ(current().productionURL, test::url(production));
    EXPECT_EQ(current().lastDeploymentURL, test::url(first.url));
    // Compares the whole project, so anything the deploy changed in memory but didn't save shows
    // here.
    EXPECT_EQ(onDisk(), current());
    EXPECT_EQ(model->stage(project.id), Stage::crawl);  // deploying moves no stage

    // Unchanged: nothing is sent, and the new deployment's address is recorded all the same.
    deploy();
    ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
    ASSERT_EQ(fake.deployments().size(), 2u);
    // The count runs on across deploys, so an unchanged sum means that the second one sent
    // nothing.
    EXPECT_EQ(uploadedFiles(fake), total);
    // With nothing to send the step shows full progress at once.
    EXPECT_TRUE(stepsInOrder({{"All files already uploaded", 1.0}})) << stepsText();
    EXPECT_EQ(lastMessage(), deployedLine(0, total, production));
    const auto second = fake.deployments()[1];
    // Each deployment has an address of its own, so the recorded one must move on even when no
    // file changed.
    EXPECT_NE(second.url, first.url);
    EXPECT_EQ(onDisk().lastDeploymentURL, test::url(second.url));

    // A page edited in the project reaches the folder, and only changed files are sent.
    edit([](Project& p) { p.builtPages["/about"].bodyHTML = "<main><h1>Fresh rye daily</h1></main>"; });
    deploy();
    ASSERT_EQ(fake.deployments().size(), 3u);
    // Looks at the folder first: the edit is in the project only, and the deploy has to write it
    // out before it collects the files.
    EXPECT_NE(test::readFile(site() / "about.html").find("Fresh rye daily"), std::string::npos);
    const auto third = fake.deployments()[2];
    std::size_t changed = 0;
    // Adds 1 for each path whose hash differs. `at` throws for a path the second deployment didn't
    // have, so an edit that adds a file fails the test.
    for (const auto& [path, hash] : third.manifest) changed += second.manifest.at(path) != hash;
    // The exact number is left open, as other files may depend on a page's text; it must only be
    // more than none and less than all.
    EXPECT_GE(changed, 1u);
    EXPECT_LT(changed, total);
    // The sum of the three deploys: all files, then none, then the changed ones.
    EXPECT_EQ(uploadedFiles(fake), total + changed);
    EXPECT_EQ(lastMessage(), deployedLine(changed, total, production));
}

TEST_F(DeployFlowTest, ContactFormSettingsBecomeTheEnvironment) {
    struct Case {
        std::string what;
        std::optional<std::string> resendKey;
        std::string contactTo;
        std::string contactFrom;
        std::map<std::string, Variable> environment;  ///< empty: none is set
    };
    // Two recipients in one string; the variable is expected to hold the same string, not a list.
    const std::string to = "owner@bakery.example, shop@bakery.example";
    const std::string from = "Website <hello@bakery.example>";
    // The key and the recipient are both needed, the sender is optional. If one of the needed two
    // is missing or the key is empty, nothing is set, not even the values that are there.
    const std::vector<Case> cases = {
        {"all three", "re_key_1", to, from,
         {{"CONTACT_TO", {"plain_text", to}}, {"CONTACT_FROM", {"plain_text", from}},
          {"RESEND_API_KEY", {"secret_text", "re_key_1"}}}},
        {"no sender address", "re_key_2", to, "",
         {{"CONTACT_TO", {"plain_text", to}}, {"RESEND_API_KEY", {"secret_text", "re_key_2"}}}},
        {"no contact address", "re_key_3", "", from, {}},
        {"no Resend key", std::nullopt, to, from, {}},
        {"empty Resend key", "", to, from, {}},
    };
    // Gives the "/about" page a form, both as a flag and as a captured form, before `start()`
    // saves the project.
    project.captures[1].flags = {FeatureFlag::form};
    project.captures[1].forms = {CapturedForm{{FormField{"email", "email", "Email", true}}}};
    start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case deploys to a Pages project of its own, "bakery-0", "bakery-1" and so on, so
        // variables set by one case can't pass for those of another.
        const std::string name = "bakery-" + std::to_string(i);
        stored[Key::resendAPIKey] = c.resendKey;
        edit([&](Project& p) {
            p.pagesProjectName = name;
            p.contactTo = c.contactTo;
            p.contactFrom = c.contactFrom;
        });
        // The log and the request counts grow over all cases; these marks limit the checks below
        // to what this deploy added.
        const auto logBefore = model->log().size();
        const auto updatesBefore = fake.requestCount(Route::updateProject);
        deploy();
        ASSERT_FALSE(model->errorMessage()) << *model->errorMessage();
        // The form still deploys, with its worker.
        ASSERT_EQ(fake.deployments().size(), i + 1);
        // The missing settings must not stop the form's worker from being shipped; only its
        // variables are left out.
        EXPECT_FALSE(fake.deployments().back().workerParts.empty());
        // `rfind` with position 0 only tries the start of the line, so this checks the prefix and
        // leaves the counts open.
        EXPECT_EQ(lastMessage().rfind("Deployed: uploaded ", 0), 0u) << lastMessage();
        const auto lines = messages();
        const bool warned = std::find(lines.begin() + static_cast<std::ptrdiff_t>(logBefore), lines.end(),
                                      formWarning) != lines.end();
        // Ties the two together: a warning exactly when no variables are set.
        EXPECT_EQ(warned, c.environment.empty());
        auto pages = fake.project(name);
        ASSERT_TRUE(pages);
        if (c.environment.empty()) {
            EXPECT_EQ(fake.requestCount(Route::updateProject), updatesBefore);
            EXPECT_TRUE(pages->envVars.empty());
        } else {
            // Both environments must get the same set. A missing one reads as an empty map and
            // fails the comparison.
            EXPECT_EQ(pages->envVars["production"], c.environment);
            EXPECT_EQ(pages->envVars["preview"], c.environment);
        }
    }
}

TEST_F(DeployFlowTest, ServiceFailureEndsTheJobAndLeavesTheProjectAlone) {
    // Creating the project is where the job is stopped, before any deployment could exist.
    fake.fail(Route::createProject, FakeCloudflareAPI::Failure::error(403, {"Authentication error"}));
    start();
    deploy();
    const std::string told = "Cloudflare refused the API token. Check in Settings that the token has the "
                             "Cloudflare Pages Edit permission and belongs to the account ID stored there.";
    EXPECT_EQ(model->errorMessage(), told);
    // The service's own words stay in the log, after the words the user was shown.
    const auto lines = messages();
    // Must be fatal: with fewer than two lines the index below would wrap around.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error: " + told);
    EXPECT_EQ(lines.back(), "Details: Cloudflare API error 403: Authentication error");
    EXPECT_TRUE(fake.deployments().empty());
    // The model and the files must agree, so a failed deploy neither keeps a change in memory only
    // nor saves half of one.
    EXPECT_EQ(current(), onDisk());
    EXPECT_FALSE(current().productionURL);
    EXPECT_FALSE(current().lastDeploymentURL);
}

TEST_F(DeployFlowTest, CancellingDuringARetryPauseEndsQuietly) {
    // The flow answers a 503 with a pause before another try, which gives the test a moment to
    // cancel in.
    fake.fail(Route::getProject, FakeCloudflareAPI::Failure::error(503));
    start();
    // Runs on the job's thread inside the pause, which then sees the stop.
    sleeper->onPause = [this](std::chrono::milliseconds) { model->cancelJob(); };
    deploy();
    EXPECT_EQ(lastMessage(), "Cancelled");
    EXPECT_FALSE(model->errorMessage());
    // One pause and one request: the stop is noticed in the first pause, and the request isn't
    // sent again.
    EXPECT_EQ(sleeper->pauses(), std::vector<std::chrono::milliseconds>{2s});
    EXPECT_EQ(fake.requestCount(), 1u);
    EXPECT_FALSE(current().productionURL);
}

// ---------------------------------------------------------------------------------------------
// Export

TEST_F(DeployFlowTest, ExportCopiesTheFolderUnchangedIntoANewSubfolderEachTime) {
    // A folder that differs from what the assembler would write: export must not rebuild.
    test::writeFile(site() / "index.html", "hand-made home");
    // The length is given because the text holds a zero byte: 4 bytes, a space and "loaf" make 9.
    // Without it the string would end after 3 bytes, and the test wouldn't show that binary
    // content is copied whole.
    test::writeFile(site() / "assets" / "0a1b2c3d4e-loaf.jpg", std::string("\xFF\xD8\xFF\x00 loaf", 9));
    // A folder whose name starts with a dot, which a copy could easily pass over.
    test::writeFile(site() / ".well-known" / "security.txt", "Contact: owner@bakery.example");
    start();
    test::TempDir out;
    // Something of any kind under a candidate name makes the export move on.
    test::writeFile(out.path() / "bakery-example-site-3", "a file in the way");

    std::vector<fs::path> targets;
    for (int i = 0; i < 3; ++i) {
        auto target = ExportFlow(project.id, out.path()).run(*model);
        ASSERT_TRUE(target) << model->errorMessage().value_or("");
        targets.push_back(*target);
    }
    // The first export takes the plain name and the second adds "-2". The third finds "-3" taken
    // by the file above and goes on to "-4", so nothing that exists is overwritten.
    EXPECT_EQ(targets, (std::vector<fs::path>{out.path() / "bakery-example-site", out.path() / "bakery-example-site-2",
                                              out.path() / "bakery-example-site-4"}));
    for (const auto& target : targets) {
        EXPECT_EQ(test::readFile(target / "index.html"), "hand-made home");
        EXPECT_EQ(test::readFile(target / "assets" / "0a1b2c3d4e-loaf.jpg"), std::string("\xFF\xD8\xFF\x00 loaf", 9));
        EXPECT_EQ(test::readFile(target / ".well-known" / "security.txt"), "Contact: owner@bakery.example");
    }
    EXPECT_EQ(test::readFile(site() / "index.html"), "hand-made home");
    EXPECT_FALSE(model->errorMessage());
    // A successful export leaves no line in the log; the returned path is its only report.
    EXPECT_TRUE(model->log().empty());
}

TEST_F(DeployFlowTest, ExportFolderNameNeverLeavesTheChosenFolder) {
    // Slashes, backslashes and line breaks become dashes, leading dots and dashes go, and an empty
    // rest becomes "site": "../../escape" turns into "..-..-escape" and then "escape". Dots
    // further in stay, as they can't lead anywhere without a separator.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../../escape", "escape-site"},  {"..", "site-site"},        {"", "site-site"},
        {"/etc/cron.d", "etc-cron.d-site"}, {"a/b/../c", "a-b-..-c-site"}, {".hidden", "hidden-site"},
        {"back\\slash", "back-slash-site"}, {"line\nbreak", "line-break-site"}, {"my-site", "my-site-site"},
        {"caf\u00e9 & co", "caf\u00e9 & co-site"},
    };
    test::writeFile(site() / "index.html", "home");
    start();
    test::TempDir outer;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, expected] = cases[i];
        SCOPED_TRACE(name);
        // Two levels below `outer`, so that even "../../escape", followed literally, would end up
        // in a folder this test looks at.
        fs::path chosen = outer.path() / "parent" / ("chosen-" + std::to_string(i));
        fs::create_directories(chosen);
        // Saved through the model without the check a deploy makes, so export has to cope with
        // names that a deploy refuses.
        edit([&](Project& p) { p.pagesProjectName = name; });
        auto target = ExportFlow(project.id, chosen).run(*model);
        ASSERT_TRUE(target) << model->errorMessage().value_or("");
        EXPECT_EQ(*target, chosen / expected);
        EXPECT_EQ(test::readFile(chosen / expected / "index.html"), "home");
        // Exactly one new entry, inside the chosen folder, and nothing next to it.
        EXPECT_EQ(std::distance(fs::directory_iterator(chosen), fs::directory_iterator()), 1);
        EXPECT_EQ(std::distance(fs::directory_iterator(outer.path()), fs::directory_iterator()), 1);
        // One chosen folder per case so far, hence i + 1; a folder written beside them would raise
        // the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(outer.path() / "parent"), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(i + 1));
    }
    // Long names are cut at 200 bytes, never inside a character.
    EXPECT_EQ(ExportFlow::exportFolderName(std::string(300, 'a')), std::string(200, 'a'));
    // One byte and then 150 characters of two bytes, 301 in all. A cut at 200 would split a
    // character, so the limit falls back to 1 + 99 × 2 = 199.
    std::string accented = "a";
    for (int i = 0; i < 150; ++i) accented += "\u00e9";
    EXPECT_EQ(ExportFlow::exportFolderName(accented), accented.substr(0, 199));
}

TEST_F(DeployFlowTest, ExportFailureBecomesTheAlertAndAnUnknownProjectDoesNothing) {
    start();  // never built: there is no site folder to copy
    test::TempDir out;
    EXPECT_FALSE(ExportFlow(project.id, out.path()).run(*model));
    ASSERT_TRUE(model->errorMessage());
    // Only the start of the message and the folder's path are fixed; the rest may carry the
    // system's own wording.
    EXPECT_EQ(model->errorMessage()->rfind("Export failed: Couldn't ", 0), 0u) << *model->errorMessage();
    EXPECT_NE(model->errorMessage()->find(site().string()), std::string::npos) << *model->errorMessage();
    // A failed export must not leave an empty target folder behind.
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_TRUE(model->log().empty());

    // Cleared so that the last check shows that the unknown id raised no alert of its own.
    model->dismissError();
    EXPECT_FALSE(ExportFlow(UUID::random(), out.path()).run(*model));
    EXPECT_FALSE(model->errorMessage());
}

}  // namespace
}  // namespace mossferry
