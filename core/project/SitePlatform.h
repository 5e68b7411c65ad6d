#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// The builder a source site runs on.
enum class SitePlatform { squarespace, wix, unknown };

namespace SitePlatforms {
std::optional<SitePlatform> fromRaw(std::string_view raw);
std::string_view raw(SitePlatform platform);
std::string_view displayName(SitePlatform platform);  ///< "Squarespace", "Wix", "Unknown platform"
/// Whether `host` (any letter case) lies below a builder's shared domain (a Wix free site, an
/// Editor X site, a Squarespace address): such a site lives in a folder of that domain and
/// cannot keep its address when it moves.
bool isOnSharedDomain(std::string_view host);
}  // namespace SitePlatforms

}  // namespace mossferry
