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

/// The address of the full-resolution file behind a builder CDN address: a Squarespace image
/// gets the single query "format=original"; a Wix media file loses its resizing path and its
/// query. Any other address, or one that cannot be rebuilt, comes back unchanged.
URL originalURL(const URL& url);
/// Whether a lower-case host serves Squarespace images (its CDN or its static host).
bool isSquarespaceAssetHost(std::string_view host);

/// The site-relative path a downloaded asset is stored under:
/// "/assets/" + 10 hex digits of the address's SHA-256 + "-" + readable name (at most 40
/// characters, left out when empty) + "." + extension. The extension is the address's own
/// (lower case, "jpeg" as "jpg"); when it is missing or longer than 5 characters, the one
/// `contentType` maps to takes its place; with neither it is "jpg".
std::string localPath(const URL& url, const std::optional<std::string>& contentType);

}  // namespace mossferry::AssetResolver
