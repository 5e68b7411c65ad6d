#pragma once
#include <cstdint>

namespace mossferry {

/// A low-to-high dollar range for a planned rebuild.
struct CostEstimate {
    double low = 0;
    double high = 0;
    std::int64_t calls = 0;
    std::int64_t inputTokens = 0;
    bool operator==(const CostEstimate&) const = default;
};

}  // namespace mossferry
