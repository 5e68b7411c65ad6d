#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/RebuildPlanner.h"

/// The estimate's lines, for both front ends: what will be rebuilt, the two ways of
/// rebuilding side by side, and what the estimate counted.
namespace mossferry::EstimateLines {

/// "N pages to rebuild, M unchanged, plus the shared design, K removed." ("1 page" for one).
std::string summary(const RebuildPlan& plan);

/// "Now: $12.40-$15.10, about 25 min": the streamed rebuild and how long it takes.
std::string now(const CostEstimate& cost, std::int64_t minutes);

/// "Economy: $6.20-$7.55, usually within an hour (at most 24 h)": the batch rebuild.
std::string economy(const CostEstimate& cost);

/// "N Claude calls · 12,345 input tokens · model at high effort. …", with the input tokens
/// as `groupedTokens` (each front end groups digits its own way).
std::string detail(const CostEstimate& cost, std::string_view groupedTokens);

/// "25 min", "1 h", "2 h 5 min".
std::string duration(std::int64_t minutes);

}  // namespace mossferry::EstimateLines
