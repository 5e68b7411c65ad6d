#include "core/site/LinkRewriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "core/capture/AssetResolver.h"
#include "core/capture/SiteFileLinks.h"
#include "core/common/Regex.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SiteBuilder.h"

namespace mossferry {
namespace {

/// Capture groups 0 to 3 of one match; groups a pattern does not have, or that took no part
/// in the match, are empty.
using Groups = std::array<std::string_view, 4>;

const Regex& attributePattern() {
    static const Regex pattern(LinkRewriter::attributePatternText, Regex::caseless | Regex::dotAll);
    return pattern;
}

const Regex& cssURLPattern() {
    static const Regex pattern(LinkRewriter::cssURLPatternText);
    return pattern;
}

Groups groupsOf(const Regex::Search& search) {
    Groups groups;
    for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = search.group(i);
    return groups;
}

/// Appends `text` to `out` with each non-overlapping match, left to right, replaced by what
/// `replace(out, groups)` appends. A matching error (a resource limit) leaves the rest of the
/// text as is.
template <class Replace>
void appendReplacingMatches(const Regex& pattern, std::string_view text, std::string& out, Replace replace) {
    if (text.empty()) return;
    Regex::Search search(pattern);
    out.reserve(out.size() + text.size() + text.size() / 8);
    std::size_t copied = 0;
    for (std::size_t at = 0; at <= text.size();) {
        if (!search.find(text, at)) break;
        const std::size_t start = search.start();
        out.append(text.substr(copied, start - copied));
        replace(out, groupsOf(search));
        copied = search.end();
        at = start == copied ? copied + 1 : copied;
    }
    out.append(text.substr(copied));
}

bool hasMatch(const Regex& pattern, std::string_view text) {
    Regex::Search search(pattern);
    return !text.empty() && search.find(text, 0);
}

std::string withDecodedAmpersands(std::string_view value) {
    static constexpr std::string_view entity = "&amp;";
    std::string result;
    result.reserve(value.size());
    std::size_t start = 0;
    for (auto found = value.find(entity); found != std::string_view::npos; found = value.find(entity, start)) {
        result.append(value.substr(start, found - start)).push_back('&');
        start = found + entity.size();
    }
    result.append(value.substr(start));
    return result;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringASCIICase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (asciiLower(text[i]) != lower[i]) return false;
    return true;
}

bool startsWithHTTP(std::string_view text) { return equalsIgnoringASCIICase(text.substr(0, 4), "http"); }

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

/// The text after the final "." of the last path segment; "" when there is none.
std::string_view pathExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = segment.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : segment.substr(dot + 1);
}

/// A root-relative path that is its own clean page path (`URLNormalizer::sanitizedPath`):
/// pieces of lower-case ASCII letters and digits joined by single dashes, between single "/",
/// and no "index" at its end.
bool isCleanPagePath(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.ends_with("/index")) return false;
    char previous = '/';
    for (const char c : path.substr(1)) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // A dash or "/" only between letters or digits.
        if (!alphanumeric && (c != '-' && c != '/')) return false;
        if (!alphanumeric && !((previous >= 'a' && previous <= 'z') || (previous >= '0' && previous <= '9'))) return false;
        previous = c;
    }
    return (previous >= 'a' && previous <= 'z') || (previous >= '0' && previous <= '9');
}

bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }

/// The scheme `text` starts with ("mailto" of "mailto:x"); absent when it starts with none.
std::optional<std::string_view> schemeOf(std::string_view text) {
    if (text.empty() || !isASCIILetter(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return text.substr(0, i);
        if (!isASCIILetter(c) && !isASCIIDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

/// "scheme://authority" of an absolute address that has an authority; absent otherwise.
std::optional<std::string_view> originOf(std::string_view text) {
    const auto scheme = schemeOf(text);
    if (!scheme || text.substr(scheme->size() + 1, 2) != "//") return std::nullopt;
    const auto end = text.find_first_of("/?#", scheme->size() + 3);
    return text.substr(0, end == std::string_view::npos ? text.size() : end);
}

/// A host the URL parser keeps exactly as written (apart from letter case).
bool isPlainHost(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.back() == '.') return false;
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return isASCIILetter(c) || isASCIIDigit(c) || c == '-' || c == '.'; });
}

bool isUnreserved(char c) { return isASCIILetter(c) || isASCIIDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

/// A root-relative path that resolves to the site's origin followed by exactly this text:
/// nothing to encode, no dot segments.
bool isPlainRootPath(std::string_view text) {
    if (text.size() < 2 || text[0] != '/' || text[1] == '/') return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return isUnreserved(c) || c == '/'; })) return false;
    for (std::size_t start = 1; start <= text.size();) {
        const auto end = std::min(text.find('/', start), text.size());
        const auto segment = text.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isPlainFragment(std::string_view text) {
    return !text.empty() && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), isUnreserved);
}

bool isPlainQueryCharacter(char c) { return isUnreserved(c) || c == '=' || c == '&'; }

/// A path (possibly empty) that the URL parser neither encodes nor shortens: plain
/// characters, no "//", no "." or ".." segment. One pass, as it runs for every address.
bool isPlainPath(std::string_view path) {
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            if (!isUnreserved(path[i])) return false;
            continue;
        }
        const auto segment = path.substr(segmentStart, i - segmentStart);
        if (segment == "." || segment == "..") return false;
        if (segment.empty() && segmentStart > 0 && i < path.size()) return false;  // "//"
        segmentStart = i + 1;
    }
    return true;
}

/// A lower-case host name the parser keeps as written: the last label starts with a letter,
/// so it is never read as a numeric IPv4 address (which the parser would rewrite).
bool isPlainLowerHost(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return false;
    const bool plain = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || isASCIIDigit(c) || c == '-' || c == '.';
    });
    const auto last = host.substr(host.rfind('.') + 1);  // npos + 1 == 0: the whole host
    return plain && last.front() >= 'a' && last.front() <= 'z';
}

/// A reference split at its first "#" and the first "?" before it.
struct ReferenceParts {
    std::string_view beforeQuery;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

ReferenceParts splitReference(std::string_view text) {
    ReferenceParts parts;
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.beforeQuery = text;
    return parts;
}

/// A query and fragment, each absent or non-empty, that the parser keeps as written.
bool hasPlainQueryAndFragment(const ReferenceParts& parts) {
    if (parts.query && (parts.query->empty() || !std::all_of(parts.query->begin(), parts.query->end(), isPlainQueryCharacter)))
        return false;
    return !parts.fragment ||
           (!parts.fragment->empty() && std::all_of(parts.fragment->begin(), parts.fragment->end(), isUnreserved));
}

/// The text of `AssetResolver::originalURL` for a plain address given in pieces (`fragment`
/// with its "#", or empty); absent when that address stays as it is.
std::optional<std::string> originalOfPlain(std::string_view origin, std::string_view host, std::string_view path,
                                           std::string_view fragment) {
    const auto original = SiteBuilders::originalImage(host, path);
    if (!original) return std::nullopt;
    std::string result(origin);
    result.append(original->path);
    if (original->query) result.append("?").append(*original->query);
    result.append(fragment);
    return result;
}

}  // namespace

LinkRewriter::LinkRewriter(URL siteRoot, std::map<std::string, std::string> assetMap, SitePages pages)
    : siteRoot_(std::move(siteRoot)),
      assetMap_(std::move(assetMap)),
      pages_(std::move(pages)),
      assetIndex_(assetMap_.begin(), assetMap_.end()),
      basePath_(URLNormalizer::basePath(siteRoot_)) {
    if (const auto& host = siteRoot_.host()) rootSiteKey_ = URLNormalizer::siteKey(*host);
    prepareSiteHostForms();
    preparePlainRoot();
    prepareShortcuts();
}

void LinkRewriter::preparePlainRoot() {
    const auto& scheme = siteRoot_.scheme();
    const auto& host = siteRoot_.host();
    const std::string rootPath = siteRoot_.path().empty() ? "/" : siteRoot_.path();
    if ((scheme != "http" && scheme != "https") || !host || !isPlainLowerHost(*host) || siteRoot_.port() ||
        siteRoot_.user() || siteRoot_.password() || siteRoot_.query() || !isPlainPath(rootPath) ||
        rootPath.front() != '/')
        return;
    plainOrigin_ = scheme + "://" + *host;
    plainFolder_ = rootPath.substr(0, rootPath.rfind('/') + 1);
}

void LinkRewriter::prepareShortcuts() {
    const std::string& root = siteRoot_.absoluteString();
    const auto origin = originOf(root);
    const auto& host = siteRoot_.host();
    if (!origin || !host || !isPlainHost(*host) || siteRoot_.user() || siteRoot_.password()) return;
    // The full-resolution lookup changes addresses on the builders' media hosts only; a
    // probe tells whether the site's own host is one of them.
    if (SiteBuilders::withImageHost(asciiLowercased(*host))) return;
    for (const auto& [key, path] : assetMap_) {
        const auto scheme = schemeOf(key);
        if (!scheme) continue;  // a key without a scheme is found only as written
        const auto keyOrigin = originOf(key);
        const std::string lower = asciiLowercased(*scheme);
        if (!keyOrigin && (lower == "http" || lower == "https")) return;
        keySchemes_.insert(lower);
        if (keyOrigin) keyOrigins_.insert(asciiLowercased(*keyOrigin));
    }
    siteOrigin_ = std::string(*origin);
    // The site's host the other way, with or without "www.": a file of the site found there
    // is found from this host too.
    const std::string lowerOrigin = asciiLowercased(siteOrigin_);
    const auto hostStart = lowerOrigin.find("://") + 3;
    const std::string_view lowerHost = std::string_view(lowerOrigin).substr(hostStart);
    otherOrigin_ = lowerOrigin.substr(0, hostStart) +
                   (lowerHost.starts_with("www.") ? std::string(lowerHost.substr(4)) : "www." + std::string(lowerHost));
    siteRootNoFragment_ = root.substr(0, root.find('#'));
    siteKey_ = URLNormalizer::siteKey(*host);
    shortcuts_ = true;
}

std::optional<std::string> LinkRewriter::rewrittenWithoutParsing(std::string_view value,
                                                                 const std::string& decoded) const {
    if (!shortcuts_) return std::nullopt;
    const std::string unchanged(value);
    if (const auto scheme = schemeOf(decoded)) {
        const std::string lower = asciiLowercased(*scheme);
        // Another scheme: only a map key of that scheme could match. One that merely begins
        // with "http" ("httpx:") still counts as a page link, so the parser decides.
        if (lower != "http" && lower != "https")
            return keySchemes_.contains(lower) || startsWithHTTP(lower) ? std::nullopt : std::optional(unchanged);
        const auto origin = originOf(decoded);
        if (!origin) return std::nullopt;
        const auto host = origin->substr(scheme->size() + 3);
        // Another site whose host holds no downloaded asset.
        if (!isPlainHost(host) || keyOrigins_.contains(asciiLowercased(*origin)) || URLNormalizer::siteKey(host) == siteKey_)
            return std::nullopt;
        return unchanged;
    }
    if (decoded.starts_with("//") || startsWithHTTP(decoded)) return std::nullopt;
    // A relative address: it lands on the site's own origin, so only an asset there can match.
    std::string absolute;
    const bool otherHostHoldsKeys = keyOrigins_.contains(otherOrigin_);
    if (isPlainRootPath(decoded)) absolute = siteOrigin_ + decoded;
    else if (isPlainFragment(decoded)) absolute = siteRootNoFragment_ + decoded;
    else if (keyOrigins_.contains(asciiLowercased(siteOrigin_)) || otherHostHoldsKeys) return std::nullopt;
    else return rewriteRelativePageLink(value, decoded);
    if (const auto* mapped = mappedAsset(absolute)) return *mapped;
    if (otherHostHoldsKeys) return std::nullopt;
    return rewriteRelativePageLink(value, decoded);
}

const std::string* LinkRewriter::mappedAsset(const std::string& key) const {
    const auto found = assetIndex_.find(key);
    return found == assetIndex_.end() ? nullptr : &found->second;
}

std::optional<LinkRewriter::PlainAddress> LinkRewriter::plainAddress(std::string_view decoded) const {
    const auto parts = splitReference(decoded);
    if (!hasPlainQueryAndFragment(parts)) return std::nullopt;
    PlainAddress address;
    std::string_view path = parts.beforeQuery;
    if (decoded.starts_with("http://") || decoded.starts_with("https://")) {
        address.hostStart = decoded.find("://") + 3;
        const auto slash = path.find('/', address.hostStart);
        const auto host = path.substr(address.hostStart, slash - address.hostStart);
        if (!isPlainLowerHost(host)) return std::nullopt;
        address.hostEnd = address.hostStart + host.size();
        address.absolute = std::string(path.substr(0, address.hostEnd));
        path = slash == std::string_view::npos ? "/" : path.substr(slash);
    } else if (plainOrigin_.empty() || path.empty()) {
        return std::nullopt;  // also a query or fragment alone: left to the parser
    } else {
        // Relative: it lands on the root's origin, in the root's folder unless root-relative.
        address.hostStart = plainOrigin_.find("://") + 3;
        address.hostEnd = plainOrigin_.size();
        address.absolute = path.front() == '/' ? plainOrigin_ : plainOrigin_ + plainFolder_;
    }
    if (!isPlainPath(path)) return std::nullopt;
    address.absolute.append(path);
    address.pathEnd = address.absolute.size();
    if (parts.query) address.absolute.append("?").append(*parts.query);
    if (parts.fragment) {
        address.fragmentStart = address.absolute.size() + 1;
        address.absolute.append("#").append(*parts.fragment);
    }
    return address;
}

std::optional<std::string> LinkRewriter::rewrittenPlainAddress(std::string_view value,
                                                               const std::string& decoded) const {
    const auto address = plainAddress(decoded);
    if (!address) return std::nullopt;
    const std::string_view absolute = address->absolute;
    // The caller has looked up `decoded` already, which most absolute addresses equal.
    if (address->absolute != decoded)
        if (const auto* mapped = mappedAsset(address->absolute)) return *mapped;
    const auto fragment =
        address->fragmentStart == std::string::npos ? std::string_view() : absolute.substr(address->fragmentStart - 1);
    const auto original = originalOfPlain(absolute.substr(0, address->hostEnd),
                                          absolute.substr(address->hostStart, address->hostEnd - address->hostStart),
                                          absolute.substr(address->hostEnd, address->pathEnd - address->hostEnd), fragment);
    if (original)
        if (const auto* mapped = mappedAsset(*original)) return *mapped;
    if (auto file = mappedPlainFile(*address)) return std::move(*file);
    if (!startsWithHTTP(decoded)) return rewriteRelativePageLink(value, decoded);
    return rewritePlainPagePath(value, *address);
}

void LinkRewriter::prepareSiteHostForms() {
    if (!rootSiteKey_) return;
    for (const auto& [key, path] : assetMap_) {
        const auto origin = originOf(key);
        if (!origin) continue;
        const auto hostStart = origin->find("://") + 3;
        const auto host = asciiLowercased(origin->substr(hostStart, origin->find(':', hostStart) - hostStart));
        if (URLNormalizer::siteKey(host) != *rootSiteKey_) continue;
        // The same address with the site's host the other way, with or without "www.".
        std::string other = key.substr(0, hostStart) + (host.starts_with("www.") ? host.substr(4) : "www." + host) +
                            key.substr(hostStart + host.size());
        if (!assetIndex_.contains(other)) otherHostForms_.emplace(std::move(other), path);
    }
}

const std::string* LinkRewriter::mappedSiteFile(std::string_view address) const {
    if (const auto found = assetIndex_.find(address); found != assetIndex_.end()) return &found->second;
    if (const auto found = otherHostForms_.find(address); found != otherHostForms_.end()) return &found->second;
    return nullptr;
}

std::optional<std::string> LinkRewriter::mappedPlainFile(const PlainAddress& address) const {
    const std::string_view absolute = address.absolute;
    const auto withoutFragment =
        address.fragmentStart == std::string::npos ? absolute : absolute.substr(0, address.fragmentStart - 1);
    const auto place = absolute.substr(withoutFragment.size());
    // Without a place in it, the address as it stands was looked up already: only the other
    // form of the site's own host is left.
    const std::string* mapped = nullptr;
    if (!place.empty()) {
        mapped = mappedSiteFile(withoutFragment);
    } else if (!otherHostForms_.empty() && rootSiteKey_) {
        const auto host = absolute.substr(address.hostStart, address.hostEnd - address.hostStart);
        if ((host.starts_with("www.") ? host.substr(4) : host) != *rootSiteKey_) return std::nullopt;
        if (const auto found = otherHostForms_.find(absolute); found != otherHostForms_.end()) mapped = &found->second;
    }
    if (!mapped) return std::nullopt;
    return *mapped + (place.size() > 1 ? std::string(place) : std::string());
}

std::optional<std::string> LinkRewriter::mappedFile(const URL& parsed) const {
    auto parts = parsed.components();
    const std::string place = parts.fragment && !parts.fragment->empty() ? "#" + *parts.fragment : "";
    parts.fragment.reset();
    if (parts.host) parts.host = asciiLowercased(*parts.host);
    const auto address = URL::fromComponents(parts);
    if (!address) return std::nullopt;
    const auto* mapped = mappedSiteFile(address->absoluteString());
    if (!mapped) return std::nullopt;
    return *mapped + place;
}

std::string LinkRewriter::rewritePlainPagePath(std::string_view value, const PlainAddress& address) const {
    const std::string_view absolute = address.absolute;
    const auto host = absolute.substr(address.hostStart, address.hostEnd - address.hostStart);
    // The host is lower-case ASCII already, so its site key only loses a leading "www.".
    const auto key = host.starts_with("www.") ? host.substr(4) : host;
    if (!rootSiteKey_ || key != *rootSiteKey_) return std::string(value);
    // A plain path has no escapes: it is its own decoded form.
    const auto path = absolute.substr(address.hostEnd, address.pathEnd - address.hostEnd);
    // A file of the site that was not downloaded stays where it is.
    if (!URLNormalizer::isCrawlablePage(path, basePath_) || SiteFileLinks::isFilePath(path)) return std::string(value);
    const auto relative = URLNormalizer::relativePath(path, basePath_);
    if (!relative) return std::string(value);
    std::string result = pages_.publicAddress(URLNormalizer::sanitizedPath(*relative));
    if (address.fragmentStart != std::string::npos) result.append("#").append(absolute.substr(address.fragmentStart));
    return result;
}

std::string LinkRewriter::rewriteURL(std::string_view value) const { return rewrittenURL(value, true); }

std::string LinkRewriter::rewriteURLWithoutShortcuts(std::string_view value) const {
    return rewrittenURL(value, false);
}

std::string LinkRewriter::rewrittenURL(std::string_view value, bool shortcuts) const {
    const std::string decoded = withDecodedAmpersands(value);
    if (const auto* mapped = mappedAsset(decoded)) return *mapped;
    if (shortcuts) {
        if (auto quick = rewrittenPlainAddress(value, decoded)) return std::move(*quick);
        if (auto quick = rewrittenWithoutParsing(value, decoded)) return std::move(*quick);
    }
    return rewrittenByParsing(value, decoded);
}

std::string LinkRewriter::rewrittenByParsing(std::string_view value, const std::string& decoded) const {
    // An absolute address ignores the root: parsing it alone spares parsing the root again.
    const auto parsed = originOf(decoded) ? URL::parse(decoded) : siteRoot_.resolve(decoded);
    if (!parsed) return std::string(value);
    if (const auto* mapped = mappedAsset(parsed->absoluteString())) return *mapped;
    // A page may show an image at another size or format than the one downloaded.
    if (const auto* mapped = mappedAsset(AssetResolver::originalURL(*parsed).absoluteString())) return *mapped;
    if (auto file = mappedFile(*parsed)) return std::move(*file);
    if (!startsWithHTTP(decoded)) return rewriteRelativePageLink(value, decoded);
    return rewritePagePath(value, *parsed);
}

std::string LinkRewriter::rewritePagePath(std::string_view value, const URL& parsed) const {
    // Cart, account, search and file addresses stay on the source site: the new one has none.
    if (!URLNormalizer::isSameSite(parsed, siteRoot_) || !URLNormalizer::isCrawlablePage(parsed, basePath_) ||
        SiteFileLinks::isFilePath(parsed.decodedPath()))
        return std::string(value);
    const auto relative = URLNormalizer::relativePath(parsed, basePath_);
    if (!relative) return std::string(value);
    // A path in another script is written the way a browser sends it, percent-encoded.
    std::string result = pages_.publicAddress(URLNormalizer::sanitizedPath(*relative));
    if (parsed.fragment() && !parsed.fragment()->empty()) result += "#" + *parsed.fragment();
    return result;
}

std::string LinkRewriter::rewriteRelativePageLink(std::string_view value, const std::string& decoded) const {
    if (pages_.all().empty() || decoded.empty() || decoded.front() == '#' || decoded.front() == '?' ||
        decoded.starts_with("//") || schemeOf(decoded))
        return std::string(value);
    const std::string_view path = std::string_view(decoded).substr(0, decoded.find_first_of("?#"));
    const std::string unchanged(value);
    const auto rest = value.find_first_of("?#");
    const auto withRest = [&](const std::string& address) {
        return rest == std::string_view::npos ? address : address + std::string(value.substr(rest));
    };
    // A page's own path, the usual case, worked out without a parse.
    if (const auto found = pages_.all().find(path); found != pages_.all().end())
        return found->second.address == path ? unchanged : withRest(found->second.address);
    // Clean already, so no other way of writing a page: no page of the site either.
    if (isCleanPagePath(path)) return unchanged;
    // A file of another kind is no page.
    const auto extension = asciiLowercased(pathExtension(path));
    if (!extension.empty() && extension != "html" && extension != "htm") return unchanged;
    // Written for the new site, whose pages all hang from its root.
    static const URL newSiteRoot = *URL::parse("https://new-site.invalid/");
    const auto resolved = newSiteRoot.resolve(path);
    if (!resolved) return unchanged;
    std::string page = resolved->decodedPath();
    if (page.empty()) page = "/";
    if (!pages_.contains(page)) page = URLNormalizer::sanitizedPath(page);
    if (!pages_.contains(page)) return unchanged;
    const std::string address = pages_.publicAddress(page);
    return address == path ? unchanged : withRest(address);
}

std::string LinkRewriter::rewriteURL(std::string_view value, Memo& memo) const {
    const std::string decoded = withDecodedAmpersands(value);
    if (const auto* mapped = mappedAsset(decoded)) return *mapped;
    // A plain address is cheaper to work out again than to look up.
    if (auto quick = rewrittenPlainAddress(value, decoded)) return std::move(*quick);
    // Pages repeat their addresses (navigation, images at several sizes); each other one is
    // worked out once.
    if (const auto found = memo.find(value); found != memo.end()) return found->second;
    auto result = rewrittenWithoutParsing(value, decoded);
    if (!result) result = rewrittenByParsing(value, decoded);
    return memo.emplace(std::string(value), std::move(*result)).first->second;
}

std::string LinkRewriter::rewriteSrcsetCandidate(std::string_view candidate, Memo& memo) const {
    const auto trimmed = trimmedSpacesAndTabs(candidate);
    if (trimmed.empty()) return std::string(candidate);
    const auto space = trimmed.find(' ');
    if (space == std::string_view::npos) return rewriteURL(trimmed, memo);
    return rewriteURL(trimmed.substr(0, space), memo) + " " + std::string(trimmed.substr(space + 1));
}

std::string LinkRewriter::rewriteSrcset(std::string_view value, Memo& memo) const {
    std::string result;
    bool first = true;
    for (std::size_t start = 0; start <= value.size();) {
        auto end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        if (end > start) {
            if (!first) result += ", ";
            result += rewriteSrcsetCandidate(value.substr(start, end - start), memo);
            first = false;
        }
        start = end + 1;
    }
    return result;
}

void LinkRewriter::appendRewrittenAttributes(std::string_view text, std::string& out, Memo& memo) const {
    appendReplacingMatches(attributePattern(), text, out, [this, &memo](std::string& out, const Groups& groups) {
        const auto name = groups[1];
        const auto quote = groups[2];
        out.append(name).append("=").append(quote);
        if (equalsIgnoringASCIICase(name, "srcset")) out.append(rewriteSrcset(groups[3], memo));
        else out.append(rewriteURL(groups[3], memo));
        out.append(quote);
    });
}

void LinkRewriter::rewriteCSSAddressesFrom(std::string& out, std::size_t start, Memo& memo) const {
    // Most text has no CSS address: then the first pass's output stays where it is.
    if (!hasMatch(cssURLPattern(), std::string_view(out).substr(start))) return;
    const std::string firstPass = out.substr(start);
    out.resize(start);
    appendReplacingMatches(cssURLPattern(), firstPass, out, [this, &memo](std::string& out, const Groups& groups) {
        const auto quote = groups[1];
        out.append("url(").append(quote).append(rewriteURL(groups[2], memo)).append(quote).append(")");
    });
}

std::string LinkRewriter::rewrite(std::string_view text) const {
    std::string out;
    rewrite(text, out);
    return out;
}

void LinkRewriter::rewrite(std::string_view text, std::string& out) const {
    Memo memo;
    const std::size_t start = out.size();
    appendRewrittenAttributes(text, out, memo);
    rewriteCSSAddressesFrom(out, start, memo);
}

}  // namespace mossferry
