#include "desktop/EstimateViewRules.h"

#include <gtest/gtest.h>

#include <QVariant>

namespace mossferry {
namespace {

TEST(EstimateViewRulesTest, ButtonsAndHintFollowTheJobTheCapturesAndTheEstimate) {
    struct Case {
        const char* name;
        bool forceAll, jobRunning, hasCaptures, hasEstimate, estimateForceAll, estimateHasWork;
        bool estimateEnabled, rebuildEnabled, hint;
    };
    const Case cases[] = {
        {"nothing captured", false, false, false, false, false, false, false, false, false},
        {"captured, not estimated", false, false, true, false, false, false, true, false, false},
        {"job running", false, true, true, true, false, true, false, false, false},
        {"estimated with work", false, false, true, true, false, true, true, true, false},
        {"estimated, nothing to do", false, false, true, true, false, false, true, false, false},
        {"switch turned on after", true, false, true, true, false, true, true, false, true},
        {"switch turned off after", false, false, true, true, true, true, true, false, true},
        {"switch matches forced estimate", true, false, true, true, true, true, true, true, false},
        {"switch on, no estimate yet", true, false, true, false, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EstimateViewRules rules;
        rules.setProperty("forceAll", c.forceAll);
        rules.setProperty("jobRunning", c.jobRunning);
        rules.setProperty("hasCaptures", c.hasCaptures);
        rules.setProperty("hasEstimate", c.hasEstimate);
        rules.setProperty("estimateForceAll", c.estimateForceAll);
        rules.setProperty("estimateHasWork", c.estimateHasWork);
        EXPECT_EQ(rules.estimateEnabled(), c.estimateEnabled);
        EXPECT_EQ(rules.rebuildEnabled(), c.rebuildEnabled);
        EXPECT_EQ(rules.showsRerunHint(), c.hint);
    }
}

}  // namespace
}  // namespace mossferry
