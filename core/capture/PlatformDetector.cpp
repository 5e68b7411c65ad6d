/*
 * Recognises the site builder behind a page by searching its lower-cased HTML for known pieces of
 * text. One marker is enough for a match, and the lists are tried in a fixed order, so the first
 * list with a hit decides.
 */
#include "core/capture/PlatformDetector.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/common/Settings.h"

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

// The HTML is lower-cased before the search, so the markers are too (the host names are
// build settings and could be written with capitals).
const std::vector<std::string>& squarespaceMarkers() {
    // Built on the first call and shared by later ones, so the settings are read just once.
    static const std::vector<std::string> markers{
        lowered(Settings::squarespaceStaticHost),
        lowered(Settings::squarespaceCDNDomain),
        "<!-- this is squarespace",
        lowered(Settings::squarespaceDomain) + "/universal",
        "content=\"squarespace\"",
    };
    return markers;
}

const std::vector<std::string>& wixMarkers() {
    // The content marker has no closing quote, so it also matches an attribute whose value goes on
    // after the domain.
    static const std::vector<std::string> markers{
        lowered(Settings::wixMediaHost),
        lowered(Settings::wixScriptHost),
        "wix-bolt",
        "x-wix-",
        "content=\"" + lowered(Settings::wixDomain),
        lowered(Settings::wixFreeSiteDomain),
    };
    return markers;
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
    if (containsAny(text, squarespaceMarkers())) return SitePlatform::squarespace;
    if (containsAny(text, wixMarkers())) return SitePlatform::wix;
    return SitePlatform::unknown;
}

}  // namespace mossferry::PlatformDetector
