/*
 * Checks that amounts become dollar text with two decimals, where rounding can carry into the
 * dollars: 0.996 gives "$1.00".
 */
#include "core/common/Money.h"

#include <gtest/gtest.h>

namespace mossferry {
namespace {

TEST(MoneyTest, AmountsAreRoundedToTheCent) {
    const std::pair<double, const char*> cases[] = {{0, "$0.00"}, {1.234, "$1.23"}, {12.5, "$12.50"}, {0.996, "$1.00"}};
    for (const auto& [amount, text] : cases) EXPECT_EQ(Money::dollars(amount), text) << amount;
}

}  // namespace
}  // namespace mossferry
