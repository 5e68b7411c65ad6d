#pragma once
#include <cstdint>

namespace mossferry {

/// Dollars per million tokens of one model, and the shortest prefix it caches.
struct ModelPricing {
    double input = 0;           ///< uncached input tokens
    double output = 0;          ///< output tokens
    double cacheWrite = 0;      ///< input tokens written to the prompt cache for five minutes
    double cacheRead = 0;       ///< input tokens read from the prompt cache
    double cacheWriteHour = 0;  ///< input tokens written to the prompt cache for one hour
    /// A cache marker on a shorter prefix is ignored by the service: the prefix is plain input.
    std::int64_t minimumCacheableTokens = 0;

    /// The one price list the application uses, for estimates and the running usage total.
    static const ModelPricing opus55;

    /// The same model through the Message Batches API: every token kind at half price.
    constexpr ModelPricing batch() const {
        return {input / 2, output / 2, cacheWrite / 2, cacheRead / 2, cacheWriteHour / 2,
                minimumCacheableTokens};
    }
    /// These prices for requests whose cache marker asks for the one-hour lifetime: the
    /// cache write is the one-hour one.
    constexpr ModelPricing withHourCache() const {
        ModelPricing hour = *this;
        hour.cacheWrite = cacheWriteHour;
        return hour;
    }

    bool operator==(const ModelPricing&) const = default;
};

// The five-minute cache write is 1.25 times the input price, the one-hour one twice it.
inline constexpr ModelPricing ModelPricing::opus55{.input = 4.0,
                                                   .output = 20.0,
                                                   .cacheWrite = 5.0,
                                                   .cacheRead = 0.2,
                                                   .cacheWriteHour = 8.0,
                                                   .minimumCacheableTokens = 4096};

}  // namespace mossferry
