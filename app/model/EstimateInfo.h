#pragma once
#include "core/rebuild/CostEstimator.h"
#include "core/rebuild/RebuildPlanner.h"

namespace mossferry {

/// The latest cost estimate of a project. A rebuild plans afresh and takes only `forceAll`.
struct EstimateInfo {
    RebuildPlan plan;
    CostEstimate cost;
    bool forceAll = false;
    bool operator==(const EstimateInfo&) const = default;
};

}  // namespace mossferry
