// How the desktop shows the content check: the page list's badges and order, what the selected
// page lacks with its one-click revision, and the deploy view's warning.

#include "desktop/ContentCheckRules.h"

#include <QDesktopServices>

#include "desktop/DeployViewRules.h"
#include "desktop/PreviewPageListModel.h"
#include "desktop/PreviewPageSortModel.h"
#include "desktop/PreviewViewRules.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using Level = ContentCheckRules::Level;

PageReport rebuiltPage(const std::string& path, double textKept) {
    PageReport page;
    page.path = path;
    page.rebuilt = true;
    page.textKept = textKept;
    return page;
}

PageReport unrebuiltPage(const std::string& path) {
    PageReport page;
    page.path = path;
    return page;
}

TEST(ContentCheckRules, BadgeIsGreenFrom98PercentOrangeBelowRedBelow80) {
    struct Case {
        std::optional<double> textKept;  // none: not rebuilt
        Level level;
        std::string text;
    };
    const Case cases[] = {
        {1.0, Level::good, "100%"},   {0.98, Level::good, "98%"},    {0.9799, Level::warning, "97%"},
        {0.80, Level::warning, "80%"}, {0.7999, Level::bad, "79%"},  {0.0, Level::bad, "0%"},
        {std::nullopt, Level::none, "not rebuilt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PageReport page = c.textKept ? rebuiltPage("/menu", *c.textKept) : unrebuiltPage("/menu");
        EXPECT_EQ(ContentCheckRules::level(page), c.level);
        EXPECT_EQ(ContentCheckRules::badgeText(page), c.text);
    }
    EXPECT_EQ(ContentCheckRules::levelName(Level::warning), "warning");
}

TEST(ContentCheckRules, DeployWarningNamesThePagesBelow90PercentWorstFirst) {
    struct Case {
        std::vector<std::pair<std::string, double>> pages;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {{{"/", 1.0}, {"/menu", 0.90}}, std::nullopt},
        {{{"/", 1.0}, {"/menu", 0.71}}, "1 page lost text in the rebuild: /menu. Revise it or deploy anyway."},
        {{{"/team", 0.89}, {"/about", 0.5}, {"/", 0.99}, {"/menu", 0.2}},
         "3 pages lost text in the rebuild: /menu, /about, /team. Revise them or deploy anyway."},
        {{{"/a", 0.1}, {"/b", 0.2}, {"/c", 0.3}, {"/d", 0.4}, {"/e", 0.5}},
         "5 pages lost text in the rebuild: /a, /b, /c and 2 more. Revise them or deploy anyway."},
    };
    for (const auto& c : cases) {
        std::vector<PageReport> pages;
        for (const auto& [path, kept] : c.pages) pages.push_back(rebuiltPage(path, kept));
        MigrationReport report = MigrationReport::of(std::move(pages));
        report.notRebuilt.push_back(unrebuiltPage("/shop"));  // nothing lost where nothing was rebuilt
        EXPECT_EQ(ContentCheckRules::deployWarning(report), c.warning);
    }
}

TEST(ContentCheckRules, EachMissingItemAsksForItselfBack) {
    PageReport page = rebuiltPage("/menu", 0.71);
    page.missingText = {"Seeded rye \u00A34.80", "Open daily from seven"};
    page.linksMissing = {"https://www.bakery.example/order"};
    page.formsMissing = {{.fields = {"Name", "Email", "Message"}, .missingFields = {"Message"}}};
    page.headIssues = {"No h1 heading"};

    using Item = ContentCheckRules::MissingItem;
    const auto items = ContentCheckRules::missingItems(page);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], (Item{"Text", "Seeded rye \u00A34.80",
                              "Restore this text that the original had: \u201CSeeded rye \u00A34.80\u201D."}));
    EXPECT_EQ(items[1].instruction, "Restore this text that the original had: \u201COpen daily from seven\u201D.");
    EXPECT_EQ(items[2], (Item{"Link", "https://www.bakery.example/order",
                              "Restore the original's link to https://www.bakery.example/order."}));
    EXPECT_EQ(items[3].kind, "Form");
    EXPECT_EQ(items[3].text, "Message (of the form with Name, Email and Message)");
    EXPECT_EQ(items[4], (Item{"Head", "No h1 heading", "Fix this problem: no h1 heading."}));

    EXPECT_EQ(ContentCheckRules::missingTitle(page), "Missing from /menu (71% of its text kept)");
    EXPECT_EQ(ContentCheckRules::missingTitle(rebuiltPage("/", 1.0)), "Nothing missing from /");
    EXPECT_EQ(ContentCheckRules::missingTitle(unrebuiltPage("/shop")), "/shop has no rebuilt version to check");
}

TEST(ContentCheckRules, PageListSortsWorstFirstWithUncheckedPagesLast) {
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    for (const char* path : {"/", "/about", "/menu", "/team"}) project.builtPages[path].path = path;
    // "/team" is not in the report: it is still being checked.
    const MigrationReport report =
        MigrationReport::of({rebuiltPage("/", 1.0), rebuiltPage("/about", 0.85), rebuiltPage("/menu", 0.71)});
    PreviewPageListModel list;
    list.setPages(&project, &report);
    PreviewPageSortModel sorted;
    sorted.setSourceModel(&list);
    const auto column = [&](int role) {
        QStringList values;
        for (int row = 0; row < sorted.rowCount(); ++row) values << sorted.index(row, 0).data(role).toString();
        return values;
    };

    EXPECT_EQ(column(PreviewPageListModel::PathRole), (QStringList{"/", "/about", "/menu", "/team"}));
    EXPECT_EQ(column(PreviewPageListModel::BadgeTextRole), (QStringList{"100%", "85%", "71%", ""}));
    EXPECT_EQ(column(PreviewPageListModel::LevelRole), (QStringList{"good", "warning", "bad", "none"}));
    sorted.setWorstFirst(true);
    EXPECT_EQ(column(PreviewPageListModel::PathRole), (QStringList{"/menu", "/about", "/", "/team"}));
    EXPECT_EQ(sorted.rowOf("/"), 2);
    // A new figure moves its row at once.
    const MigrationReport revised =
        MigrationReport::of({rebuiltPage("/", 1.0), rebuiltPage("/about", 0.85), rebuiltPage("/menu", 1.0),
                             rebuiltPage("/team", 0.5)});
    list.setPages(&project, &revised);
    EXPECT_EQ(column(PreviewPageListModel::PathRole), (QStringList{"/team", "/about", "/", "/menu"}));
    sorted.setWorstFirst(false);
    EXPECT_EQ(column(PreviewPageListModel::PathRole), (QStringList{"/", "/about", "/menu", "/team"}));
}

/// Records the addresses the app hands to the desktop instead of opening them.
class OpenedAddresses : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// The views' objects on a real model: the check made when the project is chosen fills the
// badges, the list of what the page lacks and the deploy warning; a click fills the revise box.
class ContentCheckOnModel : public test::UiFixture {};

TEST_F(ContentCheckOnModel, ChosenProjectIsCheckedAndAMissingPassageIsOneClickFromTheReviseBox) {
    open();
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    project.pagesProjectName = "bakery";
    project.design = DesignSystem{.css = "", .headerHTML = "", .footerHTML = "", .headHTML = "", .notes = ""};
    for (const char* path : {"/", "/menu"}) {
        project.captures.push_back(test::pageCapture(std::string("https://www.bakery.example") + path, path));
        project.captures.back().reducedHTML = "<h1>Fresh bread every morning</h1><p>Seeded rye \u00A34.80 a loaf.</p>";
        project.builtPages[path].path = path;
        project.builtPages[path].bodyHTML = "<main>" + project.captures.back().reducedHTML + "</main>";
    }
    project.builtPages["/menu"].bodyHTML = "<main><h1>Fresh bread every morning</h1></main>";
    model->save(project);
    PreviewViewRules preview;
    preview.setProject(bridge->current());
    DeployViewRules deploy;
    deploy.setProject(bridge->current());
    model->select(project.id);

    ASSERT_TRUE(waitFor([&] { return bridge->current()->report() != nullptr; }));
    EXPECT_EQ(preview.missingTitle(), "Nothing missing from /");
    preview.setSelectedPath("/menu");
    EXPECT_TRUE(preview.showsContentCheck());
    EXPECT_TRUE(preview.missingTitle().startsWith("Missing from /menu (")) << preview.missingTitle().toStdString();
    const QVariantList items = preview.missingItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toMap()["text"].toString().toStdString(), "Seeded rye \u00A34.80 a loaf.");
    preview.restore(0);
    EXPECT_EQ(preview.instruction().toStdString(),
              "Restore this text that the original had: \u201CSeeded rye \u00A34.80 a loaf.\u201D.");
    EXPECT_TRUE(preview.canRevise());

    EXPECT_EQ(preview.currentIndex(), 1);
    preview.setWorstFirst(true);
    EXPECT_EQ(preview.currentIndex(), 0);
    EXPECT_TRUE(deploy.contentWarning().startsWith("1 page lost text in the rebuild: /menu.")) << deploy.contentWarning().toStdString();

    // The filled instruction names what /menu lacks: another page does not inherit it, while
    // what the user typed stays with them.
    preview.setSelectedPath("/");
    EXPECT_EQ(preview.instruction(), "");
    preview.setInstruction("Make the heading blue");
    preview.setSelectedPath("/menu");
    EXPECT_EQ(preview.instruction(), "Make the heading blue");

    // New pages drop the check; it is made again for what they are now.
    // The mutation runs again later on the writer's thread, so it owns what it uses.
    model->update(project.id, ProjectField::builtPages,
                  [body = project.builtPages["/"].bodyHTML](Project& p) { p.builtPages["/menu"].bodyHTML = body; });
    EXPECT_EQ(preview.missingTitle().toStdString(), "Checking the content\u2026");
    EXPECT_EQ(deploy.contentWarning(), "");
    ASSERT_TRUE(waitFor([&] { return preview.missingTitle() == "Nothing missing from /menu"; }));
    EXPECT_TRUE(preview.missingItems().isEmpty());
}

TEST_F(ContentCheckOnModel, ReportIsWrittenWhereChosenThenOpened) {
    open();
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    project.displayName = "bakery.example";
    project.captures = {test::pageCapture("https://www.bakery.example/", "/")};
    project.captures[0].reducedHTML = "<h1>Fresh bread every morning</h1><p>Seeded rye and spelt loaves.</p>";
    project.builtPages["/"].path = "/";
    project.builtPages["/"].bodyHTML = "<main><h1>Fresh bread every morning</h1></main>";
    model->save(project);
    model->select(project.id);
    CurrentProject& current = *bridge->current();
    // Without a design there is no site to report on.
    EXPECT_FALSE(current.canSaveReport());
    model->update(project.id, ProjectField::design,
                  [](Project& p) { p.design = DesignSystem{.css = "", .headerHTML = "", .footerHTML = "", .headHTML = "", .notes = ""}; });
    EXPECT_TRUE(current.canSaveReport());
    EXPECT_EQ(current.reportFile().fileName(), "bakery-example-content-check.html");

    OpenedAddresses opened;
    QDesktopServices::setUrlHandler("file", &opened, "open");
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString((dir.path() / "bakery.html").string()));
    current.saveReport(file);
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning() && !opened.urls.empty(); }));
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(opened.urls, std::vector<QUrl>{file});
    const std::string html = test::readFile(dir.path() / "bakery.html");
    EXPECT_NE(html.find("Seeded rye and spelt loaves."), std::string::npos);
    EXPECT_TRUE(model->log().back().ends_with("Wrote the report to " + (dir.path() / "bakery.html").string()));

    // A folder that cannot be written is the alert, and nothing is opened.
    current.saveReport(QUrl::fromLocalFile(QString::fromStdString((dir.path() / "missing" / "r.html").string())));
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning() && model->errorMessage(); }));
    EXPECT_EQ(opened.urls.size(), 1u);
}

}  // namespace
}  // namespace mossferry

#include "ContentCheckRulesTest.moc"
