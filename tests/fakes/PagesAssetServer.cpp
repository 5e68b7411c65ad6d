/*
 * Works out in memory which file or redirect a deployment gives for an address. The constructor
 * turns the manifest's keys into a set of files and the redirect text into two lists of rules, and
 * later calls only read them. An answer drops the query and fragment, encodes the path, tries the
 * rules and looks for a file only when no rule matches, so a rule wins over a file at the same
 * address.
 */
#include "fakes/PagesAssetServer.h"

#include <algorithm>
#include <optional>

#include "core/common/Text.h"

namespace mossferry {
namespace {

// '%' is not in this set, so escapes already in a path are not encoded a second time.
bool isEncodedInPath(unsigned char c) {
    return c >= 0x7F || c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUTF8(std::string_view text) {
    bool valid = true;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) { valid = valid && point.value >= 0; });
    return valid;
}

/// What the host's decodeURIComponent gives: absent for a malformed escape or for bytes that
/// are not UTF-8 (the host then keeps the path as it came).
std::optional<std::string> decodedComponent(std::string_view text) {
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            result.push_back(text[at]);
            continue;
        }
        // The length is tested first, so both digits exist before they are read: "%41" passes,
        // while "%4" is malformed.
        if (at + 2 >= text.size() || hexValue(text[at + 1]) < 0 || hexValue(text[at + 2]) < 0) return std::nullopt;
        result.push_back(static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2])));
        at += 2;
    }
    if (!isUTF8(result)) return std::nullopt;
    return result;
}

// The results are views into `line`, so its text must outlive them. Counting "\r" as a gap lets
// files with CRLF line ends work.
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find_first_of(" \t\r", start), line.size());
        result.push_back(line.substr(start, end - start));
        at = end;
    }
    return result;
}

// Does not check that the suffix is there; callers test with ends_with first.
std::string withoutSuffix(const std::string& text, std::string_view suffix) {
    return text.substr(0, text.size() - suffix.size());
}

}  // namespace

std::string PagesAssetServer::browserEncoded(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    for (const unsigned char c : path) {
        if (!isEncodedInPath(c)) {
            result.push_back(static_cast<char>(c));
            continue;
        }
        // The byte 0xD0 becomes "%D0". The unsigned type keeps the shift from giving a negative
        // index.
        result.push_back('%');
        result.push_back(digits[c >> 4]);
        result.push_back(digits[c & 0x0F]);
    }
    return result;
}

PagesAssetServer::PagesAssetServer(const std::map<std::string, std::string>& manifest, std::string_view redirects) {
    for (const auto& [file, hash] : manifest) files_.insert(file);
    std::set<std::string> seen;
    for (std::size_t start = 0; start < redirects.size();) {
        // The last line may lack a newline: npos then becomes the text's size, and the next start
        // lies past the end and stops the loop.
        const auto end = std::min(redirects.find('\n', start), redirects.size());
        const auto line = tokens(redirects.substr(start, end - start));
        start = end + 1;
        // The size is tested first, so a blank line never reaches line[0].
        if (line.size() < 2 || line.size() > 3 || line[0].starts_with('#') || !line[0].starts_with('/')) continue;
        // The host reads each source as a URL path, which encodes what a browser would.
        Rule rule{browserEncoded(line[0]), std::string(line[1]), line.size() == 3 ? std::stoi(std::string(line[2])) : 302};
        if (!seen.insert(rule.from).second) continue;  // a later rule for the same source is ignored
        (rule.from.find('*') == std::string::npos ? staticRules_ : dynamicRules_).push_back(std::move(rule));
    }
}

const PagesAssetServer::Rule* PagesAssetServer::matchingRule(const std::string& path) const {
    for (const auto& rule : staticRules_)
        if (rule.from == path) return &rule;
    for (const auto& rule : dynamicRules_) {
        // Only the first "*" is a wildcard. The length test stops prefix and suffix from sharing
        // characters: "/a*a" needs at least three, so "/a" does not match although it starts with
        // "/a" and ends with "a".
        const auto star = rule.from.find('*');
        if (path.size() >= rule.from.size() - 1 && path.starts_with(rule.from.substr(0, star)) &&
            path.ends_with(rule.from.substr(star + 1)))
            return &rule;
    }
    return nullptr;
}

PagesAssetServer::Answer PagesAssetServer::answer(std::string_view target) const {
    const std::string path = browserEncoded(target.substr(0, target.find_first_of("?#")));
    if (const Rule* rule = matchingRule(path)) return {rule->status, "", rule->to};
    return asset(path);
}

PagesAssetServer::Answer PagesAssetServer::asset(const std::string& encoded) const {
    const std::string path = decodedComponent(encoded).value_or(encoded);
    // Paths are decoded at this point, so a redirect address has to be encoded again.
    const auto moved = [](const std::string& to) { return Answer{308, "", browserEncoded(to)}; };
    // A folder address without an index.html falls through to the 404 at the end.
    if (path.ends_with('/')) {
        if (has(path + "index.html")) return {200, path + "index.html", ""};
    } else if (has(path)) {
        if (!path.ends_with(".html")) return {200, path, ""};
        const std::string bare = withoutSuffix(path, ".html");
        if (bare.ends_with("/index")) return moved(withoutSuffix(bare, "index"));
        // With only "/x.html" present, the request moves to "/x", which then serves that file. If
        // "/x" exists too, moving would show the other file, so "/x.html" is served in place.
        if (has(bare) || bare == "/") return {200, path, ""};
        return moved(bare);
    } else if (path.ends_with("/index")) {
        return moved(withoutSuffix(path, "index"));
    } else if (has(path + ".html")) {
        return {200, path + ".html", ""};
    } else if (has(path + "/index.html")) {
        // With only "/about/index.html" present, "/about" moves to "/about/", which the first
        // branch then serves.
        return moved(path + "/");
    }
    return has("/404.html") ? Answer{404, "/404.html", ""} : Answer{404, "", ""};
}

}  // namespace mossferry
