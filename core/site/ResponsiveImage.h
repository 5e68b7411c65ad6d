#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace mossferry {

/// One resized copy of an image in the site folder.
struct ImageVariant {
    std::string path;    ///< site path, "/assets/<16 hex>/mug-640w.avif"
    int width = 0;       ///< pixels
    std::string format;  ///< "avif", "webp", "jpg" or "png"
    bool operator==(const ImageVariant&) const = default;
};

/// The sizes made of one downloaded image: what an `<img>` needs to let every browser load
/// only the size and format it can use. An image that could not be decoded (or a vector or
/// animated one) has no variants and is written as it was.
struct ResponsiveImage {
    std::string original;  ///< its site path as downloaded
    int width = 0;         ///< intrinsic size, upright; 0 when unknown
    int height = 0;
    std::string fallbackFormat;          ///< "jpg" or "png" (the original's), or "webp"
    std::vector<ImageVariant> variants;  ///< narrowest first within each format
    std::string share;                   ///< a JPEG about 1200 px wide for link previews, or empty

    bool hasVariants() const { return !variants.empty(); }
    /// The variants of `format`, narrowest first.
    std::vector<ImageVariant> ofFormat(std::string_view format) const;
    /// "path 320w, path 640w" for `format`; empty when there is none.
    std::string srcset(std::string_view format) const;
    /// The widest variant in the fallback format (the `src` every browser understands).
    std::string fallback() const;
    /// The narrowest fallback-format variant at least `pixels` wide, else the widest.
    std::string atLeast(int pixels) const;
    bool operator==(const ResponsiveImage&) const = default;
};

}  // namespace mossferry
