#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/Project.h"
#include "core/site/ResponsiveImage.h"

namespace mossferry {

/// Writes the site's images so that each browser loads only the size and format it needs and
/// nothing shifts as they arrive: `<img>` elements of prepared images get `srcset`, `sizes`,
/// `width`, `height`, `decoding` and a loading hint inside a `<picture>` with AVIF and WebP
/// sources; CSS background images get the size that fits twice their box. Pure.
namespace ResponsiveMarkup {

/// The width in CSS pixels the crawl lays pages out at, which the captured widths refer to.
inline constexpr int captureViewportWidth = 1280;

/// How the images of one part of a document load.
enum class Loading {
    eager,    ///< the shared header: above the fold on every page
    content,  ///< the page's own content: the first image is fetched first, the rest lazily
    lazy,     ///< the shared footer
};

/// What the capture measured of the images: rendered widths of `<img>` (its `data-w`) and
/// boxes of background images (`data-bw`), by the local site path of the image; the widest
/// seen on any page wins.
struct Measures {
    std::map<std::string, int> imageWidths;
    std::map<std::string, int> boxWidths;
    bool operator==(const Measures&) const = default;
};

/// The measures recorded in the reduced HTML of `captures`, through `assetMap`.
Measures measures(const std::vector<PageCapture>& captures, const std::map<std::string, std::string>& assetMap);

/// The `sizes` attribute for an image the capture saw `renderedWidth` CSS pixels wide on its
/// viewport (0: not known, taken as the viewport's width).
std::string sizesFor(int renderedWidth);

/// `html` with every `<img>` whose `src` is one of `images` written responsive (others, and
/// images without variants, only lose the capture's `data-w`). With `Loading::content` the
/// first image gets `fetchpriority="high"`, every later one `loading="lazy"`.
std::string images(std::string_view html, const std::map<std::string, ResponsiveImage>& images,
                   const Measures& measures, Loading loading);

/// `css` with every `url(...)` of a prepared image replaced by its fallback-format size that
/// is at least twice its measured box (the viewport's width when not measured).
std::string backgrounds(std::string_view css, const std::map<std::string, ResponsiveImage>& images,
                        const Measures& measures);

}  // namespace ResponsiveMarkup

}  // namespace mossferry
