/*
 * Checks how the accessibility audit's JSON answer becomes a list of violations, which malformed
 * answers are refused with an exception, and which impact names count as severe.
 */
#include "app/render/AccessibilityAudit.h"

#include <gtest/gtest.h>

#include "core/common/Error.h"

namespace mossferry {
namespace {

TEST(AccessibilityAudit, DecodesTheViolationsTheInPageCallReturns) {
    const auto violations = AccessibilityAudit::decode(
        R"([{"rule": "image-alt", "impact": "critical", "targets": ["main > img", "#hero"]},
            {"rule": "region", "impact": "", "targets": []}])");
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(violations[0], (AxeViolation{"image-alt", "critical", {"main > img", "#hero"}}));
    EXPECT_EQ(violations[1], (AxeViolation{"region", "", {}}));
    // An object instead of a list, an entry without its rule, and a number where the impact's text
    // belongs: each must throw rather than give a shortened list.
    for (const char* wrong : {"{}", R"([{"impact": "serious"}])", R"([{"rule": "x", "impact": 3}])"})
        EXPECT_THROW(AccessibilityAudit::decode(wrong), JSONError) << wrong;
}

TEST(AccessibilityAudit, OnlySeriousAndCriticalAreSevere) {
    const struct {
        const char* impact;
        bool severe;
    } cases[] = {{"critical", true}, {"serious", true}, {"moderate", false}, {"minor", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(AccessibilityAudit::isSevere({"rule", c.impact, {}}), c.severe) << c.impact;
}

}  // namespace
}  // namespace mossferry
