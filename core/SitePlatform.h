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
}  // namespace SitePlatforms

}  // namespace mossferry
