/*
 * Reduces the addresses written in a page to keys that can be compared, and to the site files they
 * fetch. The constructor turns the page's path into a base address under a placeholder origin;
 * `destination` and `localFile` resolve against it and then ask whether the result is still on
 * that origin. Schemes other than http and https are sorted out before resolving.
 */
#include "core/site/NewSiteAddresses.h"

#include "core/common/Text.h"
#include "core/site/RedirectMapper.h"

namespace mossferry {

namespace {

/// Stands for the new site's own origin, wherever it will be public; the name can never
/// belong to a real host.
constexpr std::string_view siteOrigin = "https://new-site.invalid";

URL pageFolder(std::string_view pagePath) {
    // Built by appending: GCC 12 warns falsely (-Wrestrict) about inserting into or adding
    // strings here.
    std::string folder;
    // Both slashes matter: "about" becomes "/about/", and without the last one "a.jpg" would
    // resolve to "/a.jpg" instead of "/about/a.jpg".
    if (!pagePath.starts_with('/')) folder += '/';
    folder.append(pagePath);
    if (!folder.ends_with('/')) folder += '/';
    std::string address(siteOrigin);
    address += RedirectMapper::percentEncodedPath(folder);
    // A path that does not parse even when encoded falls back to the root folder, so the object
    // still gets a base.
    if (auto url = URL::parse(address)) return *url;
    address = siteOrigin;
    address += '/';
    return *URL::parse(address);
}

/// "/about" of "/about/", "/about/index.html" and "/about"; "/" stays.
std::string withoutIndex(std::string path) {
    // Cuts the file name but leaves the slash before it to the loop below, which stops at length
    // 1, so "/index.html" ends as "/".
    if (path.ends_with("/index.html")) path.resize(path.size() - std::string_view("index.html").size());
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path.empty() ? "/" : path;
}

std::string otherSiteKey(const URL& url) {
    std::string key = Text::lowercased(url.scheme());
    key += "://";
    key += Text::lowercased(url.host().value_or(""));
    if (url.port()) key.append(":").append(std::to_string(*url.port()));
    // The path is decoded and keeps its case, while the query is taken as written: "/a%20b/?x=1"
    // adds "/a b?x=1".
    std::string path = URL::percentDecoded(url.path());
    while (path.ends_with('/')) path.pop_back();
    key += path;
    if (url.query()) key.append("?").append(*url.query());
    return key;
}

/// The lower-case scheme `address` starts with ("mailto" of "mailto:x"); "" when it has none.
std::string schemeOf(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = address[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Digits and "+", "-", "." count only after a first letter. Another character before the
        // colon, such as the slash in "/a:b", means there is no scheme.
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return {};
    }
    return Text::lowercased(address.substr(0, colon));
}

bool isWeb(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool isWeb(const URL& url) {
    const auto scheme = Text::lowercased(url.scheme());
    return scheme == "http" || scheme == "https";
}

}  // namespace

// `pageKey_` is made from `base_`, which works because the class declares `base_` first.
NewSiteAddresses::NewSiteAddresses(std::string_view pagePath)
    : base_(pageFolder(pagePath)), pageKey_(withoutIndex(base_.decodedPath())) {}

std::optional<URL> NewSiteAddresses::resolved(std::string_view address) const {
    const auto trimmed = Text::trimmed(address);
    if (trimmed.empty()) return std::nullopt;
    return base_.resolve(trimmed);
}

bool NewSiteAddresses::isOnSite(const URL& url) const {
    return isWeb(url) && url.host() && Text::lowercased(*url.host()) == *base_.host() && url.port() == base_.port();
}

std::string NewSiteAddresses::destination(std::string_view address) const {
    const auto trimmed = std::string(Text::trimmed(address));
    if (trimmed.empty() || trimmed.starts_with('#')) return pageKey_;
    // Mail, telephone and the like: the address is all there is to compare.
    if (const auto scheme = schemeOf(trimmed); !scheme.empty() && !isWeb(scheme))
        return Text::lowercased(trimmed.substr(0, trimmed.find('#')));
    const auto url = resolved(trimmed);
    if (!url) return trimmed;
    if (isOnSite(*url)) return withoutIndex(url->decodedPath());
    return otherSiteKey(*url);
}

std::optional<std::string> NewSiteAddresses::localFile(std::string_view address) const {
    const auto scheme = schemeOf(Text::trimmed(address));
    if (!scheme.empty() && !isWeb(scheme)) return std::nullopt;
    const auto url = resolved(address);
    if (!url || !isOnSite(*url)) return std::nullopt;
    std::string path = url->decodedPath();
    // "/about/" gives "about/index.html", while "/about" is taken for a file name and gives
    // "about".
    if (path.empty() || path.ends_with('/')) path += "index.html";
    return path.substr(1);
}

}  // namespace mossferry
