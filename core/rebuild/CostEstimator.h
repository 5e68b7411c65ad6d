#pragma once
#include <cstdint>
#include <vector>

#include "core/claude/ModelPricing.h"

namespace mossferry {

/// One Claude call of a planned rebuild, as the estimate counts it.
struct PlannedCall {
    std::int64_t inputTokens = 0;           ///< all input tokens, the shared prefix included
    std::int64_t sharedPrefixTokens = 0;    ///< the cacheable prefix shared with other calls
    std::int64_t expectedOutputTokens = 0;
    bool operator==(const PlannedCall&) const = default;
};

/// A low-to-high dollar range for a planned rebuild.
struct CostEstimate {
    double low = 0;
    double high = 0;
    std::int64_t calls = 0;
    std::int64_t inputTokens = 0;
    bool operator==(const CostEstimate&) const = default;
};

/// What a rebuild will cost before anything is generated.
namespace CostEstimator {

/// Input tokens of a page whose request could not be counted: 1600 per screenshot tile
/// plus one token per 3.5 characters of text, truncated.
std::int64_t heuristicInputTokens(std::int64_t textChars, std::int64_t images);

/// Output tokens a page is expected to produce from its reduced HTML's length in
/// characters: length ÷ 3.5 × 1.1 (truncated) + 800, at least 1500.
std::int64_t expectedOutputTokens(std::int64_t reducedHTMLLength);

/// The dollar range of `calls` in order at `pricing`: the first call with a shared prefix
/// pays the cache write for it, every later one the cache read; output is priced with an
/// allowance for thinking (+1000 tokens low, ×1.5 + 6000 high). Zero for no calls.
CostEstimate estimate(const std::vector<PlannedCall>& calls, const ModelPricing& pricing);

}  // namespace CostEstimator

}  // namespace mossferry
