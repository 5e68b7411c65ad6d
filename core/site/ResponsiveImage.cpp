/*
 * Picks from an image's variants the lists and single addresses that markup needs; each lookup
 * filters by format through `ofFormat` and relies on `variants` already being narrowest first, as
 * nothing here sorts them.
 */
#include "core/site/ResponsiveImage.h"

namespace mossferry {

std::vector<ImageVariant> ResponsiveImage::ofFormat(std::string_view format) const {
    std::vector<ImageVariant> out;
    for (const auto& variant : variants)
        if (variant.format == format) out.push_back(variant);
    return out;
}

std::string ResponsiveImage::srcset(std::string_view format) const {
    std::string out;
    for (const auto& variant : ofFormat(format)) {
        if (!out.empty()) out += ", ";
        out += variant.path + " " + std::to_string(variant.width) + "w";
    }
    return out;
}

std::string ResponsiveImage::fallback() const {
    const auto fallbacks = ofFormat(fallbackFormat);
    return fallbacks.empty() ? original : fallbacks.back().path;
}

// With fallback variants 320, 640 and 960 wide, 500 gives the 640 one and 2000 the 960 one.
std::string ResponsiveImage::atLeast(int pixels) const {
    const auto fallbacks = ofFormat(fallbackFormat);
    for (const auto& variant : fallbacks)
        if (variant.width >= pixels) return variant.path;
    return fallbacks.empty() ? original : fallbacks.back().path;
}

}  // namespace mossferry
