// What the preview stage shows and allows, from the project and the view's own state.

#include "desktop/PreviewViewRules.h"

#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Builds a project in memory with bare pages: a built page gets nothing but its path, so tests
// that need page content or a design can't rely on it. The two lists are independent, which lets a
// test have a page that is built but not captured, or the reverse.
Project withPages(const std::vector<std::string>& builtPaths, const std::vector<std::string>& capturedPaths) {
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    for (const auto& path : capturedPaths) {
        project.captures.push_back(test::pageCapture("https://www.bakery.example" + path, path));
    }
    // Indexing creates the entry, so a path given twice still yields one built page, while a
    // repeated captured path would be added twice.
    for (const auto& path : builtPaths) project.builtPages[path].path = path;
    return project;
}

// "First" means first in sorted order, not in the order given: "/menu", "/about", "/contact" gives
// "/about". A selection wins even when no such page is built, as "/gone" shows.
TEST(PreviewViewRules, CurrentPathIsTheSelectionElseTheFirstBuiltPageElseTheRoot) {
    struct Case {
        std::vector<std::string> built;
        std::optional<std::string> selected;
        std::string current;
    };
    const Case cases[] = {
        {{"/menu", "/about", "/contact"}, std::nullopt, "/about"},
        {{"/menu", "/", "/about"}, std::nullopt, "/"},
        {{}, std::nullopt, "/"},
        {{"/about", "/menu"}, "/menu", "/menu"},
        {{"/about"}, "/gone", "/gone"},
    };
    for (const auto& c : cases) {
        const Project project = withPages(c.built, {});
        EXPECT_EQ(PreviewViewRules::currentPath(project, c.selected), c.current);
    }
    // "/" sorts ahead of the others because it is a prefix of each of them.
    EXPECT_EQ(PreviewViewRules::pagePaths(withPages({"/menu", "/", "/about"}, {})),
              (std::vector<std::string>{"/", "/about", "/menu"}));
}

// A built page without a capture gives no address at all; it does not fall back to the capture of
// "/".
TEST(PreviewViewRules, OriginalPaneShowsTheCaptureOfTheCurrentPathOnly) {
    const Project project = withPages({"/", "/about"}, {"/"});
    EXPECT_EQ(PreviewViewRules::originalURL(project, "/"), test::url("https://www.bakery.example/"));
    EXPECT_EQ(PreviewViewRules::originalURL(project, "/about"), std::nullopt);
}

TEST(PreviewViewRules, ALinkInEitherPaneLeadsToTheBuiltPageItShows) {
    const Project project = withPages({"/", "/about", "/о-нас"}, {"/", "/about", "/menu", "/о-нас"});
    struct Case {
        const char* address;
        // Empty when the address matches no built page, whether or not it belongs to the site.
        std::optional<std::string> page;
        // Needed beside `page`, because an empty page has several causes: "/menu" is captured but
        // not built, "/shop" on the host without "www" is neither, and both still count as the
        // site. The mailto address has no page either, yet does not count as leaving.
        bool leavesSite;
    };
    const Case cases[] = {
        // The rebuilt pane's addresses, as the site's links write them.
        {"sitepreview://site/", "/", false},
        {"sitepreview://site/about/", "/about", false},
        {"sitepreview://site/about/index.html#team", "/about", false},
        {"sitepreview://site/%D0%BE-%D0%BD%D0%B0%D1%81/", "/о-нас", false},
        {"sitepreview://site/menu/", std::nullopt, false},  // captured, not built
        // The original pane's: the source addresses of the captures.
        {"https://www.bakery.example/about", "/about", false},
        {"https://www.bakery.example/about#team", "/about", false},
        {"https://www.bakery.example/menu", std::nullopt, false},
        {"https://bakery.example/shop", std::nullopt, false},
        {"https://www.instagram.com/bakery", std::nullopt, true},
        {"mailto:hello@bakery.example", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const QUrl address(QString::fromUtf8(c.address));
        EXPECT_EQ(PreviewViewRules::pageAt(project, address), c.page);
        EXPECT_EQ(PreviewViewRules::leavesSite(project, address), c.leavesSite);
    }
}

TEST(PreviewViewRules, ReviseNeedsAnInstructionAndNoRunningJob) {
    struct Case {
        bool jobRunning;
        std::string instruction;
        bool enabled;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {false, "Make the opening shorter", true, "Make the opening shorter"},
        {false, "  \tShorter, please \n", true, "Shorter, please"},
        {true, "Make the opening shorter", false, "Make the opening shorter"},
        {false, "", false, std::nullopt},
        {false, " \t \t", false, std::nullopt},
        // The box holds several lines: one of nothing but line breaks is empty too.
        {false, "\n \r\n", false, std::nullopt},
        {false, "\nShorter\nplease", true, "Shorter\nplease"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instruction);
        EXPECT_EQ(PreviewViewRules::canRevise(c.jobRunning, c.instruction), c.enabled);
        EXPECT_EQ(PreviewViewRules::revision(c.instruction), c.sent);
        // A disabled Revise says why.
        EXPECT_EQ(PreviewViewRules::reviseBlockedReason(c.jobRunning, c.instruction).isEmpty(), c.enabled);
    }
    EXPECT_EQ(PreviewViewRules::reviseBlockedReason(false, ""), "Type the change you want, then Revise.");
    EXPECT_EQ(PreviewViewRules::reviseBlockedReason(true, "Shorter"), "Available when the running job ends.");
}

TEST(PreviewViewRulesTest, ARevisionsConfirmationNamesThePageAndItsCost) {
    EXPECT_EQ(PreviewViewRules::revisedText("/about", 0.0712), "Revised /about. $0.07");
}

// The view's object on a real model: the selected project's pages, the rebuilt pane's
// address and site folder, and a revision started as the job.
class PreviewViewRulesOnModel : public test::UiFixture {};

TEST_F(PreviewViewRulesOnModel, FollowsTheSelectedProjectAndStartsTheRevision) {
    open();
    const Project project = withPages({"/about", "/"}, {"/"});
    model->save(project);
    model->select(project.id);
    PreviewViewRules rules;
    rules.setProject(bridge->current());

    EXPECT_TRUE(rules.hasBuiltPages());
    EXPECT_EQ(rules.pagePaths(), (QStringList{"/", "/about"}));
    EXPECT_EQ(rules.currentPath(), "/");
    EXPECT_EQ(rules.originalURL(), QUrl("https://www.bakery.example/"));
    EXPECT_EQ(rules.rebuiltURL(), QUrl("sitepreview://site/"));
    EXPECT_EQ(rules.siteRoot().toStdString(), model->store().siteDirectory(project.id).string());

    rules.setSelectedPath("/about");
    EXPECT_EQ(rules.currentIndex(), 1);
    EXPECT_EQ(rules.originalURL(), QUrl());
    EXPECT_EQ(rules.rebuiltURL(), QUrl("sitepreview://site/about"));  // its public address

    rules.setInstruction("  Shorter, please ");
    ASSERT_TRUE(rules.canRevise());
    rules.revise();
    EXPECT_EQ(bridge->jobTitle(), "Revising /about");
    // The request stays until the revision is done, so that a failed one can be sent again.
    EXPECT_EQ(rules.instruction(), "  Shorter, please ");
    EXPECT_FALSE(rules.canRevise());
    EXPECT_EQ(rules.revisedText(), "");
    // The project has no design, so the revision ends at once without asking Claude.
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    ASSERT_TRUE(waitFor([&] { return rules.instruction().isEmpty(); }));
    EXPECT_EQ(rules.revisedText(), "Revised /about. $0.00");
    EXPECT_EQ(rules.reviseNote(), "Revised /about. $0.00");
    rules.setInstruction("Now a new request");  // the confirmation goes once the next is typed
    EXPECT_EQ(rules.revisedText(), "");
    rules.setInstruction("");
    EXPECT_EQ(rules.reviseNote(), "Type the change you want, then Revise.");

    // The audit is a job like the others; with no site folder written it ends at once.
    ASSERT_TRUE(rules.canAudit());
    rules.audit();
    EXPECT_EQ(bridge->jobTitle(), "Auditing the new site");
    EXPECT_FALSE(rules.canAudit());
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    EXPECT_TRUE(rules.canAudit());

    const Project empty = withPages({}, {});
    model->save(empty);
    model->select(empty.id);
    EXPECT_FALSE(rules.hasBuiltPages());
    EXPECT_FALSE(rules.canAudit());
}

// The page and the order chosen stay with their project while the app runs: a new view of
// the same project (the preview left and entered again) finds them, another project has its own.
TEST_F(PreviewViewRulesOnModel, ThePageAndOrderChosenStayWithTheirProject) {
    open();
    const Project first = withPages({"/about", "/", "/menu"}, {});
    const Project second = withPages({"/", "/team"}, {});
    model->save(first);
    model->save(second);
    model->select(first.id);
    {
        PreviewViewRules rules;
        rules.setProject(bridge->current());
        rules.setSelectedPath("/menu");
        rules.setWorstFirst(true);
    }
    PreviewViewRules again;
    again.setProject(bridge->current());
    EXPECT_EQ(again.currentPath(), "/menu");
    EXPECT_TRUE(again.worstFirst());

    model->select(second.id);
    EXPECT_EQ(again.currentPath(), "/");
    EXPECT_FALSE(again.worstFirst());
    again.setSelectedPath("/team");

    model->select(first.id);
    EXPECT_EQ(again.currentPath(), "/menu");
    EXPECT_TRUE(again.worstFirst());
    model->select(second.id);
    EXPECT_EQ(again.currentPath(), "/team");
}

}  // namespace
}  // namespace mossferry
