/*
 * Checks the texts and the estimate gate that CrawlViewRules works out, in two ways. The static
 * functions are called with plain values from small tables. The fixture test binds an instance to
 * the bridge's current project, changes the model step by step and reads the texts back. Its
 * signal counts are running totals of a single spy, so an added or moved step shifts the numbers
 * after it.
 */
#include "desktop/CrawlViewRules.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

TEST(CrawlViewRulesTest, TheLimitsCutAndTheResumeOfferCountTheirPages) {
    struct Case {
        std::int64_t count;
        const char *overLimit, *resume;
    };
    // Zero gives no limit text at all, while the resume label still has wording for it, in the
    // plural; 1 takes the singular in both.
    const Case cases[] = {
        {0, "", "Resume Crawl (keeps 0 pages)"},
        {1, "Page limit reached: 1 more page was found but not captured.", "Resume Crawl (keeps 1 page)"},
        {37, "Page limit reached: 37 more pages were found but not captured.", "Resume Crawl (keeps 37 pages)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(CrawlViewRules::overLimitText(c.count), c.overLimit);
        EXPECT_EQ(CrawlViewRules::resumeText(c.count), c.resume);
    }
}

TEST(CrawlViewRulesTest, GoToEstimateWaitsForCapturesAndTheJobsEnd) {
    struct Case {
        bool hasCaptures, jobRunning, offered;
    };
    // These rows are the whole truth table of the two flags; only captures with no running job
    // give true.
    for (const Case c : {Case{false, false, false}, Case{false, true, false}, Case{true, true, false},
                         Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.hasCaptures << c.jobRunning);
        EXPECT_EQ(CrawlViewRules::canGoToEstimate(c.hasCaptures, c.jobRunning), c.offered);
    }
}

// The view's object on the current project: it hears of the captures and of the crawl left
// to resume, of this project only.
class CrawlViewRulesOnModel : public test::UiFixture {};

TEST_F(CrawlViewRulesOnModel, FollowsTheCapturesTheCutAndTheInterruptedCrawl) {
    open();
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    model->save(project);
    model->select(project.id);
    CrawlViewRules rules;
    EXPECT_EQ(rules.title(), "");  // no project yet
    rules.setProject(bridge->current());
    // Created after setProject, so that signals raised by the binding itself stay out of the
    // totals below.
    QSignalSpy changed(&rules, &CrawlViewRules::changed);
    EXPECT_EQ(rules.title(), "Crawl the site");
    EXPECT_EQ(rules.buttonText(), "Start Crawl");
    EXPECT_EQ(rules.overLimitText(), "");

    model->update(project.id, ProjectField::captures, [](Project& p) {
        p.captures = {test::pageCapture("https://www.bakery.example/", "/")};
        p.pagesOverLimit = 2;
    });
    // Captures and the over-limit count are set in the same update, so the view hears one change,
    // not two.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rules.title(), "1 page captured");
    EXPECT_EQ(rules.buttonText(), "Re-crawl");
    EXPECT_EQ(rules.overLimitText(), "Page limit reached: 2 more pages were found but not captured.");

    model->setInterruptedCrawl(project.id, 3);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(rules.resumeText(), "Resume Crawl (keeps 3 pages)");

    // Another project's crawl is none of its business.
    model->setInterruptedCrawl(UUID::random(), 5);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(rules.resumeText(), "Resume Crawl (keeps 3 pages)");
}

}  // namespace
}  // namespace mossferry
