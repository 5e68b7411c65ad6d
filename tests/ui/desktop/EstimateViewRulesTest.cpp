/*
 * Checks when the estimate and rebuild buttons are enabled, when the re-run hint shows and what
 * reason a disabled button gives. The static rules are tried on a table of input combinations. The
 * fixture test then feeds an instance from the model and the switch, and confirms that the buttons
 * follow the estimate, the switch and a running job.
 */
#include "desktop/EstimateViewRules.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/desktop/UiFixture.h"

namespace mossferry {
namespace {

TEST(EstimateViewRulesTest, ButtonsAndHintFollowTheJobTheCapturesAndTheEstimate) {
    struct Case {
        const char* name;
        EstimateViewRules::Inputs in;
        bool estimateEnabled, rebuildEnabled, hint;
    };
    // Inputs is filled by position; going by the rows, the values are the switch, a running job,
    // captures, an estimate, whether that estimate was made with the switch on, and work to do,
    // with a pending batch as the seventh. The hint needs an estimate whose switch value differs
    // from the present one: on against off gives it, on against on does not, and without an
    // estimate there is none.
    const Case cases[] = {
        {"nothing captured", {false, false, false, false, false, false}, false, false, false},
        {"captured, not estimated", {false, false, true, false, false, false}, true, false, false},
        {"job running", {false, true, true, true, false, true}, false, false, false},
        {"estimated with work", {false, false, true, true, false, true}, true, true, false},
        {"estimated, nothing to do", {false, false, true, true, false, false}, true, false, false},
        {"switch turned on after", {true, false, true, true, false, true}, true, false, true},
        {"switch turned off after", {false, false, true, true, true, true}, true, false, true},
        {"switch matches forced estimate", {true, false, true, true, true, true}, true, true, false},
        {"switch on, no estimate yet", {true, false, true, false, false, false}, true, false, false},
        {"estimated, economy batch pending", {false, false, true, true, false, true, true}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EstimateViewRules::estimateEnabled(c.in), c.estimateEnabled);
        EXPECT_EQ(EstimateViewRules::rebuildEnabled(c.in), c.rebuildEnabled);
        EXPECT_EQ(EstimateViewRules::showsRerunHint(c.in), c.hint);
        // A disabled button always says why, and an enabled one says nothing of the kind.
        EXPECT_EQ(EstimateViewRules::estimateBlockedReason(c.in).isEmpty(), c.estimateEnabled);
        // Rebuild too, where it is shown (with an estimate) and the re-run hint is not its reason;
        // a pending batch is always told.
        if (c.in.hasPendingBatch)
            EXPECT_FALSE(EstimateViewRules::rebuildBlockedReason(c.in).isEmpty());
        else if (c.in.hasEstimate && !c.hint)
            EXPECT_EQ(EstimateViewRules::rebuildBlockedReason(c.in).isEmpty(), c.rebuildEnabled);
        else
            EXPECT_EQ(EstimateViewRules::rebuildBlockedReason(c.in), "");
    }
    EXPECT_EQ(EstimateViewRules::estimateBlockedReason({}), "Crawl the site first: there are no captured pages to estimate.");
    // Has captures and an estimate but no work, the one case here whose reason also tells the user
    // how to go on.
    EXPECT_EQ(EstimateViewRules::rebuildBlockedReason({false, false, true, true, false, false}),
              "Nothing to rebuild: every page is unchanged since the last run. To rebuild them anyway, tick "
              "\"Rebuild every page\" and estimate again.");
}

// The view's object on the current project: it hears of the estimate and the job.
class EstimateViewRulesOnModel : public test::UiFixture {};

TEST_F(EstimateViewRulesOnModel, FollowsTheEstimateTheSwitchAndTheJob) {
    open();
    Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
    project.captures.push_back(test::pageCapture("https://www.bakery.example/", "/"));
    model->save(project);
    model->select(project.id);
    EstimateViewRules rules;
    rules.setProject(bridge->current());
    QSignalSpy changed(&rules, &EstimateViewRules::changed);

    EXPECT_TRUE(rules.estimateEnabled());
    EXPECT_FALSE(rules.rebuildEnabled());
    RebuildPlan plan;
    // Needing the design alone counts as work: no page is added to the plan, yet the rebuild
    // becomes enabled.
    plan.needsDesign = true;
    // The `false` marks an estimate made with the switch off, which is why turning the switch on
    // below disables the rebuild and brings up the hint.
    model->setEstimate(project.id, EstimateInfo{plan, {}, false, {}, 0});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(rules.rebuildEnabled());
    rules.setForceAll(true);
    EXPECT_FALSE(rules.rebuildEnabled());
    EXPECT_TRUE(rules.showsRerunHint());
    // Back in line with the estimate, so that the job alone accounts for the disabled buttons
    // below.
    rules.setForceAll(false);

    auto release = std::make_shared<std::atomic<bool>>(false);
    startBlockingJob(release);
    EXPECT_FALSE(rules.estimateEnabled());
    EXPECT_FALSE(rules.rebuildEnabled());
    *release = true;
    ASSERT_TRUE(waitFor([&] { return !model->isJobRunning(); }));
    // The estimate outlives an unrelated job, so the rebuild is offered again without a new one.
    EXPECT_TRUE(rules.rebuildEnabled());

    // Another project's estimate is none of its business.
    const int before = changed.count();
    // Compared with a count taken just before, because the switch and job steps above are not
    // counted exactly.
    model->setEstimate(UUID::random(), EstimateInfo{});
    EXPECT_EQ(changed.count(), before);
}

}  // namespace
}  // namespace mossferry
