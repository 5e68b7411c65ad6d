/*
 * Builds small PNGs in memory with libspng and checks the RGB pixels that Bitmap::fromPNG makes of
 * them, or that it returns nothing. Tests describe an image as a TestPNG, encodePNG turns it into
 * file bytes, and some tests then damage those bytes or rewrite the header. Expected pixels are
 * three bytes each with no row padding, already blended onto white.
 */
#include "core/capture/Bitmap.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace mossferry {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// What goes into one test PNG: the header fields, the raw big-endian samples row by row, and
/// the optional palette and transparency chunks.
struct TestPNG {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colorType = SPNG_COLOR_TYPE_TRUECOLOR;
    std::uint8_t bitDepth = 8;
    bool interlaced = false;
    Bytes samples;
    // Left empty, no palette chunk is written; indexed images need one.
    std::vector<spng_plte_entry> palette;
    std::optional<spng_trns> transparency;
};

// Interlacing starts off; a test that wants it sets the field afterwards. The samples must already
// be packed for the given depth, for instance eight 1-bit pixels in one byte.
TestPNG testPNG(std::uint32_t width, std::uint32_t height, std::uint8_t colorType, std::uint8_t bitDepth, Bytes samples,
                std::vector<spng_plte_entry> palette = {}, std::optional<spng_trns> transparency = {}) {
    return {width, height, colorType, bitDepth, false, std::move(samples), std::move(palette), transparency};
}

// Failures inside are reported with EXPECT, so the function carries on and returns an empty string
// when no buffer comes out.
std::string encodePNG(const TestPNG& content) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    // Has to be set before encoding: it makes the encoder collect the file in memory, where
    // spng_get_png_buffer fetches it below.
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{content.width, content.height, content.bitDepth, content.colorType, 0, 0,
                     static_cast<std::uint8_t>(content.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
    EXPECT_EQ(spng_set_ihdr(ctx.get(), &header), 0);
    if (!content.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(content.palette.size());
        std::copy(content.palette.begin(), content.palette.end(), plte.entries);
        EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
    }
    if (content.transparency) {
        // Copied because the setter takes a pointer to non-const data while content is const.
        spng_trns trns = *content.transparency;
        EXPECT_EQ(spng_set_trns(ctx.get(), &trns), 0);
    }
    Bytes samples = content.samples;
    // SPNG_FMT_RAW takes the samples as they stand in a PNG, 16-bit ones big-endian, and
    // finalizing writes the end chunk. Rows are given top to bottom even for an interlaced image;
    // the encoder splits them into passes.
    const int status = spng_encode_image(ctx.get(), samples.data(), samples.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    EXPECT_EQ(status, 0) << spng_strerror(status);
    std::size_t size = 0;
    int error = 0;
    // libspng hands ownership of this buffer to the caller, so it is released with free,
    // separately from the context.
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &error), std::free);
    EXPECT_TRUE(buffer) << spng_strerror(error);
    return buffer ? std::string(static_cast<const char*>(buffer.get()), size) : std::string();
}

// The CRC-32 that PNG chunks use, one bit at a time. The term 0u - (crc & 1u) is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four existing bytes, highest first: 40 becomes 00 00 00 28 in hex. The string must
// already reach at + 4.
void putBigEndian(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

/// The same PNG with its header claiming another size (CRC fixed, so only the size is wrong).
std::string withClaimedSize(std::string png, std::uint32_t width, std::uint32_t height) {
    // A PNG opens with an 8-byte signature and the 4-byte chunk length, so the type is at 12 and
    // the data at 16. The data is 13 bytes long, which puts the CRC at 29.
    constexpr std::size_t ihdrType = 12, ihdrData = 16, ihdrCRC = 29;
    putBigEndian(png, ihdrData, width);
    putBigEndian(png, ihdrData + 4, height);
    // Comes after both sizes are in place, since the CRC covers them: 4 type bytes plus 13 data
    // bytes make 17.
    putBigEndian(png, ihdrCRC, crc32(std::string_view(png).substr(ihdrType, 17)));
    return png;
}

struct DecodeCase {
    std::string name;
    TestPNG png;
    Bytes expectedRGB;
};

TEST(BitmapFromPNG, DecodesEveryColourTypeAndDepthToRGBOnWhite) {
    // Low depths are stretched to the full range: 4-bit 0x5F holds 5 and 15, which times 17 give
    // 85 and 255. Alpha 128 over white turns a 0 channel into 255 * 127 / 255 = 127. In the 2-bit
    // palette case the byte 00 01 10 00 picks entries 0, 1 and 2, and its last two bits are
    // padding.
    const std::vector<DecodeCase> cases = {
        {"RGB 8-bit", testPNG(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {10, 20, 30, 200, 100, 0}),
         {10, 20, 30, 200, 100, 0}},
        {"RGB 16-bit keeps the high byte", testPNG(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 16, {0x12, 0x00, 0xAB, 0xFF, 0xFF, 0xFF}),
         {0x12, 0xAB, 0xFF}},
        // Opaque, transparent and half transparent red: the page background behind them is white.
        {"RGBA 8-bit", testPNG(3, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 128}),
         {255, 0, 0, 255, 255, 255, 255, 127, 127}},
        {"RGBA 16-bit", testPNG(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, {0, 0, 0, 0, 0, 0, 0x80, 0x00}),
         {127, 127, 127}},
        {"grey 1-bit", testPNG(8, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1, {0b10100000}),
         {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"grey 4-bit", testPNG(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 4, {0x5F}), {85, 85, 85, 255, 255, 255}},
        {"grey 16-bit", testPNG(1, 1, SPNG_COLOR_TYPE_GRAYSCALE, 16, {0x40, 0x00}), {64, 64, 64}},
        {"grey and alpha", testPNG(2, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, {0, 255, 0, 0}), {0, 0, 0, 255, 255, 255}},
        {"palette 2-bit", testPNG(3, 1, SPNG_COLOR_TYPE_INDEXED, 2, {0b00011000}, {{1, 2, 3, 255}, {40, 50, 60, 255}, {7, 8, 9, 255}}),
         {1, 2, 3, 40, 50, 60, 7, 8, 9}},
        {"palette with transparent entry",
         testPNG(2, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1}, {{0, 0, 255, 255}, {0, 0, 0, 255}}, spng_trns{0, 0, 0, 0, 2, {255, 0}}),
         {0, 0, 255, 255, 255, 255}},
        {"RGB colour key", testPNG(2, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {9, 9, 9, 0, 0, 0}, {}, spng_trns{0, 9, 9, 9, 0, {}}),
         {255, 255, 255, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Bitmap::fromPNG(encodePNG(c.png));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, static_cast<int>(c.png.width));
        EXPECT_EQ(image->height, static_cast<int>(c.png.height));
        EXPECT_EQ(image->pixels, c.expectedRGB);
    }
}

/// A w x h RGBA image whose every pixel differs, with alpha varying too.
Bytes distinctRGBA(std::uint32_t width, std::uint32_t height) {
    // At 11 x 9 no channel wraps: red reaches 200, green 160, blue 80, and alpha falls to 255 -
    // 180 = 75. Alpha would wrap once x + y passes 25.
    Bytes samples;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            samples.insert(samples.end(), {static_cast<std::uint8_t>(x * 20), static_cast<std::uint8_t>(y * 20),
                                           static_cast<std::uint8_t>(x * y), static_cast<std::uint8_t>(255 - (x + y) * 10)});
    return samples;
}

Bytes withoutAlpha(const Bytes& rgba) {
    Bytes rgb;
    // Copies three bytes and steps over the fourth, so the length must be a multiple of 4.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
}

TEST(BitmapFromPNG, RowOrderAndInterlacingGiveTheSameImage) {
    for (std::uint8_t colorType : {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, SPNG_COLOR_TYPE_TRUECOLOR}) {
        SCOPED_TRACE(int{colorType});
        const Bytes samples = colorType == SPNG_COLOR_TYPE_TRUECOLOR ? withoutAlpha(distinctRGBA(11, 9)) : distinctRGBA(11, 9);
        const auto plain = Bitmap::fromPNG(encodePNG(testPNG(11, 9, colorType, 8, samples)));
        TestPNG interlacedPNG = testPNG(11, 9, colorType, 8, samples);
        interlacedPNG.interlaced = true;
        const auto interlaced = Bitmap::fromPNG(encodePNG(interlacedPNG));
        ASSERT_TRUE(plain && interlaced);
        EXPECT_EQ(*plain, *interlaced);
        // Bottom-right pixel, composited by hand: proves rows land at their own index.
        const std::size_t last = (9 * 11 - 1) * 3;
        // The last pixel is x = 10, y = 8, so green is 160, blue 80 and alpha 75. Adding 127
        // before dividing by 255 rounds to nearest: green gives 58027 / 255 = 227, blue 52027 /
        // 255 = 204. With truecolour, alpha 255 leaves both unchanged.
        const unsigned alpha = colorType == SPNG_COLOR_TYPE_TRUECOLOR ? 255 : 255 - 18 * 10;
        EXPECT_EQ(plain->pixels[last + 1], (160 * alpha + 255 * (255 - alpha) + 127) / 255);
        EXPECT_EQ(plain->pixels[last + 2], (80 * alpha + 255 * (255 - alpha) + 127) / 255);
    }
}

TEST(BitmapFromPNG, RefusesBytesThatAreNotACompletePNG) {
    const std::string png = encodePNG(testPNG(4, 4, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, distinctRGBA(4, 4)));
    // Shows that the untouched file decodes, so the refusals below come from the damage.
    ASSERT_TRUE(Bitmap::fromPNG(png).has_value());
    std::string badCRC = png;
    // Skips the four type letters and flips bits in the third data byte. The stored CRC stays as
    // it was and no longer matches.
    badCRC[png.find("IDAT") + 6] ^= 0x55;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not a PNG", "GIF89a\x01\x00\x01\x00"},
        {"signature only", png.substr(0, 8)},
        {"cut in the image data", png.substr(0, png.find("IDAT") + 10)},
        {"damaged image data", badCRC},
        {"header claims more rows than the data holds", withClaimedSize(png, 4, 40)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Bitmap::fromPNG(bytes).has_value());
    }
}

// The peak never goes down, so even a large buffer that was filled and freed again still shows in
// a later reading. Linux gives the value in kilobytes.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(BitmapFromPNG, RefusesAbsurdSizesBeforeAllocating) {
    const std::string png = encodePNG(testPNG(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3}));
    // Read after the encoding, so that the encoder's own memory doesn't count towards the growth.
    const long before = peakResidentKilobytes();
    // 20000 x 20000 would need 1.2 GB of pixels; the others exceed what any screenshot has.
    for (auto [width, height] : {std::pair{20000u, 20000u}, {1u, 0x7FFFFFFFu}, {4000000u, 1u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        EXPECT_FALSE(Bitmap::fromPNG(withClaimedSize(png, width, height)).has_value());
    }
    // The limit is 100 MB in kilobytes, far below the 1.2 GB that filling the first size would
    // take.
    EXPECT_LT(peakResidentKilobytes() - before, 100 * 1024);
}

}  // namespace
}  // namespace mossferry
