#include "core/capture/PlatformDetector.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/project/SiteBuilder.h"

namespace mossferry::PlatformDetector {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return result;
}

bool containsAny(const std::string& text, const std::vector<std::string>& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](const std::string& marker) {
                           // An empty setting must not match every page.
                           return !marker.empty() && text.find(marker) != std::string::npos;
                       });
}

}  // namespace

SitePlatform detect(std::string_view html) {
    const std::string text = lowered(html);
    // The markers are stored in lower case, as the page is searched.
    for (const auto& builder : SiteBuilders::all())
        if (containsAny(text, builder.markers)) return builder.platform;
    return SitePlatform::unknown;
}

}  // namespace mossferry::PlatformDetector
