/*
 * Answers questions about a platform by looking them up in the builders' table, so a builder's
 * names and domains are written in one place only.
 */
#include "core/project/SitePlatform.h"

#include <string>

#include "core/project/SiteBuilder.h"
#include "core/common/Text.h"

namespace mossferry {

// The comparison is exact, letter case included. "unknown" has a row of its own and gives
// `SitePlatform::unknown`; a name in no row gives an absent value.
std::optional<SitePlatform> SitePlatforms::fromRaw(std::string_view raw) {
    for (const auto& builder : SiteBuilders::all())
        if (builder.raw == raw) return builder.platform;
    return std::nullopt;
}

std::string_view SitePlatforms::raw(SitePlatform platform) { return SiteBuilders::of(platform).raw; }

std::string_view SitePlatforms::displayName(SitePlatform platform) { return SiteBuilders::of(platform).displayName; }

bool SitePlatforms::isOnSharedDomain(std::string_view host) {
    // The shared domains are stored in lower case and matched letter for letter.
    const std::string lowered = Text::lowercased(host);
    // Strictly below: the builder's own domain is no site of a user's.
    for (const auto& builder : SiteBuilders::all())
        for (const auto& domain : builder.sharedDomains)
            if (lowered != domain.name && domain.matches(lowered)) return true;
    return false;
}

}  // namespace mossferry
