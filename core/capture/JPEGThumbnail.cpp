/*
 * Shrinks a JPEG in two stages: the decoder does the coarse part while decoding, then area
 * averaging brings the result to the exact width. An image that is already narrow enough skips the
 * second stage and is only encoded again. A failure in reading or encoding ends in an absent
 * result.
 */
#include "core/capture/JPEGThumbnail.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/capture/Bitmap.h"
#include "core/capture/ScreenshotTiler.h"

namespace mossferry::JPEGThumbnail {

namespace {

constexpr long long maxPixels = 100'000'000;

struct TurboJPEGDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};

/// The decoder's cheapest scale that still gives at least `width` pixels across (libjpeg-turbo
/// skips most of the work of a 1/2, 1/4 or 1/8 scale).
tjscalingfactor decodingScale(int imageWidth, int width) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor best{1, 1};
    for (int i = 0; factors && i < count; ++i) {
        // For an image 2000 wide and a target of 300, 1/4 gives 500 and 1/8 only 250, so 1/4 is
        // chosen. Starting from 1/1 keeps enlarging factors out, and an image narrower than the
        // target stays at full size.
        const int scaled = TJSCALED(imageWidth, factors[i]);
        if (scaled >= width && scaled < TJSCALED(imageWidth, best)) best = factors[i];
    }
    return best;
}

std::optional<Bitmap> decoded(std::string_view jpeg, int width) {
    const std::unique_ptr<void, TurboJPEGDestroy> decoder(tjInitDecompress());
    if (!decoder) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    int imageWidth = 0, imageHeight = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), bytes, jpeg.size(), &imageWidth, &imageHeight, &subsampling, &colourspace) != 0)
        return std::nullopt;
    // The header alone gives the size, so an oversized image is refused before its pixel buffer is
    // allocated. The product is taken in 64 bits because two ints could overflow.
    if (imageWidth <= 0 || imageHeight <= 0 || static_cast<long long>(imageWidth) * imageHeight > maxPixels)
        return std::nullopt;
    const auto scale = decodingScale(imageWidth, width);
    Bitmap image{TJSCALED(imageWidth, scale), TJSCALED(imageHeight, scale), {}};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    if (tjDecompress2(decoder.get(), bytes, jpeg.size(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB,
                      0) != 0)
        return std::nullopt;
    return image;
}

}  // namespace

std::optional<std::string> make(std::string_view jpeg, int width, double quality) {
    if (width <= 0) return std::nullopt;
    auto image = decoded(jpeg, width);
    if (!image) return std::nullopt;
    if (image->width > width) {
        // An image of 500 x 333 at width 300 gets a height of 199.8, rounded to 200; a very wide,
        // flat one still keeps one row.
        const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(image->height) * width / image->width)));
        *image = ScreenshotTiler::scaledRows(*image, width, height, 0, height);
    }
    return ScreenshotTiler::jpeg(*image, quality);
}

}  // namespace mossferry::JPEGThumbnail
