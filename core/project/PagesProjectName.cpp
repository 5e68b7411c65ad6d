#include "core/project/PagesProjectName.h"

#include <utf8proc.h>

#include <algorithm>

#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SitePlatform.h"

namespace mossferry::PagesProjectName {
namespace {

constexpr std::size_t maxNameLength = 58;

// Skips leading slashes and ends at the next one: "/shop/item" gives "shop", and a path of slashes
// alone gives an empty view.
std::string_view firstSegment(std::string_view path) {
    std::size_t begin = path.find_first_not_of('/');
    if (begin == std::string_view::npos) return {};
    std::size_t end = path.find('/', begin);
    return path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}


bool isLetterOrDigit(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
        return true;
    default:
        return false;
    }
}

bool isCombiningMark(utf8proc_int32_t cp) {
    auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
           category == UTF8PROC_CATEGORY_ME;
}

// Lower-case text where every run of other characters is one "-". A combining mark stays
// with the letter it decorates, so a decomposed "é" is not split into "e-".
std::string dashed(std::string_view text) {
    std::string result;
    bool afterKept = false;
    // `afterKept` lets a mark through only directly after a kept character, so a stray mark at the
    // start or after a space counts as a separator. "A  & b" becomes "a-b": the first separator
    // adds the dash and the others find it already there.
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        auto cp = point.value;
        bool keep = cp >= 0 && (isLetterOrDigit(cp) || (afterKept && isCombiningMark(cp)));
        if (keep) Text::appendCodePoint(result, utf8proc_tolower(cp));
        else if (result.empty() || result.back() != '-') result += '-';
        afterKept = keep;
    });
    return result;
}

std::string_view trimmedDashes(std::string_view text) {
    std::size_t begin = text.find_first_not_of('-');
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of('-') - begin + 1);
}

// Counts code points rather than bytes, so a multi-byte character is never cut in half.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::string result;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        if (count == 0) return;
        result.append(point.bytes);
        --count;
    });
    return result;
}

}  // namespace

bool isValid(std::string_view name) {
    // The emptiness test has to come first, because `front` and `back` need at least one
    // character.
    if (name.empty() || name.size() > maxNameLength || name.front() == '-' || name.back() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string suggested(const URL& url) {
    // An empty host (as in "file:///x") is no host either.
    std::string host = url.host() && !url.host()->empty() ? Text::lowercased(*url.host()) : "site";
    if (host.starts_with("www.")) host.erase(0, 4);
    const std::string base = URLNormalizer::basePath(url);
    std::string_view source = host;
    if (SitePlatforms::isOnSharedDomain(host) && base != "/") source = firstSegment(base);
    return firstCharacters(trimmedDashes(dashed(source)), maxNameLength);
}

}  // namespace mossferry::PagesProjectName
