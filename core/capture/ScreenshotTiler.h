#pragma once
#include "core/capture/Bitmap.h"

#include <optional>
#include <string>
#include <vector>

/// Cuts a tall full-page screenshot into a few JPEG tiles of bounded size, for storing with
/// a capture and showing to the model during the rebuild. Stateless and thread-safe.
namespace mossferry::ScreenshotTiler {

/// The size a screenshot is scaled to and how many tiles are cut from the top of it.
struct Layout {
    int width = 0;      ///< scaled width in pixels
    int height = 0;     ///< scaled height in pixels, of which at most tileHeight * maxTiles are kept
    int tileCount = 0;  ///< tiles of tileHeight rows each, the last one possibly shorter
    bool operator==(const Layout&) const = default;
};

/// Where a width x height screenshot lands: scaled down to targetWidth (never enlarged), shrunk
/// further for pages longer than maxTiles tiles, but not below 700 / targetWidth of that scale.
/// A zero layout for an empty image or a non-positive targetWidth, tileHeight or maxTiles.
Layout layout(int width, int height, int targetWidth, int tileHeight, int maxTiles);

/// The screenshot scaled as `layout` says and cut into JPEG tiles of tileHeight rows, top tile
/// first; `quality` runs from 0 to 1. Each tile is resampled from `from` on its own, so the
/// scaled page never exists whole. A tile that cannot be made is left out.
std::vector<std::string> tiles(const Bitmap& from, int targetWidth, int tileHeight, int maxTiles,
                               double quality);

/// Rows [top, top + rows) of `from` scaled to width x height by area averaging: each output
/// pixel is the mean of the source area under it, partly covered source pixels counting in
/// proportion. A tile before encoding; empty when `from` is malformed or the rows fall outside.
Bitmap scaledRows(const Bitmap& from, int width, int height, int top, int rows);

/// `image` as a baseline JPEG at `quality` (0 to 1); absent when the image is empty or
/// malformed or the encoder fails.
std::optional<std::string> jpeg(const Bitmap& image, double quality);

}  // namespace mossferry::ScreenshotTiler
