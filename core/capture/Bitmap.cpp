#include "core/capture/Bitmap.h"

#include <spng.h>

#include <cstddef>
#include <memory>
#include <new>

namespace mossferry {
namespace {

// A full-page screenshot of a very long page at device scale 2 stays well below this;
// anything larger is refused before a single byte of the image is allocated.
constexpr std::uint64_t maxPixels = std::uint64_t{1} << 28;
constexpr std::uint32_t maxSide = std::uint32_t{1} << 20;
// Text, ICC and EXIF chunks are kept in memory by the decoder; bound what they may take.
constexpr std::size_t maxAncillaryBytes = std::size_t{64} << 20;

struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

SpngContext openDecoder(std::string_view bytes) {
    SpngContext context(spng_ctx_new(0));
    if (!context) return nullptr;
    spng_set_image_limits(context.get(), maxSide, maxSide);
    spng_set_chunk_limits(context.get(), maxAncillaryBytes, maxAncillaryBytes);
    // libspng only reads from the buffer; its signature lacks the const.
    if (spng_set_png_buffer(context.get(), const_cast<char*>(bytes.data()), bytes.size()) != 0)
        return nullptr;
    return context;
}

bool hasTransparency(spng_ctx* context, const spng_ihdr& header) {
    if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
        header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA)
        return true;
    spng_trns trns{};
    return spng_get_trns(context, &trns) == 0;
}

/// Blends RGBA pixels over white into RGB, the way a page without a background shows.
void compositeOnWhite(const std::uint8_t* rgba, std::uint8_t* rgb, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, rgba += 4, rgb += 3) {
        const unsigned alpha = rgba[3];
        const unsigned white = 255 * (255 - alpha);
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<std::uint8_t>((rgba[c] * alpha + white + 127) / 255);
    }
}

bool decodeOpaque(spng_ctx* context, Bitmap& image) {
    return spng_decode_image(context, image.pixels.data(), image.pixels.size(), SPNG_FMT_RGB8, 0) == 0;
}

/// Interlaced rows arrive pass by pass, so the whole RGBA image is needed before blending.
bool decodeInterlacedWithAlpha(spng_ctx* context, Bitmap& image) {
    std::vector<std::uint8_t> rgba(image.pixels.size() / 3 * 4);
    if (spng_decode_image(context, rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        return false;
    compositeOnWhite(rgba.data(), image.pixels.data(), rgba.size() / 4);
    return true;
}

/// Row by row through one RGBA row, so a tall screenshot never exists twice in memory.
bool decodeRowsWithAlpha(spng_ctx* context, Bitmap& image) {
    const auto width = static_cast<std::size_t>(image.width);
    std::vector<std::uint8_t> row(width * 4);
    if (spng_decode_image(context, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
        return false;
    int status = 0;
    do {
        spng_row_info info{};
        if (spng_get_row_info(context, &info) != 0) return false;
        status = spng_decode_row(context, row.data(), row.size());
        if (status != 0 && status != SPNG_EOI) return false;
        if (info.row_num >= static_cast<std::uint32_t>(image.height)) return false;
        compositeOnWhite(row.data(), image.pixels.data() + info.row_num * width * 3, width);
    } while (status == 0);
    return true;
}

std::optional<Bitmap> decode(spng_ctx* context) {
    spng_ihdr header{};
    if (spng_get_ihdr(context, &header) != 0) return std::nullopt;
    if (std::uint64_t{header.width} * header.height > maxPixels) return std::nullopt;
    Bitmap image;
    image.width = static_cast<int>(header.width);
    image.height = static_cast<int>(header.height);
    image.pixels.resize(std::size_t{header.width} * header.height * 3);
    bool decoded = false;
    if (!hasTransparency(context, header))
        decoded = decodeOpaque(context, image);
    else if (header.interlace_method != SPNG_INTERLACE_NONE)
        decoded = decodeInterlacedWithAlpha(context, image);
    else
        decoded = decodeRowsWithAlpha(context, image);
    if (!decoded) return std::nullopt;
    return image;
}

}  // namespace

std::optional<Bitmap> Bitmap::fromPNG(std::string_view bytes) {
    SpngContext context = openDecoder(bytes);
    if (!context) return std::nullopt;
    try {
        return decode(context.get());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace mossferry
