#include "core/rebuild/EstimateLines.h"

#include <algorithm>

#include "core/claude/ClaudeClient.h"
#include "core/common/Money.h"

namespace mossferry::EstimateLines {

namespace {

std::string range(const CostEstimate& cost) { return Money::dollars(cost.low) + "-" + Money::dollars(cost.high); }

// "1 page", "2 pages".
template <typename Count>
std::string counted(Count count, std::string_view one, std::string_view many) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

}  // namespace

std::string summary(const RebuildPlan& plan) {
    std::string line = counted(plan.toBuild.size(), "page", "pages") + " to rebuild, " +
                       std::to_string(plan.unchanged.size()) + " unchanged";
    if (plan.needsDesign) line += ", plus the shared design";
    if (!plan.removed.empty()) line += ", " + std::to_string(plan.removed.size()) + " removed";
    return line + ".";
}

std::string detail(const CostEstimate& cost, std::string_view groupedTokens) {
    return counted(cost.calls, "Claude call", "Claude calls") + " \u00B7 " + std::string(groupedTokens) +
           " input tokens \u00B7 " + ClaudeClient::defaultModel + " at high effort. Thinking tokens are what make the range wide.";
}

std::string duration(std::int64_t minutes) {
    minutes = std::max<std::int64_t>(minutes, 0);
    if (minutes < 60) return std::to_string(minutes) + " min";
    std::string text = std::to_string(minutes / 60) + " h";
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
