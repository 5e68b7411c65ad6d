// How the desktop shows a page's audit: the weight badge's figure and colour, and the page
// list's rows that carry it for audited pages only.

#include "desktop/AuditRules.h"

#include "desktop/PreviewPageListModel.h"
#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

using Level = ContentCheckRules::Level;

TEST(AuditRules, WeightBadgeIsTheRatioGreenOnlyWhenLighterAndUncolouredWhenStale) {
    struct Case {
        std::int64_t before, after;
        bool stale;
        AuditRules::WeightBadge badge;
    };
    const std::vector<Case> cases = {
        {1000, 420, false, {"0.42\u00D7", Level::good}},
        {1000, 1000, false, {"1.00\u00D7", Level::warning}},
        // A few bytes heavier rounds to 1.00 but is still heavier.
        {100000, 100001, false, {"1.00\u00D7", Level::bad}},
        {1000, 2500, false, {"2.50\u00D7", Level::bad}},
        {1000, 420, true, {"0.42\u00D7", Level::none}},
        // No original weight to compare with: no badge rather than a division by zero.
        {0, 500, false, {}},
    };
    for (const auto& c : cases) {
        AuditedPage page;
        page.path = "/menu";
        page.phoneBytesBefore = c.before;
        page.phoneBytesAfter = c.after;
        page.stale = c.stale;
        EXPECT_EQ(AuditRules::weightBadge(page), c.badge) << c.before << " -> " << c.after;
    }
}

TEST(AuditRules, PageListShowsTheWeightBadgeOfAuditedPagesOnly) {
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    for (const char* path : {"/", "/menu"}) {
        auto capture = test::pageCapture("https://www.bakery.example" + std::string(path), path);
        BuiltPage& built = project.builtPages[path];
        built.path = path;
        built.sourceHash = capture.contentHash();
        project.captures.push_back(capture);
    }
    PageAudit audit;
    audit.captureHash = project.captures[1].contentHash();
    audit.rebuiltHash = project.builtPages["/menu"].contentHash();
    audit.phone.original.costs["image"] = {800, 4};
    audit.phone.rebuilt.costs["image"] = {200, 2};
    project.captures[1].audit = audit;

    PreviewPageListModel list;
    list.setPages(&project, nullptr);
    const auto column = [&](int role) {
        QStringList values;
        for (int row = 0; row < list.rowCount(); ++row) values << list.index(row, 0).data(role).toString();
        return values;
    };
    EXPECT_EQ(column(PreviewPageListModel::WeightTextRole), (QStringList{"", QString::fromUtf8("0.25\u00D7")}));
    EXPECT_EQ(column(PreviewPageListModel::WeightLevelRole), (QStringList{"none", "good"}));

    // Revised since the audit: the figure stays, its colour goes.
    project.builtPages["/menu"].bodyHTML = "<main>Revised</main>";
    list.setPages(&project, nullptr);
    EXPECT_EQ(column(PreviewPageListModel::WeightLevelRole), (QStringList{"none", "none"}));
}

}  // namespace
}  // namespace mossferry
