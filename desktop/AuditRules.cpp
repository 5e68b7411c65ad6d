#include "desktop/AuditRules.h"

#include <cstdio>

namespace mossferry::AuditRules {

WeightBadge weightBadge(const AuditedPage& page) {
    using Level = ContentCheckRules::Level;
    if (page.phoneBytesBefore <= 0) return {};
    const double ratio = static_cast<double>(page.phoneBytesAfter) / static_cast<double>(page.phoneBytesBefore);
    char text[32];
    std::snprintf(text, sizeof text, "%.2f\u00D7", ratio);
    if (page.stale) return {text, Level::none};
    // Judged on the bytes, not the rounded ratio: a page a few bytes heavier is heavier.
    const Level level = page.phoneBytesAfter < page.phoneBytesBefore   ? Level::good
                        : page.phoneBytesAfter == page.phoneBytesBefore ? Level::warning
                                                                        : Level::bad;
    return {text, level};
}

}  // namespace mossferry::AuditRules
