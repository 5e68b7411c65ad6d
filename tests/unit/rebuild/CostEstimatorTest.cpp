#include <gtest/gtest.h>

#include <array>

#include "core/project/Project.h"
#include "core/rebuild/CostEstimator.h"

namespace mossferry {
namespace {

// The rows fit length × 1.1 / 3.5, truncated, plus 800, with a floor of 1500. For 7000 that is
// 2200 + 800 = 3000.
TEST(CostEstimatorTest, ExpectedOutputTokens) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 1500},
        {2227, 1500},  // 699.9 → 699, + 800 = 1499 is below the floor
        {2387, 1550},  // 750.2 → 750
        {7000, 3000},
        {35000, 11800},
    };
    for (auto [length, tokens] : cases)
        EXPECT_EQ(CostEstimator::expectedOutputTokens(length), tokens) << length;
}

// Text counts 3.5 characters per token and each image adds 1600: 7000 / 3.5 = 2000, plus 3 × 1600,
// gives 6800.
TEST(CostEstimatorTest, HeuristicInputTokens) {
    const std::array<std::int64_t, 3> cases[] = {
        // textChars, images, tokens
        {7000, 3, 6800},
        {0, 0, 0},
        {6, 0, 1},  // 1.71 truncates toward zero
        {8000, 5, 2285 + 8000},
    };
    for (auto [chars, images, tokens] : cases)
        EXPECT_EQ(CostEstimator::heuristicInputTokens(chars, images), tokens) << chars << " " << images;
}

TEST(CostEstimatorTest, OneCallWithoutPrefix) {
    auto cost = CostEstimator::estimate({{10000, 0, 2000}}, ModelPricing::opus55);
    // Input is 10000 × 4 = 40000. The low output is 2000 + 1000 tokens at 20, or 60000; the high
    // one is 1.5 × 2000 + 6000 = 9000 tokens, or 180000. Divided by a million, that gives 0.10 and
    // 0.22.
    EXPECT_EQ(cost.low, 0.10);
    EXPECT_EQ(cost.high, 0.22);
    EXPECT_EQ(cost.calls, 1);
    EXPECT_EQ(cost.inputTokens, 10000);
}

TEST(CostEstimatorTest, FirstSharedPrefixPaysTheCacheWriteLaterOnesTheRead) {
    // No output expected, so the output parts are the fixed allowances alone.
    const double lowOutput = 1000 * 20.0, highOutput = 6000 * 20.0;
    const double first = 4000 * 4.0 + 8000 * 5.0, second = 4000 * 4.0 + 8000 * 0.2;
    auto two = CostEstimator::estimate({{12000, 8000, 0}, {12000, 8000, 0}}, ModelPricing::opus55);
    EXPECT_DOUBLE_EQ(two.low, (first + lowOutput) / 1e6 + (second + lowOutput) / 1e6);
    EXPECT_DOUBLE_EQ(two.high, (first + highOutput) / 1e6 + (second + highOutput) / 1e6);
    EXPECT_EQ(two.inputTokens, 24000);

    // A call without a prefix (the design call) does not pay the write; a later call with a
    // different prefix size still reads.
    auto mixed = CostEstimator::estimate({{30000, 0, 0}, {12000, 8000, 0}, {9000, 9000, 0}},
                                         ModelPricing::opus55);
    // The third call is all prefix, 9000 of 9000, so only the read price remains.
    const double design = 30000 * 4.0, third = 9000 * 0.2;
    EXPECT_DOUBLE_EQ(mixed.low, (design + lowOutput) / 1e6 + (first + lowOutput) / 1e6 +
                                    (third + lowOutput) / 1e6);
    EXPECT_EQ(mixed.calls, 3);
}

// Uncached input stops at zero. Without that limit, 100 − 5000 would lower the price.
TEST(CostEstimatorTest, PrefixLargerThanTheInputLeavesNoUncachedInput) {
    auto cost = CostEstimator::estimate({{100, 5000, 0}}, ModelPricing::opus55);
    EXPECT_DOUBLE_EQ(cost.low, (5000 * 5.0 + 1000 * 20.0) / 1e6);
}

TEST(CostEstimatorTest, HighOutputScalesTheExpectation) {
    auto cost = CostEstimator::estimate({{0, 0, 4000}}, ModelPricing::opus55);
    EXPECT_DOUBLE_EQ(cost.low, 5000 * 20.0 / 1e6);
    EXPECT_DOUBLE_EQ(cost.high, 12000 * 20.0 / 1e6);
}

TEST(CostEstimatorTest, NoCallsCostNothing) {
    EXPECT_EQ(CostEstimator::estimate({}, ModelPricing::opus55), CostEstimate{});
}

TEST(CostEstimatorTest, UsageCostAtEachPrice) {
    // The fields are input, output, cache read and cache write, so a million of each of the first
    // two costs 4 + 20.
    EXPECT_EQ((ClaudeUsage{1'000'000, 1'000'000, 0, 0}).cost(ModelPricing::opus55), 24.0);
    EXPECT_DOUBLE_EQ((ClaudeUsage{0, 0, 1'000'000, 0}).cost(ModelPricing::opus55), 0.2);
    EXPECT_DOUBLE_EQ((ClaudeUsage{0, 0, 0, 1'000'000}).cost(ModelPricing::opus55), 5.0);
    EXPECT_DOUBLE_EQ((ClaudeUsage{1000, 2000, 30000, 4000}).cost(ModelPricing::opus55),
                     (1000 * 4.0 + 2000 * 20.0 + 30000 * 0.2 + 4000 * 5.0) / 1e6);
    EXPECT_EQ(ClaudeUsage{}.cost(ModelPricing::opus55), 0.0);
}

TEST(CostEstimatorTest, TheOnePriceList) {
    EXPECT_EQ(ModelPricing::opus55, (ModelPricing{4.0, 20.0, 5.0, 0.2, 8.0, 4096}));
    // Batches halve every token kind; the one-hour write replaces the five-minute one.
    EXPECT_EQ(ModelPricing::opus55.batch(), (ModelPricing{2.0, 10.0, 2.5, 0.1, 4.0, 4096}));
    EXPECT_EQ(ModelPricing::opus55.withHourCache().batch(),
              (ModelPricing{2.0, 10.0, 4.0, 0.1, 4.0, 4096}));
}

TEST(CostEstimatorTest, APrefixTooShortToCacheIsPaidAsInputByEveryCall) {
    // 4095 tokens is one short of the model's minimum: no write, no reads.
    auto shortPrefix = CostEstimator::estimate({{6000, 4095, 0}, {6000, 4095, 0}}, ModelPricing::opus55);
    EXPECT_DOUBLE_EQ(shortPrefix.low, 2 * (6000 * 4.0 + 1000 * 20.0) / 1e6);
    auto longPrefix = CostEstimator::estimate({{6000, 4096, 0}, {6000, 4096, 0}}, ModelPricing::opus55);
    EXPECT_DOUBLE_EQ(longPrefix.low, (1904 * 4.0 + 4096 * 5.0 + 1000 * 20.0) / 1e6 +
                                         (1904 * 4.0 + 4096 * 0.2 + 1000 * 20.0) / 1e6);
}

TEST(CostEstimatorTest, EconomyStreamsTheDesignAndBatchesThePagesWithTheHourCache) {
    const std::vector<PlannedCall> design{{30000, 0, 12000}}, pages{{12000, 8000, 2000}, {12000, 8000, 2000}};
    auto economy = CostEstimator::economyEstimate(design, pages, ModelPricing::opus55);
    const double designLow = (30000 * 4.0 + 13000 * 20.0) / 1e6;
    const double firstPage = (4000 * 2.0 + 8000 * 4.0 + 3000 * 10.0) / 1e6;
    const double laterPage = (4000 * 2.0 + 8000 * 0.1 + 3000 * 10.0) / 1e6;
    EXPECT_DOUBLE_EQ(economy.low, designLow + firstPage + laterPage);
    EXPECT_EQ(economy.calls, 3);
    EXPECT_EQ(economy.inputTokens, 54000);

    // A short prefix is full input in a batch too, at half the price.
    auto shortPrefix = CostEstimator::economyEstimate({}, {{3000, 2000, 0}}, ModelPricing::opus55);
    EXPECT_DOUBLE_EQ(shortPrefix.low, (3000 * 2.0 + 1000 * 10.0) / 1e6);
}

TEST(CostEstimatorTest, StreamedMinutesRunTheFirstPrefixCallAloneThenThreeAtATime) {
    // 2000 expected output: a typical answer of (3000 + 9000) / 2 = 6000 tokens, 100 s at
    // 60 a second, plus 10 s: 110 s a call.
    const PlannedCall design{1000, 0, 2000}, page{1000, 5000, 2000};
    const std::pair<std::vector<PlannedCall>, std::int64_t> cases[] = {
        {{}, 0},
        {{page}, 2},  // 110 s
        {{design, page, page, page, page}, 6},  // 220 s alone + 330 / 3 s = 5.5 min
        {std::vector<PlannedCall>(61, page), 39},  // 110 + 6600 / 3 = 2310 s
        {{{0, 0, 0}}, 1},  // never less than a minute
    };
    for (const auto& [calls, minutes] : cases)
        EXPECT_EQ(CostEstimator::streamedMinutes(calls), minutes) << calls.size();
}

}  // namespace
}  // namespace mossferry
