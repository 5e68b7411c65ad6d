#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace mossferry {

/// The stage a project shows. Kept in memory only.
enum class Stage { crawl, estimate, rebuild, preview, deploy };

namespace Stages {
inline constexpr std::array<Stage, 5> allCases = {Stage::crawl, Stage::estimate, Stage::rebuild,
                                                   Stage::preview, Stage::deploy};
std::optional<Stage> fromRaw(std::string_view raw);
std::string_view raw(Stage stage);
/// The stage bar's label, e.g. "1 · Crawl".
std::string_view label(Stage stage);
}  // namespace Stages

}  // namespace mossferry
