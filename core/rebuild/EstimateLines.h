#pragma once
#include <cstdint>
#include <string>

#include "core/rebuild/CostEstimator.h"

/// The two lines that put the ways of rebuilding side by side, for both front ends.
namespace mossferry::EstimateLines {

/// "Now: $12.40-$15.10, about 25 min": the streamed rebuild and how long it takes.
std::string now(const CostEstimate& cost, std::int64_t minutes);

/// "Economy: $6.20-$7.55, usually within an hour (at most 24 h)": the batch rebuild.
std::string economy(const CostEstimate& cost);

/// "25 min", "1 h", "2 h 5 min".
std::string duration(std::int64_t minutes);

}  // namespace mossferry::EstimateLines
