#pragma once
#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/RebuildPlanner.h"

namespace mossferry {

/// The latest cost estimate of a project. A rebuild plans afresh and takes only `forceAll`.
struct EstimateInfo {
    RebuildPlan plan;
    CostEstimate cost;  ///< rebuilt now, every call streamed
    bool forceAll = false;
    CostEstimate economy;      ///< the design streamed, the pages through a message batch
    std::int64_t minutes = 0;  ///< about how long the streamed rebuild takes
    bool operator==(const EstimateInfo&) const = default;
};

}  // namespace mossferry
