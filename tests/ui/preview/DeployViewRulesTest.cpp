// What the deploy stage shows and allows, from the project, the stored credentials and the job.

#include "desktop/DeployViewRules.h"

#include "core/common/Settings.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using Credentials = DeployViewRules::Credentials;
using Key = Keychain::Key;

const Credentials cloudflare{"account-1", "token-1", std::nullopt};

Project deployable() {
    Project project = Project::fromSourceURL(test::url("https://www.Bakery.example"));
    project.pagesProjectName = "bakery";
    project.builtPages["/"].path = "/";
    return project;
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
        Credentials stored;
        std::optional<std::string> cloudflare;
        bool resendHint;
    };
    const Case cases[] = {
        {{std::nullopt, std::nullopt, std::nullopt}, settings, true},
        {{"", "token-1", "re_1"}, settings, false},
        {{"account-1", "", "re_1"}, settings, false},
        {{"account-1", std::nullopt, ""}, settings, true},
        {{"account-1", "token-1", "re_1"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeployViewRules::cloudflareHint(c.stored), c.cloudflare);
        EXPECT_EQ(DeployViewRules::resendHint(c.stored).has_value(), c.resendHint);
    }
}

TEST(DeployViewRules, DeployNeedsAValidNameBothCloudflareKeysABuiltPageAndNoJob) {
    EXPECT_TRUE(DeployViewRules::canDeploy(deployable(), cloudflare, false));
    EXPECT_FALSE(DeployViewRules::canDeploy(deployable(), cloudflare, true));
    EXPECT_FALSE(DeployViewRules::canDeploy(deployable(), {"account-1", "", std::nullopt}, false));
    Project upperCase = deployable();
    upperCase.pagesProjectName = "Bakery";
    EXPECT_FALSE(DeployViewRules::canDeploy(upperCase, cloudflare, false));
    Project unbuilt = deployable();
    unbuilt.builtPages.clear();
    EXPECT_FALSE(DeployViewRules::canDeploy(unbuilt, cloudflare, false));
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

// The view's object on a real model: every edit is saved at once and the rules follow it,
// with the credentials read from the model's store of them.
class DeployViewRulesOnModel : public test::UiFixture {};

TEST_F(DeployViewRulesOnModel, EditsAreSavedAtOnceAndTheButtonFollowsThem) {
    std::map<Key, std::string> stored{{Key::cloudflareAccountID, "account-1"}};
    auto options = UiFixture::options();
    options.readCredential = [&stored](Key key) -> std::optional<std::string> {
        auto found = stored.find(key);
        return found == stored.end() ? std::nullopt : std::optional(found->second);
    };
    open(options);
    const Project project = deployable();
    model->save(project);
    model->select(project.id);
    DeployViewRules rules;
    rules.setBridge(bridge.get());

    EXPECT_FALSE(rules.canDeploy());
    EXPECT_FALSE(rules.cloudflareHint().isEmpty());
    stored[Key::cloudflareAPIToken] = "token-1";
    rules.refresh();
    EXPECT_TRUE(rules.canDeploy());
    EXPECT_TRUE(rules.cloudflareHint().isEmpty());

    rules.setProjectName("Bakery");
    EXPECT_EQ(model->project(project.id)->pagesProjectName, "Bakery");
    EXPECT_FALSE(rules.nameHint().isEmpty());
    EXPECT_FALSE(rules.canDeploy());
    rules.setProjectName("bakery-oven");
    EXPECT_TRUE(rules.nameHint().isEmpty());
    EXPECT_TRUE(rules.canDeploy());
    EXPECT_EQ(rules.liveAddress(), QString("https://bakery-oven") + Settings::pagesDomainSuffix);

    rules.setContactTo("owner@bakery.example");
    rules.setContactFrom("Website <hello@bakery.example>");
    EXPECT_EQ(model->project(project.id)->contactTo, "owner@bakery.example");
    EXPECT_EQ(rules.contactFrom(), "Website <hello@bakery.example>");
    EXPECT_EQ(ProjectStore(dir.path() / "Projects").loadAll().front().contactFrom, "Website <hello@bakery.example>");
}

}  // namespace
}  // namespace mossferry
