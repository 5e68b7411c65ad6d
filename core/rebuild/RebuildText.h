#pragma once
#include <string>
#include <string_view>

namespace mossferry {

/// Words for the calls of a rebuild, shared by the desktop's rebuild stage and the command
/// line's progress lines.
namespace RebuildText {

/// The key of the shared design's call among the page paths.
inline constexpr std::string_view designKey = "design";

/// A call's name: "Shared design (CSS, header, footer)" for the design, else the page path.
std::string callLabel(std::string_view key);

}  // namespace RebuildText

}  // namespace mossferry
