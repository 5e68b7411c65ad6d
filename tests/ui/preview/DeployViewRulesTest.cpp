// What the deploy stage shows and allows, from the project, the stored credentials and the job.

#include "desktop/DeployViewRules.h"

#include <mutex>

#include "app/flows/DeployFlow.h"
#include "app/flows/RebuildFlow.h"
#include "core/common/Settings.h"
#include "core/deploy/CloudflareError.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using Key = Keychain::Key;

const StoredCredentials cloudflare{false, true, true, false};

Project deployable() {
    Project project = Project::fromSourceURL(test::url("https://www.Bakery.example"));
    project.pagesProjectName = "bakery";
    project.builtPages["/"].path = "/";
    return project;
}

/// Credentials as stored, each present or not, read the way the model reads them.
StoredCredentials stored(std::optional<std::string> account, std::optional<std::string> token,
                         std::optional<std::string> resend) {
    return StoredCredentials::read([&](Key key) {
        return key == Key::cloudflareAccountID ? account : key == Key::cloudflareAPIToken ? token
                                                     : key == Key::resendAPIKey        ? resend
                                                                                       : std::nullopt;
    });
}

TEST(DeployViewRules, NameHintShowsWhileTheNameBreaksTheRule) {
    const std::string hint = "Lowercase letters, digits, and dashes only (max 58).";
    for (const char* name : {"my-site", "a", "bakery-2"}) EXPECT_EQ(DeployViewRules::nameHint(name), std::nullopt) << name;
    for (const char* name : {"", "My-Site", "my_site", "-site", "site-"}) {
        EXPECT_EQ(DeployViewRules::nameHint(name), hint) << name;
    }
    EXPECT_EQ(DeployViewRules::liveAddress("bakery"), std::string("https://bakery") + Settings::pagesDomainSuffix);
}

TEST(DeployViewRules, CredentialHintsShowWhileAKeyIsMissingOrEmpty) {
    const std::string settings = "Add your Cloudflare account ID and API token in Settings (Ctrl+,).";
    struct Case {
        StoredCredentials stored;
        std::optional<std::string> cloudflare;
        bool resendHint;
    };
    const Case cases[] = {
        {stored(std::nullopt, std::nullopt, std::nullopt), settings, true},
        {stored("", "token-1", "re_1"), settings, false},
        {stored("account-1", "", "re_1"), settings, false},
        {stored("account-1", std::nullopt, ""), settings, true},
        {stored("account-1", "token-1", "re_1"), std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeployViewRules::cloudflareHint(c.stored), c.cloudflare);
        EXPECT_EQ(DeployViewRules::resendHint(c.stored).has_value(), c.resendHint);
    }
}

TEST(DeployViewRules, DeployNeedsAValidNameBothCloudflareKeysABuiltPageAndNoJob) {
    EXPECT_TRUE(DeployViewRules::canDeploy(deployable(), "bakery", cloudflare, false));
    EXPECT_FALSE(DeployViewRules::canDeploy(deployable(), "bakery", cloudflare, true));
    EXPECT_FALSE(DeployViewRules::canDeploy(deployable(), "bakery", stored("account-1", "", std::nullopt), false));
    EXPECT_FALSE(DeployViewRules::canDeploy(deployable(), "Bakery", cloudflare, false));
    Project unbuilt = deployable();
    unbuilt.builtPages.clear();
    EXPECT_FALSE(DeployViewRules::canDeploy(unbuilt, "bakery", cloudflare, false));
}

TEST(DeployViewRules, ADisabledDeploySaysTheFirstThingThatKeepsIt) {
    Project unbuilt = deployable();
    unbuilt.builtPages.clear();
    const auto noKeys = stored("account-1", "", std::nullopt);
    struct Case {
        Project project;
        const char* name;
        StoredCredentials credentials;
        bool jobRunning;
        const char* reason;
    };
    const Case cases[] = {
        {deployable(), "bakery", cloudflare, false, ""},
        {unbuilt, "Bakery", noKeys, true, "Nothing to deploy yet: rebuild the site first (stage 3)."},
        {deployable(), "Bakery", noKeys, false, "Needs the Cloudflare account ID and API token (Settings)."},
        {deployable(), "Bakery", cloudflare, false, "Needs a valid Pages project name."},
        {deployable(), "bakery", cloudflare, true, "Available when the running job ends."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const QString reason = DeployViewRules::deployBlockedReason(c.project, c.name, c.credentials, c.jobRunning);
        EXPECT_EQ(reason, QString::fromUtf8(c.reason));
        EXPECT_EQ(reason.isEmpty(), DeployViewRules::canDeploy(c.project, c.name, c.credentials, c.jobRunning));
    }
}

TEST(DeployViewRules, LinksToPagesThatWereNotMigratedAreWarnedOfOneOrMany) {
    PageReport page;
    page.path = "/";
    page.rebuilt = true;
    page.textKept = 1;
    EXPECT_EQ(DeployViewRules::unmigratedWarning(MigrationReport::of({page})), std::nullopt);
    page.linksToUnmigratedPages = {{"/menu", 1}};
    EXPECT_EQ(DeployViewRules::unmigratedWarning(MigrationReport::of({page})),
              "1 page that was not migrated is linked once; raise the page limit and resume the crawl, or deploy anyway.");
    page.linksToUnmigratedPages = {{"/menu", 300}, {"/events", 27}};
    for (int i = 0; i < 57; ++i) page.linksToUnmigratedPages.push_back({"/p" + std::to_string(i), 0});
    EXPECT_EQ(DeployViewRules::unmigratedWarning(MigrationReport::of({page})),
              "59 pages that were not migrated are linked 327 times; raise the page limit and resume the crawl, or "
              "deploy anyway.");
}

TEST(DeployViewRules, TheAuditWarnsOfEachPageThatDoesWorseByKind) {
    // path, phone bytes before/after, LCP before/after, issues before/after
    const auto page = [](std::string path, std::int64_t bytesBefore, std::int64_t bytesAfter,
                         std::optional<double> lcpBefore, std::optional<double> lcpAfter, std::int64_t issuesBefore,
                         std::int64_t issuesAfter) {
        AuditedPage audited;
        audited.path = std::move(path);
        audited.phoneBytesBefore = bytesBefore;
        audited.phoneBytesAfter = bytesAfter;
        audited.lcpBefore = lcpBefore;
        audited.lcpAfter = lcpAfter;
        audited.issuesBefore = issuesBefore;
        audited.issuesAfter = issuesAfter;
        return audited;
    };
    const std::string intro = "The audit found pages that do worse than their originals \u2014 ";
    const std::string outro = ". Revise them on the preview stage, or deploy anyway.";
    struct Case {
        std::vector<AuditedPage> pages;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        // Lighter, faster, fewer issues; equal figures are not worse.
        {{page("/", 900, 300, 3200, 1400, 5, 1), page("/a", 500, 500, 1000, 1000, 2, 2)}, std::nullopt},
        // An LCP missing on either side can't be compared, so it is not called slower.
        {{page("/", 900, 300, std::nullopt, 1400, 5, 1), page("/a", 900, 300, 1000, std::nullopt, 0, 0)},
         std::nullopt},
        {{page("/", 900, 300, 1000, 900, 0, 0), page("/gallery", 300, 301, 1000, 900, 0, 0)},
         intro + "heavier on a phone: /gallery" + outro},
        {{page("/menu", 300, 200, 1000, 1001, 0, 0)}, intro + "slower to show (LCP): /menu" + outro},
        {{page("/contact", 300, 200, 1000, 900, 0, 1)}, intro + "more accessibility issues: /contact" + outro},
        // One page worse in every way shows under each kind, in a fixed order.
        {{page("/", 100, 200, 900, 1200, 0, 3), page("/b", 100, 50, 900, 800, 0, 3)},
         intro + "heavier on a phone: /; slower to show (LCP): /; more accessibility issues: /, /b" + outro},
        // A long list names the first few and counts the rest.
        {{page("/1", 1, 2, {}, {}, 0, 0), page("/2", 1, 2, {}, {}, 0, 0), page("/3", 1, 2, {}, {}, 0, 0),
          page("/4", 1, 2, {}, {}, 0, 0), page("/5", 1, 2, {}, {}, 0, 0), page("/6", 1, 2, {}, {}, 0, 0)},
         intro + "heavier on a phone: /1, /2, /3, /4 and 2 more" + outro},
    };
    for (const auto& c : cases) {
        AuditSummary summary;
        summary.pages = c.pages;
        EXPECT_EQ(DeployViewRules::auditWarning(summary), c.warning) << (c.warning ? *c.warning : "no warning");
    }
}

TEST(DeployViewRules, SectionsFollowTheFormFlagAndTheFirstDeployment) {
    Project project = deployable();
    EXPECT_FALSE(DeployViewRules::showsContactSection(project));
    EXPECT_FALSE(DeployViewRules::showsDomainSection(project));

    project.captures.push_back(test::pageCapture("https://www.bakery.example/contact", "/contact"));
    project.captures.back().flags = {FeatureFlag::form};
    project.productionURL = test::url("https://bakery.pages.dev");
    EXPECT_TRUE(DeployViewRules::showsContactSection(project));
    EXPECT_TRUE(DeployViewRules::showsDomainSection(project));
    const QStringList steps = DeployViewRules::checklistSteps(project);
    ASSERT_EQ(steps.size(), 7);
    EXPECT_TRUE(steps[1].contains(" → bakery → ")) << steps[1].toStdString();
    EXPECT_TRUE(steps[1].contains("add bakery.example and www.bakery.example.")) << steps[1].toStdString();
}

TEST(DeployViewRules, AddressesAreCheckedAsTypedAndABadNameIsNeverAnAddress) {
    struct Case {
        std::string text;
        bool toOK;
        bool fromOK;
    };
    const std::vector<Case> cases = {
        {"", true, true},
        {"ana@example.com", true, true},
        {"ana@example.com, tom@example.com", true, false},
        {" ana@example.com ,, ", true, false},
        {"Website <hello@fernhill.example>", false, true},
        {"ana@example.com, tom@example.comFernhill <hello@fernhill.example>", false, false},
        {"ana", false, false},
        {"ana@localhost", false, false},
        {"ana@@example.com", false, false},
        {"Website <hello>", false, false},
        {"<hello@fernhill.example> Website", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!DeployViewRules::contactToHint(c.text), c.toOK) << c.text;
        EXPECT_EQ(!DeployViewRules::contactFromHint(c.text), c.fromOK) << c.text;
    }
    // The reason names the part that is not an address.
    EXPECT_EQ(DeployViewRules::contactToHint("ana@example.com, tom@example.comFernhill <hello@fernhill.example>"),
              "\u201Ctom@example.comFernhill <hello@fernhill.example>\u201D is not an e-mail address. Separate "
              "several addresses with commas.");

    EXPECT_EQ(DeployViewRules::liveAddress("Fernhill Pottery!"), "");
    EXPECT_EQ(DeployViewRules::liveAddress("fernhill-pottery"),
              "https://fernhill-pottery" + std::string(Settings::pagesDomainSuffix));
}

TEST(DeployViewRules, AFormWithoutRecipientWarnsAndARenameSaysWhatItWillDo) {
    Project project = deployable();
    EXPECT_FALSE(DeployViewRules::recipientWarning(project, ""));
    project.captures.push_back(test::pageCapture("https://www.bakery.example/contact", "/contact"));
    project.captures.back().flags = {FeatureFlag::form};
    for (const char* none : {"", " , "}) EXPECT_TRUE(DeployViewRules::recipientWarning(project, none)) << none;
    EXPECT_FALSE(DeployViewRules::recipientWarning(project, "owner@bakery.example"));

    EXPECT_FALSE(DeployViewRules::renameNote(project, "fernhill")) << "nothing deployed yet";
    struct Case {
        const char* production;
        const char* name;
        bool notes;
    };
    const std::vector<Case> cases = {
        {"https://bakery.pages.dev", "bakery", false},
        // Cloudflare's own suffix for a name taken elsewhere is the same project.
        {"https://bakery-3x7.pages.dev", "bakery", false},
        {"https://bakery.pages.dev", "fernhill", true},
        {"https://bakery.pages.dev", "Fernhill!", false},
    };
    for (const auto& c : cases) {
        project.productionURL = test::url(c.production);
        EXPECT_EQ(DeployViewRules::renameNote(project, c.name).has_value(), c.notes) << c.production << " " << c.name;
    }
    project.productionURL = test::url("https://bakery.pages.dev");
    EXPECT_EQ(DeployViewRules::renameNote(project, "fernhill"),
              "Deploying now makes a new Pages project, fernhill, at https://fernhill" +
                  std::string(Settings::pagesDomainSuffix) +
                  ". The site at https://bakery.pages.dev/ stays as it is until you delete it in Cloudflare.");
}

// The view's object on a real model: the fields keep what is typed and the rules follow it
// at once, the project is saved after a pause in the typing, and the credentials are the
// ones the model last read.
class DeployViewRulesOnModel : public test::UiFixture {};

TEST_F(DeployViewRulesOnModel, TypedTextsAreSavedAfterAPauseAndTheButtonFollowsThem) {
    std::map<Key, std::string> stored{{Key::cloudflareAccountID, "account-1"}};
    std::mutex storedMutex;
    auto options = UiFixture::options();
    options.readCredential = [&](Key key) -> std::optional<std::string> {
        std::lock_guard lock(storedMutex);
        auto found = stored.find(key);
        return found == stored.end() ? std::nullopt : std::optional(found->second);
    };
    open(options);
    const Project project = deployable();
    model->save(project);
    model->select(project.id);
    DeployViewRules rules;
    rules.setProject(bridge->current());
    ASSERT_TRUE(waitFor([&] { return model->storedCredentials().cloudflareAccountID; }));

    EXPECT_FALSE(rules.canDeploy());
    EXPECT_FALSE(rules.cloudflareHint().isEmpty());
    {
        std::lock_guard lock(storedMutex);
        stored[Key::cloudflareAPIToken] = "token-1";
    }
    bridge->refreshCredentials();  // as the settings window does when it saves
    ASSERT_TRUE(waitFor([&] { return rules.canDeploy(); }));
    EXPECT_TRUE(rules.cloudflareHint().isEmpty());

    // Before: the project's name. While typing: the typed text, with its hint, at once.
    EXPECT_EQ(rules.projectName(), "bakery");
    rules.editProjectName("Bakery");
    EXPECT_EQ(rules.projectName(), "Bakery");
    EXPECT_FALSE(rules.nameHint().isEmpty());
    EXPECT_FALSE(rules.canDeploy());
    rules.editProjectName("bakery-oven");
    EXPECT_TRUE(rules.nameHint().isEmpty());
    EXPECT_TRUE(rules.canDeploy());
    EXPECT_EQ(rules.liveAddress(), QString("https://bakery-oven") + Settings::pagesDomainSuffix);
    EXPECT_EQ(model->project(project.id)->pagesProjectName, "bakery") << "saved before the pause";
    // After the pause: saved once, in the model and then on disk.
    ASSERT_TRUE(waitFor([&] { return model->project(project.id)->pagesProjectName == "bakery-oven"; }));
    EXPECT_EQ(rules.projectName(), "bakery-oven");

    rules.editContactTo("owner@bakery.example");
    rules.editContactFrom("Website <hello@bakery.example>");
    rules.saveEdits();  // leaving the field saves at once
    EXPECT_EQ(model->project(project.id)->contactTo, "owner@bakery.example");
    EXPECT_EQ(rules.contactFrom(), "Website <hello@bakery.example>");
    model->waitForSaves();
    const Project onDisk = ProjectStore(dir.path() / "Projects").loadAll().front();
    EXPECT_EQ(onDisk.pagesProjectName, "bakery-oven");
    EXPECT_EQ(onDisk.contactFrom, "Website <hello@bakery.example>");
}

// A failed deploy stays told in the view, and the addresses it shows are the previous
// deployment's, until a deploy ends well; other jobs' failures are not the deploy's.
TEST_F(DeployViewRulesOnModel, AFailedDeployIsToldAndItsAddressesAreThePreviousDeployment) {
    open();
    Project project = deployable();
    project.productionURL = test::url("https://bakery.pages.dev");
    model->save(project);
    model->select(project.id);
    model->waitForSaves();
    DeployViewRules rules;
    rules.setProject(bridge->current());
    EXPECT_EQ(rules.lastDeployFailure(), "");
    EXPECT_EQ(rules.productionLabel(), "Production");
    EXPECT_EQ(rules.deploymentLabel(), "This deployment");

    const CloudflareError refused(403, "Authentication error");
    struct Case {
        const char* title;
        std::function<void(JobContext&)> work;
        QString failure;
    };
    const std::vector<Case> cases = {
        {DeployFlow::title, [&](JobContext&) { throw refused; },
         "The last deploy failed: " + QString::fromStdString(refused.description())},
        {DeployFlow::title, [](JobContext&) {}, ""},
        {RebuildFlow::title, [](JobContext&) { throw AppError("The rebuild broke."); }, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(model->runJob({c.title, c.work, project.id}));
        ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
        EXPECT_EQ(rules.lastDeployFailure(), c.failure) << c.title;
        const bool failed = !c.failure.isEmpty();
        EXPECT_EQ(rules.productionLabel(), failed ? "Production (previous deployment)" : "Production");
        EXPECT_EQ(rules.deploymentLabel(), failed ? "Previous deployment" : "This deployment");
        model->dismissError();
    }
}

TEST_F(DeployViewRulesOnModel, TypedTextIsSavedToItsProjectWhenAnotherIsSelectedOrTheViewGoes) {
    open();
    const Project first = deployable();
    Project second = Project::fromSourceURL(test::url("https://www.other.example"));
    model->save(first);
    model->save(second);
    model->select(first.id);
    auto rules = std::make_unique<DeployViewRules>();
    rules->setProject(bridge->current());
    rules->editProjectName("first-typed");
    model->select(second.id);  // before the pause
    EXPECT_EQ(model->project(first.id)->pagesProjectName, "first-typed");
    EXPECT_EQ(model->project(second.id)->pagesProjectName, second.pagesProjectName);
    EXPECT_EQ(rules->projectName(), QString::fromStdString(second.pagesProjectName));

    rules->editProjectName("second-typed");
    rules.reset();  // the view goes away before the pause
    EXPECT_EQ(model->project(second.id)->pagesProjectName, "second-typed");
    EXPECT_EQ(model->project(first.id)->pagesProjectName, "first-typed");
}

}  // namespace
}  // namespace mossferry
