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
/// pays the cache write for it, every later one the cache read; a prefix shorter than the
/// model's minimum cacheable length is never cached, so every call pays it as input. Output
/// is priced with an allowance for thinking (+1000 tokens low, ×1.5 + 6000 high). Zero for
/// no calls.
CostEstimate estimate(const std::vector<PlannedCall>& calls, const ModelPricing& pricing);

/// The dollar range of an economy rebuild: the `streamed` calls (the design) at `pricing`,
/// then the `batched` ones at batch prices with the one-hour cache write.
CostEstimate economyEstimate(const std::vector<PlannedCall>& streamed,
                             const std::vector<PlannedCall>& batched, const ModelPricing& pricing);

/// About how many minutes `calls` take streamed as the rebuild sends them: a call without a
/// shared prefix and the first one with it run alone, the others three at a time, each
/// writing its expected output with the thinking allowance at about 60 tokens a second.
/// At least 1 when there is a call, 0 for none.
std::int64_t streamedMinutes(const std::vector<PlannedCall>& calls);

}  // namespace CostEstimator

}  // namespace mossferry
