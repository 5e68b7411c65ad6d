/*
 * Adds up a load's costs over its resource kinds and counts its accessibility findings by impact;
 * with nothing recorded the results are zero.
 */
#include "core/project/PageAudit.h"

#include <algorithm>

namespace mossferry {

std::int64_t LoadMeasurement::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& [kind, cost] : costs) total += cost.bytes;
    return total;
}

std::int64_t LoadMeasurement::totalRequests() const {
    std::int64_t total = 0;
    for (const auto& [kind, cost] : costs) total += cost.requests;
    return total;
}

// The comparison is exact, case included, and an empty `impact` counts the findings that carry
// none.
std::int64_t LoadMeasurement::findingsOfImpact(std::string_view impact) const {
    return std::count_if(findings.begin(), findings.end(),
                         [&](const AccessibilityFinding& finding) { return finding.impact == impact; });
}

}  // namespace mossferry
