/*
 * Checks the wording of the two price lines and of durations, with amounts rounded to cents.
 */
#include <gtest/gtest.h>

#include "core/rebuild/EstimateLines.h"

namespace mossferry {
namespace {

TEST(EstimateLinesTest, BothWaysOfRebuilding) {
    EXPECT_EQ(EstimateLines::now({.low = 12.4, .high = 15.104}, 25), "Now: $12.40-$15.10, about 25 min");
    EXPECT_EQ(EstimateLines::economy({.low = 6.2, .high = 7.549}),
              "Economy: $6.20-$7.55, usually within an hour (at most 24 h)");
}

// 125 minutes split into 2 * 60 + 5, a full hour drops its minutes, and a negative time shows as
// zero.
TEST(EstimateLinesTest, Durations) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 min"}, {59, "59 min"}, {60, "1 h"}, {125, "2 h 5 min"}, {-3, "0 min"},
    };
    for (auto [minutes, text] : cases) EXPECT_EQ(EstimateLines::duration(minutes), text) << minutes;
}

}  // namespace
}  // namespace mossferry
