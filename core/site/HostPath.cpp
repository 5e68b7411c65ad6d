/*
 * Rewrites request targets purely as text. normalised() cuts off query and fragment, escapes
 * bytes, makes sure of a leading slash and then resolves dot segments; query() shares the same
 * escaping. decoded() undoes escapes and resolves nothing, so dots that it uncovers stay in its
 * result.
 */
#include "core/site/HostPath.h"

#include <algorithm>
#include <vector>

#include "core/common/Text.h"

namespace mossferry::HostPath {

namespace {

bool isEncodedInPath(unsigned char c) {
    // "%" is not in the set, so escapes already present are not escaped again.
    return c >= 0x7F || c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string encoded(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(path.size());
    for (const unsigned char c : path) {
        if (!isEncodedInPath(c)) {
            result.push_back(static_cast<char>(c));
            continue;
        }
        // The high four bits come first, then the low four: the bytes C3 A9 become "%C3%A9".
        result.push_back('%');
        result.push_back(digits[c >> 4]);
        result.push_back(digits[c & 0x0F]);
    }
    return result;
}

bool isSingleDot(std::string_view segment) { return segment == "." || Text::lowercased(segment) == "%2e"; }

bool isDoubleDot(std::string_view segment) {
    const auto lower = Text::lowercased(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

/// Resolves dot segments the way a URL parser does: a dot segment at the end leaves the
/// path ending in "/".
std::string withoutDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    bool endsInFolder = false;
    std::size_t start = 1;  // past the leading "/"
    // The bound includes path.size(), so a trailing slash yields one last empty segment and
    // survives: "/a/" splits into "a" and "" and is joined to "/a/" again.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, end - start);
        const bool last = end == path.size();
        if (isDoubleDot(segment)) {
            // "/a/b/../c" drops b and gives "/a/c"; at the root there is nothing to drop.
            if (!segments.empty()) segments.pop_back();
            endsInFolder = last;
        } else if (isSingleDot(segment)) {
            endsInFolder = last;
        } else {
            segments.push_back(segment);
            endsInFolder = false;
        }
        start = end + 1;
    }
    std::string result;
    for (const auto segment : segments) result.append("/").append(segment);
    if (endsInFolder || result.empty()) result += '/';
    return result;
}

std::string_view pathPart(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

}  // namespace

std::string normalised(std::string_view target) {
    std::string path = encoded(pathPart(target));
    // withoutDotSegments() skips the first character without looking at it, so it has to be a
    // slash.
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    return withoutDotSegments(path);
}

std::string query(std::string_view target) {
    // The fragment goes first, so a "?" inside it is not taken for a query: "/a#b?c" has none.
    const auto withoutFragment = target.substr(0, target.find('#'));
    const auto question = withoutFragment.find('?');
    if (question == std::string_view::npos) return {};
    return encoded(withoutFragment.substr(question));
}

std::optional<std::string> decoded(std::string_view encodedPath) {
    std::string result;
    result.reserve(encodedPath.size());
    for (std::size_t at = 0; at < encodedPath.size(); ++at) {
        if (encodedPath[at] != '%') {
            result.push_back(encodedPath[at]);
            continue;
        }
        // Both digits must lie within the text, so a closing "%4" is refused.
        if (at + 2 >= encodedPath.size() || hexValue(encodedPath[at + 1]) < 0 || hexValue(encodedPath[at + 2]) < 0)
            return std::nullopt;
        // "%41" gives 4 * 16 + 1 = 65, an "A". There is a single pass: "%2541" becomes "%41" and
        // stays so.
        result.push_back(static_cast<char>(hexValue(encodedPath[at + 1]) * 16 + hexValue(encodedPath[at + 2])));
        at += 2;
    }
    bool valid = true;
    // Checked on the whole result, as one character may be spread over several escapes.
    Text::forEachCodePoint(result, [&](Text::CodePoint point) { valid = valid && point.value >= 0; });
    if (!valid) return std::nullopt;
    return result;
}

}  // namespace mossferry::HostPath
