/*
 * Estimates the tokens, dollars and minutes of a planned rebuild from its list of calls. The two
 * token functions turn text length and image count into the figures a `PlannedCall` carries;
 * `estimate` prices such a list, and `economyEstimate` adds two priced lists. `streamedMinutes`
 * works on the same calls but without prices. The order of the calls matters to both, since the
 * first one with a shared prefix is treated differently from those after it.
 */
#include "core/rebuild/CostEstimator.h"

#include <algorithm>
#include <cmath>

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

// The rebuild's page calls in flight at once after the first, and how fast an answer comes.
constexpr double parallelCalls = 3;
constexpr double outputTokensPerSecond = 60;
constexpr double secondsPerCall = 10;

double tokens(std::int64_t count) { return static_cast<double>(count); }

/// The expected output of a call with the thinking allowance: the middle of the range.
double typicalOutput(const PlannedCall& call) {
    // For 2000 expected tokens the low end is 3000 and the high end 2000 × 1.5 + 6000 = 9000, so
    // this returns 6000.
    double expected = tokens(call.expectedOutputTokens);
    return (expected + lowExtraOutput + expected * highOutputFactor + highExtraOutput) / 2;
}

}  // namespace

std::int64_t heuristicInputTokens(std::int64_t textChars, std::int64_t images) {
    // Two images and 7000 characters give 3200 + 2000 = 5200.
    return images * tokensPerImage + static_cast<std::int64_t>(tokens(textChars) / charsPerToken);
}

std::int64_t expectedOutputTokens(std::int64_t reducedHTMLLength) {
    // 35000 characters give 11000 + 800 = 11800; 700 characters give only 220 + 800 = 1020, which
    // the minimum raises to 1500.
    auto scaled = static_cast<std::int64_t>(tokens(reducedHTMLLength) / charsPerToken * outputPerInput);
    return std::max(minimumOutput, scaled + outputOverhead);
}

CostEstimate estimate(const std::vector<PlannedCall>& calls, const ModelPricing& pricing) {
    CostEstimate result;
    bool prefixPaid = false;
    for (const auto& call : calls) {
        // The test for more than zero keeps a call without a prefix from counting as the one that
        // paid the cache write, even if the model's minimum were 0.
        const bool cached = call.sharedPrefixTokens > 0 &&
                            call.sharedPrefixTokens >= pricing.minimumCacheableTokens;
        // `inputTokens` includes the prefix, so a cached prefix is taken out here and priced on
        // its own below: 10000 tokens with a 4000 prefix leave 6000 at the full price. The bounds
        // keep the count from going negative, or below the prefix, when the two figures disagree.
        const std::int64_t uncached =
            cached ? std::max<std::int64_t>(call.inputTokens - call.sharedPrefixTokens, 0)
                   : std::max(call.inputTokens, call.sharedPrefixTokens);
        double input = tokens(uncached) * pricing.input;
        if (cached) {
            // One flag serves the whole list, which assumes that its calls share the same prefix.
            input += tokens(call.sharedPrefixTokens) * (prefixPaid ? pricing.cacheRead : pricing.cacheWrite);
            prefixPaid = true;
        }
        double expected = tokens(call.expectedOutputTokens);
        double lowOutput = (expected + lowExtraOutput) * pricing.output;
        double highOutput = (expected * highOutputFactor + highExtraOutput) * pricing.output;
        // The sums so far are tokens times a price per million tokens.
        result.low += (input + lowOutput) / 1'000'000.0;
        result.high += (input + highOutput) / 1'000'000.0;
        result.inputTokens += call.inputTokens;
    }
    result.calls = static_cast<std::int64_t>(calls.size());
    return result;
}

CostEstimate economyEstimate(const std::vector<PlannedCall>& streamed,
                             const std::vector<PlannedCall>& batched, const ModelPricing& pricing) {
    CostEstimate first = estimate(streamed, pricing);
    // The second list starts with its prefix unpaid, so the batch bears a cache write of its own
    // even when the streamed calls had the same prefix.
    CostEstimate second = estimate(batched, pricing.withHourCache().batch());
    return {first.low + second.low, first.high + second.high, first.calls + second.calls,
            first.inputTokens + second.inputTokens};
}

std::int64_t streamedMinutes(const std::vector<PlannedCall>& calls) {
    double alone = 0, together = 0;
    bool prefixSent = false;
    for (const auto& call : calls) {
        const double seconds = secondsPerCall + typicalOutput(call) / outputTokensPerSecond;
        // Any prefix counts here, even one too short for `estimate` to treat as cached. Four calls
        // of 2000 expected tokens with one prefix take 10 + 6000 / 60 = 110 seconds each: the
        // first alone, the other three together in 330 / 3 = 110, so 220 seconds, rounded to 4
        // minutes.
        if (call.sharedPrefixTokens > 0 && prefixSent) {
            together += seconds;
        } else {
            alone += seconds;
            prefixSent = prefixSent || call.sharedPrefixTokens > 0;
        }
    }
    // Must come before the minimum of 1, which would otherwise give an empty plan a minute.
    if (calls.empty()) return 0;
    return std::max<std::int64_t>(1, std::llround((alone + together / parallelCalls) / 60));
}

}  // namespace mossferry::CostEstimator
