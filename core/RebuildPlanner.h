#pragma once
#include <string>
#include <vector>

namespace mossferry {

/// What a rebuild must send to Claude, and what it can leave as it is.
struct RebuildPlan {
    bool needsDesign = false;
    std::vector<std::string> toBuild;    ///< page paths, in capture order
    std::vector<std::string> unchanged;  ///< page paths whose rebuilt version is current
    std::vector<std::string> removed;    ///< rebuilt paths without a capture, sorted
    bool operator==(const RebuildPlan&) const = default;
};

}  // namespace mossferry
