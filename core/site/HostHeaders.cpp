#include "core/site/HostHeaders.h"

#include <algorithm>
#include <set>

namespace mossferry {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// A line the host reads as the start of a block: a path, or an address with a scheme.
bool isPathLine(std::string_view line) {
    if (line.starts_with('/')) return true;
    const auto scheme = line.find("://");
    return scheme != std::string_view::npos && scheme > 0 &&
           line.substr(0, scheme).find_first_of(" \t") == std::string_view::npos;
}

/// An https address with a port is refused, as is any other scheme.
bool hasPort(std::string_view address) {
    const auto hostStart = address.find("://") + 3;
    const auto host = address.substr(hostStart, address.find('/', hostStart) - hostStart);
    const auto colon = host.rfind(':');
    return colon != std::string_view::npos && colon + 1 < host.size() &&
           std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HostHeaders::HostHeaders(std::string_view text) {
    std::size_t number = 0;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        ++number;
        const auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        lines_.push_back({number, characters(line), std::string(line)});
        if (line.size() > maxLineLength) continue;
        read(line);
    }
    finishRule();
}

void HostHeaders::finishRule() {
    if (open_ && (!open_->set.empty() || !open_->unset.empty())) rules_.push_back(std::move(*open_));
    open_.reset();
}

void HostHeaders::read(std::string_view line) {
    if (isPathLine(line)) {
        finishRule();
        if (!line.starts_with('/') && (!line.starts_with("https://") || hasPort(line))) return;
        if (const auto source = HostRulePattern::normalisedSource(line)) open_ = Rule{HostRulePattern(*source), {}, {}};
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        if (open_ && line.starts_with("! ")) open_->unset.emplace_back(trimmed(line.substr(2)));
        return;
    }
    const auto name = Text::lowercased(trimmed(line.substr(0, colon)));
    const auto value = trimmed(line.substr(colon + 1));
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
            if (setHere.insert(name).second) headers.set(name, filled);
            else headers.append(name, filled);
        }
    }
}

}  // namespace mossferry
