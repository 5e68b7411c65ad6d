#pragma once
#include <cstddef>
#include <string_view>

namespace mossferry::RobotsRules {

/// The most of a robots.txt that is read, as the big search engines do.
inline constexpr std::size_t maxBytes = 512 * 1024;

/// Whether a robots.txt asks every crawler to stay off the whole site: a group for the agent
/// "*" disallows "/" (or "/*") and allows nothing back. Lines are read as the robots
/// exclusion protocol has them (fields without regard to case, "#" comments, groups of
/// agent lines followed by rules); anything unreadable is ignored.
bool disallowsEverything(std::string_view text);

}  // namespace mossferry::RobotsRules
