#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/project/Project.h"

namespace mossferry {

/// What a rebuild must send to Claude, and what it can leave as it is.
struct RebuildPlan {
    bool needsDesign = false;
    std::vector<std::string> toBuild;    ///< page paths, in capture order
    std::vector<std::string> unchanged;  ///< page paths whose rebuilt version is current
    std::vector<std::string> removed;    ///< rebuilt paths without a capture, sorted
    bool operator==(const RebuildPlan&) const = default;
};

/// Keeps a rebuild incremental: only pages whose captured content changed go to Claude again.
namespace RebuildPlanner {

/// Sorts each capture into `toBuild` (all of them with `forceAll`, else those without a
/// rebuilt page whose `sourceHash` equals the capture's `contentHash`) or `unchanged`;
/// `removed` lists the rebuilt paths no capture has, in code-point order. The design step
/// is needed when there is no design or `forceAll` is set; the design itself is never read.
RebuildPlan plan(const std::vector<PageCapture>& captures,
                 const std::map<std::string, BuiltPage>& built, bool hasDesign, bool forceAll);

}  // namespace RebuildPlanner

}  // namespace mossferry
