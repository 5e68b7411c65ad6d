/*
 * Turns the text of a rule file into two ordered lists of compiled patterns and answers lookups
 * from them. The constructor hands the lines to `add` in file order, which checks the fields step
 * by step and keeps what survives; `match` then returns the first hit, static list first. The
 * counters and the seen sources carry over from one `add` to the next, so what becomes of a line
 * depends on the lines before it.
 */
#include "core/site/HostRedirects.h"

#include <algorithm>
#include <array>


namespace mossferry {

namespace {

/// The host skips longer lines outright (its documented limit, `maxLineLength`, is lower).
constexpr std::size_t ignoredLineLength = 2000;
constexpr std::array<int, 6> permittedStatuses = {200, 301, 302, 303, 307, 308};

std::vector<std::string_view> tokens(std::string_view line) {
    // A comment may follow the rule after white space.
    for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1)) {
        // A "#" glued to the text before it belongs to the field: "/a /b#top" keeps its fragment,
        // while "/a /b #top" is cut to "/a /b".
        if (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t')) {
            line = HostRuleLine::trimmed(line.substr(0, at));
            break;
        }
    }
    std::vector<std::string_view> result;
    for (std::size_t at = 0; at < line.size();) {
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // The last field has no white space after it, so npos is brought down to the line's end,
        // which also ends the loop.
        const auto end = std::min(line.find_first_of(" \t", start), line.size());
        result.push_back(line.substr(start, end - start));
        at = end;
    }
    return result;
}

std::optional<int> status(std::string_view text) {
    // At most three digits reach `std::stoi`, so it can neither throw nor overflow.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(std::string(text));
    if (std::find(permittedStatuses.begin(), permittedStatuses.end(), value) == permittedStatuses.end()) return std::nullopt;
    return value;
}

bool endsWithIndex(std::string_view to) {
    const auto path = to.substr(0, to.find_first_of("?#"));
    return path.ends_with("/index") || path.ends_with("/index.html");
}

bool isAbsolute(std::string_view to) { return to.starts_with("https://"); }

}  // namespace

HostRedirects::HostRedirects(std::string_view text) : lines_(HostRuleLine::of(text)) {
    for (const auto& line : lines_)
        if (line.text.size() <= ignoredLineLength) add(line.text);
}

void HostRedirects::add(std::string_view line) {
    const auto parts = tokens(line);
    if (parts.size() < 2 || parts.size() > 3) return;
    // Sources are paths only; one written without its "/" is read with it.
    if (parts[0].starts_with("https://") || parts[0].starts_with("http://")) return;
    std::string written(parts[0]);
    if (!written.starts_with('/')) written.insert(written.begin(), '/');
    const auto from = HostRulePattern::normalisedSource(written);
    if (!from) return;
    HostRulePattern pattern(*from);
    const bool isStatic = !pattern.isDynamic() && dynamicCount_ == 0;
    if (isStatic) {
        // Counted before the target and status are checked, so a line refused further down still
        // uses up a place.
        if (++staticCount_ > maxStaticRules) return;
    } else if (++dynamicCount_ > maxDynamicRules) {
        return;
    }
    const std::string_view to = parts[1];
    if (!to.starts_with('/') && !isAbsolute(to)) return;
    const auto code = parts.size() == 3 ? status(parts[2]) : std::optional<int>(302);
    if (!code) return;
    // Rules the host drops because its own handling of ".html" and "/index" would loop.
    if (!isAbsolute(to) && endsWithIndex(to) && (from->ends_with("/*") || from->ends_with('/'))) return;
    if (std::find(seen_.begin(), seen_.end(), *from) != seen_.end()) return;
    seen_.push_back(*from);
    if (*code == 200 && isAbsolute(to)) return;
    (isStatic ? staticRules_ : dynamicRules_).push_back({std::move(pattern), std::string(to), *code});
}

std::optional<HostRedirects::Match> HostRedirects::match(std::string_view path, std::string_view host) const {
    for (const auto& rule : staticRules_)
        if (rule.from.match(path, host)) return Match{rule.status, rule.to};
    for (const auto& rule : dynamicRules_)
        if (auto captures = rule.from.match(path, host)) return Match{rule.status, rule.from.substituted(rule.to, *captures)};
    return std::nullopt;
}

}  // namespace mossferry
