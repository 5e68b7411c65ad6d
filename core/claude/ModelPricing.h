#pragma once

namespace mossferry {

/// Dollars per million tokens of one model.
struct ModelPricing {
    double input = 0;       ///< uncached input tokens
    double output = 0;      ///< output tokens
    double cacheWrite = 0;  ///< input tokens written to the prompt cache
    double cacheRead = 0;   ///< input tokens read from the prompt cache

    /// The one price list the application uses, for estimates and the running usage total.
    static const ModelPricing opus55;

    bool operator==(const ModelPricing&) const = default;
};

inline constexpr ModelPricing ModelPricing::opus55{
    .input = 4.0, .output = 20.0, .cacheWrite = 5.0, .cacheRead = 0.2};

}  // namespace mossferry
