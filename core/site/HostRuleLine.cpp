/*
 * Splits a rule file into its trimmed, meaningful lines, each with its place and length.
 */
#include "core/site/HostRuleLine.h"

#include <algorithm>

namespace mossferry {

namespace {

std::size_t characters(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte, so a two-byte "é" counts once.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string_view HostRuleLine::trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::vector<HostRuleLine> HostRuleLine::of(std::string_view file) {
    std::vector<HostRuleLine> lines;
    std::size_t number = 0;
    for (std::size_t start = 0; start <= file.size();) {
        const auto end = std::min(file.find('\n', start), file.size());
        // Counted before blank lines and comments are skipped, so the numbers match the file: a
        // rule after one comment line is number 2.
        ++number;
        const auto line = trimmed(file.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        lines.push_back({number, characters(line), std::string(line)});
    }
    return lines;
}

}  // namespace mossferry
