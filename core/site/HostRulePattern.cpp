/*
 * Compiles one rule source into an anchored regular expression and uses it to match requests and
 * fill in targets. `normalisedSource` is meant to run first, so that the stored source and the
 * request path share one encoding. The constructor then builds the expression and keeps its group
 * names, which `match` uses to name the captures and `substituted` uses to replace them in pattern
 * order. A source that does not compile leaves `code_` null, and both methods check for that.
 */
#include "core/site/HostRulePattern.h"

#include <vector>

#include "core/common/Regex.h"
#include "core/site/HostPath.h"

namespace mossferry {

namespace {

constexpr std::string_view httpsPrefix = "https://";

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// The length of the placeholder name starting at `at` (just after a ":"), 0 when none does.
std::size_t placeholderLength(std::string_view text, std::size_t at) {
    // A name has to start with a letter, so the ":8080" of a port stays literal text.
    if (at >= text.size() || !isLetter(text[at])) return 0;
    std::size_t end = at + 1;
    while (end < text.size() && isWordCharacter(text[end])) ++end;
    return end - at;
}

bool hasPlaceholder(std::string_view text) {
    for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1))
        if (placeholderLength(text, at + 1) > 0) return true;
    return false;
}

void appendEscaped(std::string& pattern, char c) {
    static constexpr std::string_view special = "-/\\^$*+?.()|[]{}";
    if (special.find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
}

/// The host's regular expression for `source`: literal text escaped, "*" a named splat, each
/// placeholder a named group of one segment (one label in the host part).
std::string expressionFor(std::string_view source, bool crossHost) {
    const std::size_t hostEnd =
        crossHost ? std::min(source.find('/', httpsPrefix.size()), source.size()) : 0;
    std::string pattern = "^";
    for (std::size_t at = 0; at < source.size(); ++at) {
        const char c = source[at];
        if (c == '*') {
            pattern += "(?<splat>.*)";
            continue;
        }
        if (c == ':') {
            const std::size_t length = placeholderLength(source, at + 1);
            if (length > 0) {
                pattern.append("(?<").append(source.substr(at + 1, length));
                pattern += at < hostEnd ? ">[^/.]+)" : ">[^/]+)";
                // Moves to the last letter of the name, and the loop's own step then passes it:
                // for ":id/x", `at` goes from 0 to 2 and continues at the "/".
                at += length;
                continue;
            }
        }
        appendEscaped(pattern, c);
    }
    return pattern + "$";
}

}  // namespace

struct HostRulePattern::Compiled {
    Regex regex;
    /// Group names by group number, in the order they stand in the pattern.
    std::vector<std::string> names;
};

HostRulePattern::HostRulePattern(std::string_view source)
    : source_(source),
      dynamic_(source.find('*') != std::string_view::npos || hasPlaceholder(source)),
      crossHost_(source.starts_with(httpsPrefix)) {
    // A name used twice does not compile, as in the host's engine: the rule is dropped there too.
    auto regex = Regex::compiled(expressionFor(source_, crossHost_));
    if (!regex) return;
    auto names = regex->groupNames();
    // Copies of the pattern share this compiled form, which is not changed after construction.
    code_ = std::make_shared<Compiled>(Compiled{std::move(*regex), std::move(names)});
}

std::optional<HostRulePattern::Captures> HostRulePattern::match(std::string_view path, std::string_view host) const {
    if (!code_) return std::nullopt;
    std::string subject;
    if (crossHost_) subject.append(httpsPrefix).append(host);
    subject.append(path);
    // A static source needs no search, and its success is an empty map, which differs from the
    // nullopt of a miss.
    if (!dynamic_) {
        if (subject != source_) return std::nullopt;
        return Captures{};
    }
    Regex::Search search(code_->regex);
    if (!search.find(subject)) return std::nullopt;
    Captures captures;
    // Group 0 is the whole match, so captures start at 1. Groups without a name and groups that
    // took no part are left out of the map.
    for (std::size_t group = 1; group < code_->names.size() && group < search.count(); ++group) {
        if (code_->names[group].empty() || !search.took(group)) continue;
        captures[code_->names[group]] = std::string(search.group(group));
    }
    return captures;
}

std::string HostRulePattern::substituted(std::string_view target, const Captures& captures) const {
    std::string result(target);
    if (!code_) return result;
    // Walks the names by group number because the map is sorted by name, and the order matters: a
    // value put in early may itself contain a later placeholder.
    for (std::size_t group = 1; group < code_->names.size(); ++group) {
        const auto found = captures.find(code_->names[group]);
        if (found == captures.end()) continue;
        const std::string placeholder = ":" + found->first;
        // The search resumes after the inserted value, so a value that contains its own
        // placeholder is not expanded again and the loop ends.
        for (auto at = result.find(placeholder); at != std::string::npos; at = result.find(placeholder, at + found->second.size()))
            result.replace(at, placeholder.size(), found->second);
    }
    return result;
}

std::optional<std::string> HostRulePattern::normalisedSource(std::string_view written) {
    if (written.starts_with(httpsPrefix)) {
        std::size_t start = httpsPrefix.size();
        while (start < written.size() && written[start] == '/') ++start;  // "https:///x" is read so
        const auto slash = std::min(written.find('/', start), written.size());
        if (slash == start) return std::nullopt;
        const auto path = written.substr(slash);
        return std::string(httpsPrefix) + std::string(written.substr(start, slash - start)) +
               HostPath::normalised(path.empty() ? "/" : path);
    }
    if (!written.starts_with('/')) return std::nullopt;
    return HostPath::normalised(written);
}

}  // namespace mossferry
