/*
 * Scores how alike two encoded images look and makes small JPEG copies, both starting from the
 * same libvips downscale. For a score, each image is turned into a plain array of grey bytes, and
 * the window scores over the area the two share are averaged. A failed libvips step clears the
 * library's error text and gives an absent result, except for flattening, where the scaled image
 * is used as it is.
 */
#include "core/capture/ScreenLikeness.h"

#include <algorithm>
#include <vector>

#include "core/capture/Vips.h"

namespace mossferry::ScreenLikeness {

namespace {

/// A greyscale picture, one byte a pixel, row after row.
struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    // There is no bounds check; callers keep x and y inside both pictures.
    double at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

/// `encoded` scaled to `width` wide (never enlarged), without its alpha; null when unreadable.
VipsImage* scaledFrom(std::string_view encoded, int width) {
    // libvips fits an image into a square box unless a height is given, so the height is set to
    // the maximum to let the width alone decide the scale of a tall page. The caller owns the
    // returned image.
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(const_cast<char*>(encoded.data()), encoded.size(), &out, width, "height",
                              VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    return out;
}

std::optional<Grey> greyAt(std::string_view encoded, int width) {
    Vips::start();
    Vips::Image scaled(scaledFrom(encoded, width));
    if (!scaled.image) return std::nullopt;
    VipsImage* grey = nullptr;
    if (vips_colourspace(scaled.image, &grey, VIPS_INTERPRETATION_B_W, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    Vips::Image greyImage(grey);
    VipsImage* band = nullptr;
    // The colour conversion can leave an alpha band behind the grey one. Keeping band 0 and
    // casting it to bytes makes the written memory exactly width times height bytes, which
    // `Grey::at` relies on.
    if (vips_extract_band(greyImage.image, &band, 0, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    Vips::Image oneBand(band);
    VipsImage* bytes = nullptr;
    if (vips_cast_uchar(oneBand.image, &bytes, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    Vips::Image byteImage(bytes);
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(byteImage.image, &size);
    if (!memory) {
        vips_error_clear();
        return std::nullopt;
    }
    Grey result{vips_image_get_width(byteImage.image), vips_image_get_height(byteImage.image), {}};
    const auto* begin = static_cast<unsigned char*>(memory);
    result.pixels.assign(begin, begin + size);
    // The pixels have been copied, and libvips leaves this block for the caller to free.
    g_free(memory);
    return result;
}

/// SSIM of one window, with the usual constants for 8-bit pictures.
double windowSimilarity(const Grey& a, const Grey& b, int left, int top, int size) {
    // The constants keep both divisors above zero, so two black windows score 1 instead of
    // dividing zero by zero. For flat windows of 100 and 110 the variance factor is 1, and the
    // score is 22006.5 / 22106.5, about 0.995.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sumA = 0, sumB = 0, sumAA = 0, sumBB = 0, sumAB = 0;
    for (int y = top; y < top + size; ++y)
        for (int x = left; x < left + size; ++x) {
            const double pa = a.at(x, y), pb = b.at(x, y);
            sumA += pa, sumB += pb, sumAA += pa * pa, sumBB += pb * pb, sumAB += pa * pb;
        }
    const double n = static_cast<double>(size) * size;
    const double meanA = sumA / n, meanB = sumB / n;
    // The variance is the mean of the squares less the square of the mean, so a single pass over
    // the pixels is enough.
    const double varA = sumAA / n - meanA * meanA, varB = sumBB / n - meanB * meanB;
    const double covariance = sumAB / n - meanA * meanB;
    return ((2 * meanA * meanB + c1) * (2 * covariance + c2)) /
           ((meanA * meanA + meanB * meanB + c1) * (varA + varB + c2));
}

}  // namespace

std::optional<double> compare(std::string_view imageA, std::string_view imageB) {
    const auto a = greyAt(imageA, comparedWidth);
    const auto b = greyAt(imageB, comparedWidth);
    if (!a || !b) return std::nullopt;
    constexpr int window = 8;
    // Small images are not enlarged, so widths can differ as well as heights; what lies right of
    // or below the shared area has no effect on the score.
    const int width = std::min(a->width, b->width), height = std::min(a->height, b->height);
    // This also guarantees at least one window, so the average below has a divisor. A shared area
    // of 400 by 900 has 99 window positions across and 224 down.
    if (width < window || height < window) return std::nullopt;
    double total = 0;
    int windows = 0;
    // Windows overlap by half, so that an edge is never missed between two of them.
    for (int top = 0; top + window <= height; top += window / 2)
        for (int left = 0; left + window <= width; left += window / 2) {
            total += windowSimilarity(*a, *b, left, top, window);
            ++windows;
        }
    // A window whose pixels vary in opposite directions can score below zero, hence the clamp.
    return std::clamp(total / windows, 0.0, 1.0);
}

std::optional<std::string> jpeg(std::string_view image, int width) {
    Vips::start();
    Vips::Image scaled(scaledFrom(image, width));
    if (!scaled.image) return std::nullopt;
    VipsImage* flat = nullptr;
    if (vips_flatten(scaled.image, &flat, nullptr) != 0) {
        // An image without alpha needs no flattening.
        vips_error_clear();
        flat = scaled.image;
        // `scaled` and `flattened` then hold the same image, so the second holder needs a
        // reference of its own to release.
        g_object_ref(flat);
    }
    Vips::Image flattened(flat);
    Vips::Buffer out;
    if (vips_jpegsave_buffer(flattened.image, &out.data, &out.size, "Q", 80, "strip", TRUE, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return std::string(out.bytes());
}

}  // namespace mossferry::ScreenLikeness
