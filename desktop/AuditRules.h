#pragma once
#include <string>

#include "core/site/AuditSummary.h"
#include "desktop/ContentCheckRules.h"

namespace mossferry {

/// How the desktop shows a page's audit: the second badge of its row in the preview's list.
namespace AuditRules {

/// The rebuilt page's weight on a phone as a share of the original's: "0.42×". Green when
/// it is lighter, orange when it weighs the same, red when heavier; a stale audit shows its
/// figure without a colour, as it may no longer hold. Empty when the original weighed nothing.
struct WeightBadge {
    std::string text;
    ContentCheckRules::Level level = ContentCheckRules::Level::none;
    bool operator==(const WeightBadge&) const = default;
};
WeightBadge weightBadge(const AuditedPage& page);

}  // namespace AuditRules

}  // namespace mossferry
