/*
 * Formats cost estimates and durations as short lines of text; `now` and `economy` share `range`,
 * so both show dollars with two decimals.
 */
#include "core/rebuild/EstimateLines.h"

#include <algorithm>
#include <cstdio>

namespace mossferry::EstimateLines {

namespace {

std::string range(const CostEstimate& cost) {
    char text[96];
    std::snprintf(text, sizeof text, "$%.2f-$%.2f", cost.low, cost.high);
    return text;
}

}  // namespace

std::string duration(std::int64_t minutes) {
    // A negative count reads as "0 min".
    minutes = std::max<std::int64_t>(minutes, 0);
    if (minutes < 60) return std::to_string(minutes) + " min";
    std::string text = std::to_string(minutes / 60) + " h";
    // Whole hours leave the minutes out: 120 gives "2 h", 125 gives "2 h 5 min".
    if (minutes % 60) text += " " + std::to_string(minutes % 60) + " min";
    return text;
}

std::string now(const CostEstimate& cost, std::int64_t minutes) {
    return "Now: " + range(cost) + ", about " + duration(minutes);
}

std::string economy(const CostEstimate& cost) {
    return "Economy: " + range(cost) + ", usually within an hour (at most 24 h)";
}

}  // namespace mossferry::EstimateLines
