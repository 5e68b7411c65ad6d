#pragma once
#include <cstddef>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/site/ResponsiveImage.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

/// Makes the sizes and formats the site's `<img>` and `<picture>` elements offer: every
/// width of a fixed ladder up to the image's own in AVIF and WebP, and in the original's
/// format as the fallback. libvips decodes, scales and encodes, streaming, so one image takes
/// a bounded amount of memory whatever its size. Variants are named after their bytes
/// (`AssetResolver::contentPath`) so they may be cached for ever, and what was made is kept in
/// a cache file so that assembling again redoes nothing for unchanged images.
namespace ResponsiveImages {

/// The widths offered, never wider than the image itself.
inline constexpr int ladder[] = {320, 640, 960, 1280, 1920, 2560};
/// The width of the image shown in link previews.
inline constexpr int shareWidth = 1200;

/// One downloaded image to prepare.
struct Request {
    std::string original;  ///< site path ("/assets/0a1b2c3d4e-mug.jpg")
    bool share = false;    ///< also make the link-preview size
    bool operator==(const Request&) const = default;
};

/// The images of `input` to prepare: the downloaded raster images of the built pages'
/// captures (what their bodies and the shared design use), and each page's sharing image
/// with `share` set. Pure.
std::vector<Request> wanted(const SiteAssembler::Input& input);

/// The sizes of the image at `original` inside `siteFolder`, written next to it. An image
/// that cannot be decoded, or is a vector or animated one, comes back without variants.
/// Throws `FileError` when a variant cannot be written.
ResponsiveImage make(const Request& request, const std::filesystem::path& siteFolder);

/// `make` for every request, up to `workers` images at once, taking what `cacheFile` records
/// for unchanged images whose variants are all present; the cache is written back when
/// anything was made. Images whose file is missing are left out. Ends with
/// `CancellationError` once `stop` is requested (what was made so far stays cached).
std::map<std::string, ResponsiveImage> prepare(const std::vector<Request>& requests,
                                               const std::filesystem::path& siteFolder,
                                               const std::filesystem::path& cacheFile, std::size_t workers,
                                               std::stop_token stop = {});

}  // namespace ResponsiveImages

}  // namespace mossferry
