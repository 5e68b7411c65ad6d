#include "core/net/URLNormalizer.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/common/Text.h"

namespace mossferry::URLNormalizer {
namespace {

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    Text::forEachCodePoint(text, [&](Text::CodePoint) { ++count; });
    return count;
}

/// The byte offset in `text` just after its first `count` code points.
std::size_t offsetAfterCodePoints(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (; count > 0 && at < text.size(); --count) at += Text::codePointAt(text, at).bytes.size();
    return at;
}

bool isValidUTF8(std::string_view text) {
    bool valid = true;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) { valid = valid && point.value >= 0; });
    return valid;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Percent-decodes `text`; absent for a malformed escape or a result that is not UTF-8.
std::optional<std::string> strictPercentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            result.push_back(text[at]);
            continue;
        }
        if (at + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[at + 1]);
        const int low = hexValue(text[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        result.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    if (!isValidUTF8(result)) return std::nullopt;
    return result;
}

/// Replaces each byte that starts no valid UTF-8 sequence by U+FFFD, so folding can run.
std::string validUTF8(std::string_view text) {
    std::string result;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        if (point.value < 0)
            Text::appendCodePoint(result, 0xFFFD);
        else
            result.append(point.bytes);
    });
    return result;
}

bool isMark(std::int32_t value) {
    if (value < 0) return false;
    const auto category = utf8proc_category(value);
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

/// The blocks of the Latin script (with the modifier letters and letter-like symbols beside
/// it). Their letters are folded to plain ASCII or dropped, as they always were.
bool isLatinBlock(std::int32_t value) {
    struct Range {
        std::int32_t first, last;
    };
    static constexpr std::array<Range, 11> blocks = {{{0x0000, 0x02FF},
                                                      {0x1D00, 0x1DBF},
                                                      {0x1E00, 0x1EFF},
                                                      {0x2070, 0x209F},
                                                      {0x2100, 0x218F},
                                                      {0x2C60, 0x2C7F},
                                                      {0xA720, 0xA7FF},
                                                      {0xAB30, 0xAB6F},
                                                      {0xFB00, 0xFB06},
                                                      {0x10780, 0x107BF},
                                                      {0x1DF00, 0x1DFFF}}};
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const Range& range) { return value >= range.first && value <= range.last; });
}

/// A letter or digit of a script other than Latin (Cyrillic, Greek, Arabic, CJK, ...): it
/// stays in a page's path as it is, lower-cased.
bool isForeignLetterOrDigit(std::int32_t value) {
    if (value < 0x80 || isLatinBlock(value)) return false;
    switch (utf8proc_category(value)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL: return true;
        default: return false;
    }
}

/// The code points one code point decomposes into: at most 18 in Unicode, so a fixed buffer.
struct Decomposition {
    std::array<utf8proc_int32_t, 32> points{};
    std::size_t count = 0;
    const utf8proc_int32_t* begin() const { return points.data(); }
    const utf8proc_int32_t* end() const { return points.data() + count; }
};

Decomposition decomposed(std::int32_t value, int options) {
    Decomposition result;
    const auto count = utf8proc_decompose_char(value, result.points.data(), result.points.size(),
                                               static_cast<utf8proc_option_t>(options), nullptr);
    if (count < 0 || count > static_cast<utf8proc_ssize_t>(result.points.size())) {
        result.points[0] = value;
        result.count = 1;
    } else {
        result.count = static_cast<std::size_t>(count);
    }
    return result;
}

/// `text` in its composed form (NFC).
std::string composed(const std::string& text) {
    utf8proc_uint8_t* output = nullptr;
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    const auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                     static_cast<utf8proc_ssize_t>(text.size()), &output, options);
    if (length < 0) {
        if (length == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
        return text;
    }
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    return std::string(reinterpret_cast<const char*>(output), static_cast<std::size_t>(length));
}

/// Case, diacritic and width folding: "É" -> "e", "Ｐ" -> "p", "ß" -> "ss". Letters of other
/// scripts are only lower-cased and keep their marks, which are part of the letter there
/// ("й" is not "и", "ガ" is not "カ").
std::string folded(std::string_view text) {
    // ASCII folds to its own lower case; most paths are ASCII, and the library calls are costly.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    constexpr int latinFolding = UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK;
    std::string result;
    bool afterForeignLetter = false;
    Text::forEachCodePoint(validUTF8(text), [&](Text::CodePoint point) {
        for (const auto value : decomposed(point.value, UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT)) {
            if (isMark(value)) {
                if (afterForeignLetter) Text::appendCodePoint(result, value);
                continue;
            }
            afterForeignLetter = isForeignLetterOrDigit(value);
            if (afterForeignLetter) {
                Text::appendCodePoint(result, utf8proc_tolower(value));
                continue;
            }
            for (const auto plain : decomposed(value, latinFolding)) Text::appendCodePoint(result, plain);
        }
    });
    return Text::lowercased(composed(result));
}

constexpr std::array<std::string_view, 4> kPageSuffixes = {".html", ".htm", ".php", ".aspx"};
constexpr std::string_view kAllowedCharacters = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
/// The most a file name may hold: a longer piece could not be the folder of its page.
constexpr std::size_t kMaxPieceBytes = 255;

std::string withoutPageSuffixes(std::string text) {
    for (const auto suffix : kPageSuffixes)
        if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
    return text;
}

std::string trimmedDashesAndDots(std::string_view text) {
    const auto first = text.find_first_not_of("-.");
    if (first == std::string::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of("-.") - first + 1));
}

/// At most `kMaxPieceBytes`, cut between two code points.
std::string withinPieceLimit(std::string text) {
    if (text.size() <= kMaxPieceBytes) return text;
    std::size_t end = 0;
    while (end < text.size()) {
        const auto next = end + Text::codePointAt(text, end).bytes.size();
        if (next > kMaxPieceBytes) break;
        end = next;
    }
    text.resize(end);
    return trimmedDashesAndDots(text);
}

enum class Letters { anyScript, latinOnly };

/// One "-" per code point outside the allowed characters (and, with `anyScript`, the letters
/// and digits of other scripts with their marks), runs collapsed, "-" and "." trimmed.
std::string cleanedPiece(std::string_view text, Letters letters) {
    std::string result;
    bool afterForeignLetter = false;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        const bool allowed = point.value >= 0 && point.value < 0x80 &&
                             kAllowedCharacters.find(static_cast<char>(point.value)) != std::string_view::npos;
        const bool foreign = letters == Letters::anyScript &&
                             (isForeignLetterOrDigit(point.value) || (afterForeignLetter && isMark(point.value)));
        afterForeignLetter = foreign;
        const bool dash = !(allowed || foreign) || point.value == '-';
        if (!dash)
            result.append(point.bytes);
        else if (result.empty() || result.back() != '-')
            result.push_back('-');
    });
    return withinPieceLimit(trimmedDashesAndDots(result));
}

std::string sanitizedPiece(std::string_view piece, Letters letters) {
    if (piece.empty()) return {};
    const auto decoded = strictPercentDecoded(piece);
    return cleanedPiece(withoutPageSuffixes(folded(decoded ? std::string_view(*decoded) : piece)), letters);
}

/// Calls `visit(piece)` with each non-empty sanitised piece of `path` between its "/"s.
template <class Visit>
void forEachSanitizedPiece(std::string_view path, Letters letters, Visit visit) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = sanitizedPiece(path.substr(start, end - start), letters);
        if (!piece.empty()) visit(piece);
        start = end + 1;
    }
}

const std::unordered_set<std::string_view>& nonPageExtensions() {
    static const std::unordered_set<std::string_view> extensions = {
        "jpg", "jpeg", "png", "gif", "webp", "svg", "avif", "ico", "pdf", "zip", "mp4", "mov", "webm", "mp3",
        "wav", "css", "js", "json", "xml", "txt", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "rss"};
    return extensions;
}

constexpr std::array<std::string_view, 17> kExcludedPrefixes = {
    "/cart",   "/checkout", "/account",   "/s/",         "/static/", "/api/",  "/config",         "/commerce/",
    "/search", "/_api",     "/_partials", "/_serverless", "/_files",  "/login", "/signup", "/members-area", "/feed"};

/// The text after the final "." of the last path component; "" when there is none.
std::string_view pathExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = component.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
}

bool isExcluded(std::string_view lower) {
    for (const auto prefix : kExcludedPrefixes) {
        if (lower == prefix) return true;
        const std::string folder = prefix.ends_with('/') ? std::string(prefix) : std::string(prefix) + "/";
        if (lower.starts_with(folder)) return true;
    }
    return false;
}

std::string decodedPathOrRoot(const URL& url) {
    auto path = url.decodedPath();
    return path.empty() ? "/" : path;
}

}  // namespace

std::optional<URL> typedSiteAddress(std::string_view typed) {
    std::string text(Text::trimmed(typed));
    if (!text.empty() && !Text::lowercased(text).starts_with("http")) text = "https://" + text;
    return normalize(text);
}

std::optional<URL> normalize(std::string_view text, const std::optional<URL>& relativeTo) {
    const auto trimmed = Text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    const auto parsed = relativeTo ? relativeTo->resolve(trimmed) : URL::parse(trimmed);
    if (!parsed) return std::nullopt;
    auto parts = parsed->components();
    parts.scheme = Text::lowercased(parts.scheme);
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    if (!parts.host || parts.host->empty()) return std::nullopt;
    // A "%" left in the host is no domain name, and rebuilding it would encode it again.
    if (parts.host->find('%') != std::string::npos) return std::nullopt;
    parts.host = Text::lowercased(*parts.host);
    // A page is the same page whoever logs in to it, and a name and password in an address
    // would be stored with the project and sent on with every request made from it.
    parts.user.reset();
    parts.password.reset();
    parts.query.reset();
    parts.fragment.reset();
    if (parts.path.empty()) parts.path.push_back('/');
    while (parts.path.size() > 1 && parts.path.back() == '/') parts.path.pop_back();
    return URL::fromComponents(parts);
}

std::string siteKey(std::string_view host) {
    auto key = Text::lowercased(host);
    if (key.starts_with("www.")) key.erase(0, 4);
    return key;
}

bool isSameSite(const URL& a, const URL& b) {
    if (!a.host() || !b.host()) return false;
    return siteKey(*a.host()) == siteKey(*b.host());
}

std::string basePath(const URL& url) {
    const auto normalized = normalize(url.absoluteString());
    auto path = decodedPathOrRoot(normalized ? *normalized : url);
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    return path;
}

std::string pagePath(const URL& url) { return decodedPathOrRoot(url); }

std::optional<std::string> relativePath(const URL& url, std::string_view base) {
    return relativePath(std::string_view(url.decodedPath()), base);
}

std::optional<std::string> relativePath(std::string_view decodedPath, std::string_view base) {
    const std::string path = decodedPath.empty() ? "/" : std::string(decodedPath);
    if (base == "/") return path;
    const auto lowerPath = Text::lowercased(path);
    const auto lowerBase = Text::lowercased(base);
    if (lowerPath == lowerBase || lowerPath == lowerBase + "/") return "/";
    if (!lowerPath.starts_with(lowerBase + "/")) return std::nullopt;
    // Lower-casing maps code point to code point, so the base covers as many code points of
    // the original path as it has itself; the rest keeps the page's own letter case.
    return path.substr(offsetAfterCodePoints(path, codePointCount(base)));
}

bool isCrawlablePage(const URL& url, std::string_view basePath) {
    return isCrawlablePage(std::string_view(url.decodedPath()), basePath);
}

bool isCrawlablePage(std::string_view decodedPath, std::string_view basePath) {
    const auto relative = relativePath(decodedPath, basePath);
    if (!relative) return false;
    const auto lower = Text::lowercased(*relative);
    if (nonPageExtensions().contains(pathExtension(lower))) return false;
    return !isExcluded(lower);
}

std::string sanitizedPath(std::string_view path) {
    std::string result;
    std::size_t lastPiece = 0;
    forEachSanitizedPiece(path, Letters::anyScript, [&](const std::string& piece) {
        lastPiece = result.size();
        result.append("/").append(piece);
    });
    // "index" names its folder's page: /index.html is the home page, /blog/index.html is /blog.
    if (std::string_view(result).substr(lastPiece) == "/index") result.resize(lastPiece);
    return result.empty() ? "/" : result;
}

std::string sanitizedFileName(std::string_view text) {
    std::string result;
    forEachSanitizedPiece(text, Letters::latinOnly, [&](const std::string& piece) {
        if (!result.empty()) result.push_back('-');
        result += piece;
    });
    return result;
}

std::string encodedPath(std::string_view path) {
    static constexpr std::string_view punctuation = "!$&'()*+,-./:=@_~";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alphanumeric || punctuation.find(c) != std::string_view::npos) {
            result.push_back(c);
        } else {
            result.push_back('%');
            result.push_back(digits[byte >> 4]);
            result.push_back(digits[byte & 0x0F]);
        }
    }
    return result;
}

std::string outputFile(std::string_view sanitizedPath) {
    if (sanitizedPath == "/") return "index.html";
    return std::string(sanitizedPath.substr(1)) + "/index.html";
}

}  // namespace mossferry::URLNormalizer
