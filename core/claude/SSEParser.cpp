/*
 * Pairs an "event:" line with the next "data:" line, holding the name in pendingName_ between
 * calls to feed.
 */
#include "core/claude/SSEParser.h"

#include <utility>

namespace mossferry {

namespace {

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<SSEParser::Event> SSEParser::feed(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("event:")) {
        pendingName_ = std::string(trimSpacesAndTabs(line.substr(6)));
        return std::nullopt;
    }
    if (!line.starts_with("data:")) return std::nullopt;
    std::string_view data = line.substr(5);
    // Only one space belongs to the separator; a second one is kept as data.
    if (data.starts_with(' ')) data.remove_prefix(1);
    // Taking the name clears it, so a following data line without its own event line has none.
    Event event{std::exchange(pendingName_, std::nullopt), std::string(data)};
    return event;
}

}  // namespace mossferry
