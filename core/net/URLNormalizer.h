#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/net/URL.h"

namespace mossferry::URLNormalizer {

/// What counts as one page of the source site and where it lands on the new site.
/// Every caller uses these rules: the crawl's key, a capture's path and its output file
/// must agree exactly.

/// Trimmed, resolved against `relativeTo`, http(s) with a host, lower-case scheme and host,
/// no user name or password, no query or fragment, no trailing "/" (but "/" for the root).
/// Absent otherwise.
std::optional<URL> normalize(std::string_view text, const std::optional<URL>& relativeTo = std::nullopt);
/// A site address as a person types it: trimmed, "https://" put in front when it does not
/// start with "http", then normalised. Absent when that gives no address.
std::optional<URL> typedSiteAddress(std::string_view typed);
/// Lower-cased host without one leading "www.".
std::string siteKey(std::string_view host);
bool isSameSite(const URL& a, const URL& b);
/// The folder the whole site lives under: "/" or e.g. "/en".
std::string basePath(const URL& url);
/// The decoded path, "/" when empty.
std::string pagePath(const URL& url);
/// The decoded path relative to `base`, compared case-insensitively; absent outside it.
std::optional<std::string> relativePath(const URL& url, std::string_view base);
bool isCrawlablePage(const URL& url, std::string_view basePath);
/// The same two rules for a URL's decoded path given as text ("" counts as "/").
std::optional<std::string> relativePath(std::string_view decodedPath, std::string_view base);
bool isCrawlablePage(std::string_view decodedPath, std::string_view basePath);
/// The clean lower-case path a page gets on the new site; also the crawl's key. Latin letters
/// are folded to ASCII; letters and digits of other scripts stay, lower-cased; anything else
/// becomes "-". A last piece "index" names its folder's page ("/blog/index.html" is "/blog").
std::string sanitizedPath(std::string_view path);
/// A file name made of `text` by the same rules, keeping Latin letters and digits only, with a
/// "/" in `text` turned into "-" (never a folder, never an "index" rule). For downloaded files.
std::string sanitizedFileName(std::string_view text);
/// `path` as written in a URL: ASCII letters, digits and !$&'()*+,-./:=@_~ stay, every other
/// byte (each byte of a non-ASCII letter, a space, "%") becomes an upper-case escape, the
/// form in which a browser sends it. A Latin page path comes back unchanged.
std::string encodedPath(std::string_view path);
/// "index.html" for "/", else "<path without leading slash>/index.html".
std::string outputFile(std::string_view sanitizedPath);

}  // namespace mossferry::URLNormalizer
