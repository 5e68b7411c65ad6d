/*
 * Checks how the audits stored in a project are condensed into one summary and its sentence. Short
 * rows of figures are turned into a project whose captures carry an audit and whose built pages
 * match it, and the summary is then computed from that project. Capture, audit and built page
 * belong together by path and content hash, which the second test breaks on purpose.
 */
#include "core/site/AuditSummary.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

// Each finding gets its own selector, #f0, #f1 and so on, so that no two in one load are alike.
LoadMeasurement load(std::int64_t bytes, std::optional<double> lcp, int findings = 0) {
    LoadMeasurement measured;
    measured.costs["document"] = {bytes, 1};
    measured.lcpMilliseconds = lcp;
    for (int i = 0; i < findings; ++i) measured.findings.push_back({"label", "critical", {"#f" + std::to_string(i)}});
    return measured;
}

struct PageFigures {
    std::string path;
    std::int64_t before, after;
    std::optional<double> lcpBefore, lcpAfter;
    int issuesBefore = 0, issuesAfter = 0;
    std::vector<std::string> outside{};
};

Project projectOf(const std::vector<PageFigures>& pages) {
    Project project = Project::fromSourceURL(test::url("https://bakery.example/"));
    for (const auto& page : pages) {
        auto capture = test::pageCapture("https://bakery.example" + page.path, page.path);
        BuiltPage built{page.path, page.path, "", "<p>x</p>", "", "", ""};
        // Both hashes come from the very capture and page built above, so the audit starts out
        // matching them.
        PageAudit audit{{}, capture.contentHash(), built.contentHash(), {}, {}};
        audit.phone = {load(page.before, page.lcpBefore, page.issuesBefore), load(page.after, page.lcpAfter, page.issuesAfter),
                       0.5};
        audit.desktop = audit.phone;
        // Set after the copy, so the phone load has no outside request; the sentence still has to
        // count it as a broken reference.
        audit.desktop.rebuilt.outsideRequests = page.outside;
        capture.audit = audit;
        project.captures.push_back(capture);
        project.builtPages[page.path] = built;
    }
    return project;
}

TEST(AuditSummaryTest, SentenceTellsTheDirectionOfEachFigure) {
    struct Case {
        std::vector<PageFigures> pages;
        std::string sentence;
    };
    // First case: 2000 bytes become 1520, which is 24% lighter; the LCP medians are 3100 and 1450
    // ms, printed as 3.1 s and 1.4 s; 9 and 5 issues fall to 0, so 14 fewer, counted once although
    // the desktop load repeats them. In the last case the median of 900, 100 and 200 is 200, not
    // the mean.
    const Case cases[] = {
        {{{"/", 1000, 420, 3200, 1400, 9, 0}, {"/menu", 1000, 1100, 3000, 1500, 5, 0, {"https://fonts.example/a"}}},
         "Audit: the new site is 24% lighter on a phone, LCP 1.4 s instead of 3.1 s (median), 1 broken reference, "
         "14 accessibility issues fewer; 1 page is heavier than before: /menu."},
        {{{"/", 1000, 3000, std::nullopt, 800, 0, 2}},
         "Audit: the new site is 200% heavier on a phone, LCP 0.8 s instead of unknown (median), 0 broken references, "
         "2 accessibility issues more; 1 page is heavier than before: /."},
        {{{"/", 1000, 1000, 900, 900, 1, 1}, {"/a", 10, 10, 100, 100}, {"/b", 10, 10, 200, 200}},
         "Audit: the new site weighs about the same on a phone, LCP 0.2 s instead of 0.2 s (median), 0 broken "
         "references, as many accessibility issues as before (1)."},
    };
    for (const auto& c : cases) EXPECT_EQ(AuditSummary::of(projectOf(c.pages))->sentence(), c.sentence);
}

TEST(AuditSummaryTest, OnlyAuditedRebuiltPagesCountAndChangedOnesAreStale) {
    Project project = projectOf({{"/", 1000, 500, 1000, 500}, {"/gone", 1000, 5000, 1000, 500}});
    EXPECT_FALSE(AuditSummary::of(Project::fromSourceURL(test::url("https://bakery.example/"))));
    project.builtPages.erase("/gone");  // no longer rebuilt: its old audit says nothing of the site
    // The new body gives the page another content hash than the one its audit recorded, which is
    // what makes it stale. It still counts as a page.
    project.builtPages["/"].bodyHTML = "<p>revised</p>";
    const auto summary = AuditSummary::of(project);
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->pages.size(), 1u);
    EXPECT_TRUE(summary->pages[0].stale);
    EXPECT_TRUE(summary->heavierPaths().empty());
}

}  // namespace
}  // namespace mossferry
