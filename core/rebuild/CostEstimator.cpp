/*
 * Prices a planned rebuild from token counts alone. Two heuristics turn text lengths and image
 * counts into tokens; the estimate then walks the planned calls in order, with one flag that
 * remembers whether a shared prefix was already paid for. The low and high totals carry the same
 * input cost and differ only in output.
 */
#include "core/rebuild/CostEstimator.h"

#include <algorithm>

namespace mossferry::CostEstimator {

namespace {

constexpr double charsPerToken = 3.5;
constexpr std::int64_t tokensPerImage = 1600;
constexpr std::int64_t minimumOutput = 1500;
constexpr std::int64_t outputOverhead = 800;
constexpr double outputPerInput = 1.1;
// Thinking and variation in the answer, on top of the expected output of every call.
constexpr double lowExtraOutput = 1000;
constexpr double highOutputFactor = 1.5;
constexpr double highExtraOutput = 6000;

double tokens(std::int64_t count) { return static_cast<double>(count); }

}  // namespace

std::int64_t heuristicInputTokens(std::int64_t textChars, std::int64_t images) {
    return images * tokensPerImage + static_cast<std::int64_t>(tokens(textChars) / charsPerToken);
}

// A length of 7000 gives 7000 / 3.5 × 1.1 = 2200, plus 800 makes 3000; a length of 1500 gives 471
// + 800 = 1271, which the minimum lifts to 1500.
std::int64_t expectedOutputTokens(std::int64_t reducedHTMLLength) {
    auto scaled = static_cast<std::int64_t>(tokens(reducedHTMLLength) / charsPerToken * outputPerInput);
    return std::max(minimumOutput, scaled + outputOverhead);
}

CostEstimate estimate(const std::vector<PlannedCall>& calls, const ModelPricing& pricing) {
    CostEstimate result;
    bool prefixPaid = false;
    for (const auto& call : calls) {
        // A prefix counted larger than the whole input leaves zero uncached tokens, not a negative
        // cost.
        double input = tokens(std::max<std::int64_t>(call.inputTokens - call.sharedPrefixTokens, 0)) *
                       pricing.input;
        if (call.sharedPrefixTokens > 0) {
            input += tokens(call.sharedPrefixTokens) * (prefixPaid ? pricing.cacheRead : pricing.cacheWrite);
            prefixPaid = true;
        }
        double expected = tokens(call.expectedOutputTokens);
        // With 2000 expected tokens, the low side prices 3000 and the high side 2000 × 1.5 + 6000
        // = 9000.
        double lowOutput = (expected + lowExtraOutput) * pricing.output;
        double highOutput = (expected * highOutputFactor + highExtraOutput) * pricing.output;
        result.low += (input + lowOutput) / 1'000'000.0;
        result.high += (input + highOutput) / 1'000'000.0;
        result.inputTokens += call.inputTokens;
    }
    result.calls = static_cast<std::int64_t>(calls.size());
    return result;
}

}  // namespace mossferry::CostEstimator
