#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/URL.h"

namespace mossferry::AssetResolver {

/// The extension a downloaded file gets for a content type ("image/jpeg" → "jpg"), keyed by
/// the lower-case media type without parameters. Built once, on first use.
const std::map<std::string, std::string, std::less<>>& extensionsByContentType();

/// The address of the full-resolution file behind a builder CDN address, by its builder's
/// `OriginalImageRule`: a Squarespace image gets the single query "format=original"; a Wix
/// media file loses its resizing path and its query. Any other address, or one that cannot be
/// rebuilt, comes back unchanged.
URL originalURL(const URL& url);

/// The name a downloaded file of `url` takes: the last path component without its extension
/// (decoded, as written), and the extension: the address's own (lower case, "jpeg" as
/// "jpg"); when it is missing or longer than 5 characters, the one `contentType` maps to
/// takes its place; with neither it is "jpg".
struct FileName {
    std::string stem;
    std::string ext;
    bool operator==(const FileName&) const = default;
};
FileName fileName(const URL& url, const std::optional<std::string>& contentType);

/// The site-relative path a downloaded asset was stored under before paths were named after
/// their bytes (stored projects hold such paths):
/// "/assets/" + 10 hex digits of the address's SHA-256 + "-" + readable name (at most 40
/// characters, left out when empty) + "." + the extension `fileName` gives.
std::string localPath(const URL& url, const std::optional<std::string>& contentType);

/// The site-relative path of a file named after its bytes, so that its name changes whenever
/// they do and it may be cached for ever: "/assets/" + 16 hex digits of the bytes' SHA-256 +
/// "/" + `name` made readable (as in `localPath`; "file" when nothing is left) + "." + `ext`
/// (lower case; "jpg" when it is not plain letters and digits). The folder of its own keeps
/// such paths apart from the single-segment ones `localPath` gives, which stored projects hold.
std::string contentPath(std::string_view bytes, std::string_view name, std::string_view ext);
/// Where the downloaded `bytes` of `url` are stored: `contentPath` of them, with the name and
/// extension `fileName` gives.
std::string storedPath(std::string_view bytes, const URL& url, const std::optional<std::string>& contentType);
/// Whether a site path has the form `contentPath` gives ("/assets/<16 hex>/<file>").
bool isContentPath(std::string_view sitePath);

}  // namespace mossferry::AssetResolver
