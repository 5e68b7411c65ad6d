#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// A page feature that cannot always be migrated one to one.
enum class FeatureFlag { blog, store, members, gallery, form, video, embed };

namespace FeatureFlags {
inline constexpr std::array<FeatureFlag, 7> allCases = {
    FeatureFlag::blog, FeatureFlag::store, FeatureFlag::members, FeatureFlag::gallery,
    FeatureFlag::form, FeatureFlag::video, FeatureFlag::embed};
std::optional<FeatureFlag> fromRaw(std::string_view raw);
std::string_view raw(FeatureFlag flag);
std::string_view label(FeatureFlag flag);
bool isMigrated(FeatureFlag flag);
std::string_view migrationNote(FeatureFlag flag);
}  // namespace FeatureFlags

}  // namespace mossferry
