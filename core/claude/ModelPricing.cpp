#include "core/claude/ModelPricing.h"

#include "core/project/Project.h"

namespace mossferry {

// Kept beside the price list so that the project records need not know any prices.
double ClaudeUsage::cost(const ModelPricing& pricing) const {
    double sum = static_cast<double>(inputTokens) * pricing.input;
    sum += static_cast<double>(outputTokens) * pricing.output;
    sum += static_cast<double>(cacheReadTokens) * pricing.cacheRead;
    sum += static_cast<double>(cacheCreationTokens) * pricing.cacheWrite;
    return sum / 1'000'000.0;
}

double claudeSpend(const ClaudeUsage& streamed, const ClaudeUsage& batched) {
    const ModelPricing& prices = ModelPricing::opus55;
    return streamed.cost(prices) + batched.cost(prices.withHourCache().batch());
}

}  // namespace mossferry
