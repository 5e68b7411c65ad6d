#include "core/site/HostRulePattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <vector>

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
    struct Free {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    std::unique_ptr<pcre2_code, Free> code;
    /// Group names by group number, in the order they stand in the pattern.
    std::vector<std::string> names;
};

HostRulePattern::HostRulePattern(std::string_view source)
    : source_(source),
      dynamic_(source.find('*') != std::string_view::npos || hasPlaceholder(source)),
      crossHost_(source.starts_with(httpsPrefix)) {
    const std::string expression = expressionFor(source_, crossHost_);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // A name used twice does not compile, as in the host's engine: the rule is dropped there too.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), 0,
                                     &error, &offset, nullptr);
    if (!code) return;
    auto compiled = std::make_shared<Compiled>();
    compiled->code.reset(code);
    std::uint32_t count = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    std::uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    compiled->names.resize(groups + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entrySize;
        const auto number = static_cast<std::size_t>((entry[0] << 8) | entry[1]);
        if (number < compiled->names.size()) compiled->names[number] = reinterpret_cast<const char*>(entry + 2);
    }
    code_ = std::move(compiled);
}

std::optional<HostRulePattern::Captures> HostRulePattern::match(std::string_view path, std::string_view host) const {
    if (!code_) return std::nullopt;
    std::string subject;
    if (crossHost_) subject.append(httpsPrefix).append(host);
    subject.append(path);
    if (!dynamic_) {
        if (subject != source_) return std::nullopt;
        return Captures{};
    }
    struct FreeData {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    std::unique_ptr<pcre2_match_data, FreeData> data(pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
    if (!data) return std::nullopt;
    const int found = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                                  0, data.get(), nullptr);
    if (found <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    Captures captures;
    for (std::size_t group = 1; group < code_->names.size() && static_cast<int>(group) < found; ++group) {
        if (code_->names[group].empty() || ovector[2 * group] == PCRE2_UNSET) continue;
        captures[code_->names[group]] = subject.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
    }
    return captures;
}

std::string HostRulePattern::substituted(std::string_view target, const Captures& captures) const {
    std::string result(target);
    if (!code_) return result;
    for (std::size_t group = 1; group < code_->names.size(); ++group) {
        const auto found = captures.find(code_->names[group]);
        if (found == captures.end()) continue;
        const std::string placeholder = ":" + found->first;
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
