/*
 * Turns the text into rules once, in the constructor, and replays them on a response's fields in
 * apply(). read() takes one line at a time and builds the current block in open_; finishRule()
 * moves it to rules_ when the next path line or the end of the text comes. What a header line
 * belongs to thus depends on the lines before it.
 */
#include "core/site/HostHeaders.h"

#include <algorithm>
#include <set>

namespace mossferry {

namespace {

/// A line the host reads as the start of a block: a path, or an address with a scheme.
bool isPathLine(std::string_view line) {
    if (line.starts_with('/')) return true;
    const auto scheme = line.find("://");
    // A blank before the "://" means a header line whose value holds an address, not a block's
    // start.
    return scheme != std::string_view::npos && scheme > 0 &&
           line.substr(0, scheme).find_first_of(" \t") == std::string_view::npos;
}

/// An https address with a port is refused, as is any other scheme.
bool hasPort(std::string_view address) {
    // The address must contain "://", which the caller has checked. Only digits after the host's
    // last colon make a port, so a colon followed by a name does not.
    const auto hostStart = address.find("://") + 3;
    const auto host = address.substr(hostStart, address.find('/', hostStart) - hostStart);
    const auto colon = host.rfind(':');
    return colon != std::string_view::npos && colon + 1 < host.size() &&
           std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HostHeaders::HostHeaders(std::string_view text) : lines_(HostRuleLine::of(text)) {
    for (const auto& line : lines_)
        if (line.text.size() <= maxLineLength) read(line.text);
    // No path line follows the last block, so it is closed here.
    finishRule();
}

void HostHeaders::finishRule() {
    if (open_ && (!open_->set.empty() || !open_->unset.empty())) rules_.push_back(std::move(*open_));
    // Moving the rule out leaves the optional engaged, so it has to be reset.
    open_.reset();
}

void HostHeaders::read(std::string_view line) {
    if (isPathLine(line)) {
        // Closing the old block first means that header lines under a refused address find no open
        // block and are dropped, instead of joining the block before.
        finishRule();
        if (!line.starts_with('/') && (!line.starts_with("https://") || hasPort(line))) return;
        if (const auto source = HostRulePattern::normalisedSource(line)) open_ = Rule{HostRulePattern(*source), {}, {}};
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        if (open_ && line.starts_with("! ")) open_->unset.emplace_back(HostRuleLine::trimmed(line.substr(2)));
        return;
    }
    const auto name = Text::lowercased(HostRuleLine::trimmed(line.substr(0, colon)));
    const auto value = HostRuleLine::trimmed(line.substr(colon + 1));
    if (!open_ || name.empty() || name.find(' ') != std::string::npos || value.empty()) return;
    for (auto& field : open_->set) {
        if (field.first != name) continue;
        field.second.append(", ").append(value);
        return;
    }
    open_->set.emplace_back(name, std::string(value));
}

void HostHeaders::apply(std::string_view path, std::string_view host, HeaderFields& headers) const {
    std::set<std::string> setHere;
    const auto count = std::min(rules_.size(), maxRules);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& rule = rules_[i];
        const auto captures = rule.pattern.match(path, host);
        if (!captures) continue;
        for (const auto& name : rule.unset) headers.remove(name);
        for (const auto& [name, value] : rule.set) {
            const auto filled = rule.pattern.substituted(value, *captures);
            // The first block to set a name replaces what the response came with; later ones add
            // to it, so a and then b give "a, b".
            if (setHere.insert(name).second) headers.set(name, filled);
            else headers.append(name, filled);
        }
    }
}

}  // namespace mossferry
