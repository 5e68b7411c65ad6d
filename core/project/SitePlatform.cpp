/*
 * Turns builder platforms into their raw and display texts and back through one constant table,
 * and tells whether a host sits below a builder's shared domain.
 */
#include "core/project/SitePlatform.h"

#include <array>
#include <string>

#include "core/common/Settings.h"
#include "core/common/Text.h"

namespace mossferry {

namespace {

struct PlatformText {
    SitePlatform platform;
    std::string_view raw;
    std::string_view displayName;
};

constexpr std::array<PlatformText, 3> platformTexts = {{
    {SitePlatform::squarespace, "squarespace", "Squarespace"},
    {SitePlatform::wix, "wix", "Wix"},
    {SitePlatform::unknown, "unknown", "Unknown platform"},
}};

// Uses the enumerator's numeric value as the row index, so the table rows must follow the order of
// the enum; with two rows swapped, both platforms would get each other's texts.
const PlatformText& textsOf(SitePlatform platform) {
    return platformTexts[static_cast<std::size_t>(platform)];
}

}  // namespace

std::optional<SitePlatform> SitePlatforms::fromRaw(std::string_view raw) {
    for (const auto& entry : platformTexts)
        if (entry.raw == raw) return entry.platform;
    return std::nullopt;
}

std::string_view SitePlatforms::raw(SitePlatform platform) { return textsOf(platform).raw; }

std::string_view SitePlatforms::displayName(SitePlatform platform) {
    return textsOf(platform).displayName;
}

bool SitePlatforms::isOnSharedDomain(std::string_view host) {
    const std::string lowered = Text::lowercased(host);
    // The joined dot limits matches to subdomains: for a domain "d.com", "a.d.com" passes while
    // "d.com" and "ad.com" do not.
    for (const char* domain : {Settings::wixFreeSiteDomain, Settings::editorXDomain, Settings::squarespaceDomain})
        if (lowered.ends_with("." + Text::lowercased(domain))) return true;
    return false;
}

}  // namespace mossferry
