/*
 * Checks the path from a page screenshot to JPEG tiles: layout picks the scaled size and tile
 * count, scaledRows averages the pixels, jpeg encodes them and tiles does all of it at once. The
 * paint and solid helpers build RGB bitmaps as input, while jpegSize and decodeJPEG read the tiles
 * back through TurboJPEG. Sizes and scaledRows output are compared exactly. Colours that went
 * through JPEG are compared within a margin, because the encoding is lossy.
 */
#include "core/capture/ScreenshotTiler.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <functional>
#include <ostream>
#include <memory>

namespace mossferry {

// Failures show sizes and the first bytes instead of the object's raw memory.
static void PrintTo(const Bitmap& image, std::ostream* out) {
    *out << image.width << "x" << image.height << " {";
    // Stops at 24 bytes, which is eight RGB pixels. The int conversion matters: a std::uint8_t
    // would otherwise print as a character.
    for (std::size_t i = 0; i < std::min<std::size_t>(image.pixels.size(), 24); ++i) *out << (i ? ", " : "") << int{image.pixels[i]};
    *out << (image.pixels.size() > 24 ? ", ...}" : "}");
}

namespace {

using ScreenshotTiler::Layout;

// The crawl's values.
constexpr int targetWidth = 1000, tileHeight = 1400, maxTiles = 5;
constexpr double quality = 0.7;

struct RGB {
    std::uint8_t r, g, b;
};

// Builds the image row by row from the top, three bytes per pixel with no padding between rows,
// which is the order pixel() indexes.
Bitmap paint(int width, int height, const std::function<RGB(int x, int y)>& colour) {
    Bitmap image{width, height, {}};
    // The cast comes first so that the whole product is computed in std::size_t and cannot
    // overflow int.
    image.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const RGB c = colour(x, y);
            image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
        }
    return image;
}

// Fills the buffer directly rather than calling a function per pixel as paint does; the layout
// cases need up to 2560 x 8000 pixels, about 61 million bytes.
Bitmap solid(int width, int height, RGB colour = {255, 255, 255}) {
    Bitmap image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = colour.r, image.pixels[i + 1] = colour.g, image.pixels[i + 2] = colour.b;
    }
    return image;
}

// Lets std::unique_ptr<void> own a TurboJPEG handle, so it is released on each way out of a
// helper.
struct Decoder {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Reads only the JPEG header. EXPECT is used because ASSERT needs a function that returns void, so
// after a failure the helper carries on and returns what it has.
std::pair<int, int> jpegSize(const std::string& jpeg) {
    std::unique_ptr<void, Decoder> decoder(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    EXPECT_EQ(tjDecompressHeader3(decoder.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                                  jpeg.size(), &width, &height, &subsampling, &colourspace), 0);
    return {width, height};
}

Bitmap decodeJPEG(const std::string& jpeg) {
    const auto [width, height] = jpegSize(jpeg);
    std::unique_ptr<void, Decoder> decoder(tjInitDecompress());
    Bitmap image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // The pitch of 0 tells TurboJPEG that rows are packed at width * 3 bytes, matching the
    // buffer's size and the arithmetic in pixel().
    EXPECT_EQ(tjDecompress2(decoder.get(), reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                            image.pixels.data(), width, 0, height, TJPF_RGB, 0), 0);
    return image;
}

// Points at the red byte, with green and blue after it. In a 200-wide image, (100, 75) is at (75 *
// 200 + 100) * 3 = 45300. Coordinates are not checked, and the pointer is valid only while the
// image lives.
const std::uint8_t* pixel(const Bitmap& image, int x, int y) {
    return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
}

std::vector<std::pair<int, int>> tileSizes(const std::vector<std::string>& tiles) {
    std::vector<std::pair<int, int>> sizes;
    for (const auto& tile : tiles) sizes.push_back(jpegSize(tile));
    return sizes;
}

// The expected layout lists width, height and tile count. Its height is that of the whole scaled
// page, so it can exceed what the tiles cover.
struct LayoutCase {
    int width, height;
    Layout expected;
};

TEST(ScreenshotTilerLayout, ScalesToTheWorkingWidthAndShrinksLongPagesDownToTheFloor) {
    const std::vector<LayoutCase> cases = {
        {2560, 1800, {1000, 703, 1}},
        {2560, 8000, {1000, 3125, 3}},
        {2560, 24000, {746, 7000, 5}},    // shrunk by 0.7466… to fit five tiles exactly
        {2560, 40000, {700, 10937, 5}},   // held at the 0.7 floor; the bottom is cut off
        {800, 600, {800, 600, 1}},        // never enlarged
        {1000, 1400, {1000, 1400, 1}},
        {1000, 1401, {1000, 1401, 2}},
        {2000, 2800, {1000, 1400, 1}},
        {2000, 2802, {1000, 1401, 2}},
        {1000, 7000, {1000, 7000, 5}},
        {1000, 7001, {999, 7000, 5}},     // 7000/7001 of the width, truncated
        {1, 1, {1, 1, 1}},
        {5000, 1, {1000, 1, 1}},          // a sliver keeps one row
        {1, 100000, {1, 70000, 5}},       // 0.7 of a column truncates to none; one is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(ScreenshotTiler::layout(c.width, c.height, targetWidth, tileHeight, maxTiles), c.expected);
    }
}

// An empty image gives a default Layout. With no budget only the tile count is checked, so the
// other fields are left open here.
TEST(ScreenshotTilerLayout, GivesNothingForEmptyImagesOrBudgets) {
    EXPECT_EQ(ScreenshotTiler::layout(0, 100, targetWidth, tileHeight, maxTiles), Layout{});
    EXPECT_EQ(ScreenshotTiler::layout(100, 0, targetWidth, tileHeight, maxTiles), Layout{});
    EXPECT_EQ(ScreenshotTiler::layout(100, 100, targetWidth, tileHeight, 0).tileCount, 0);
    EXPECT_EQ(ScreenshotTiler::layout(100, 100, targetWidth, 0, maxTiles).tileCount, 0);
}

struct TilesCase {
    int width, height;
    std::vector<std::pair<int, int>> tiles;
};

// Full tiles come first and the last one takes the remaining rows: 3125 - 2 * 1400 = 325. The
// sizes are read from the encoded tiles, so this covers scaling, cutting and encoding together.
TEST(ScreenshotTilerTiles, CutsTheScaledPageIntoTilesOfTheLayout) {
    const std::vector<TilesCase> cases = {
        {2560, 1800, {{1000, 703}}},
        {2560, 8000, {{1000, 1400}, {1000, 1400}, {1000, 325}}},
        {800, 600, {{800, 600}}},
        {1000, 1400, {{1000, 1400}}},
        {1000, 1401, {{1000, 1400}, {1000, 1}}},
        // Too long even at the 0.7 floor: five full tiles of the top 7000 of 8400 scaled rows.
        {1000, 12000, {{700, 1400}, {700, 1400}, {700, 1400}, {700, 1400}, {700, 1400}}},
        {1, 1, {{1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(tileSizes(ScreenshotTiler::tiles(solid(c.width, c.height), targetWidth, tileHeight, maxTiles, quality)),
                  c.tiles);
    }
}

TEST(ScreenshotTilerTiles, GivesNoTilesForAMalformedImageOrNoBudget) {
    EXPECT_TRUE(ScreenshotTiler::tiles(Bitmap{}, targetWidth, tileHeight, maxTiles, quality).empty());
    // A 2 x 2 image needs 12 bytes and this one has 3, so its size and its buffer disagree.
    EXPECT_TRUE(ScreenshotTiler::tiles(Bitmap{2, 2, {1, 2, 3}}, targetWidth, tileHeight, maxTiles, quality).empty());
    EXPECT_TRUE(ScreenshotTiler::tiles(solid(10, 10), targetWidth, tileHeight, 0, quality).empty());
}

TEST(ScreenshotTilerTiles, ABandOfColourLandsInTheRowsItScalesTo) {
    // 400 x 600 at half scale: 200 x 300, cut into tiles of 100 rows. Source rows 300-399 are
    // red, so scaled rows 150-199 are: the lower half of the middle tile.
    const Bitmap page = paint(400, 600, [](int, int y) { return y >= 300 && y < 400 ? RGB{220, 0, 0} : RGB{255, 255, 255}; });
    const auto tiles = ScreenshotTiler::tiles(page, 200, 100, 5, quality);
    ASSERT_EQ(tiles.size(), 3u);
    const Bitmap middle = decodeJPEG(tiles[1]);
    for (int x : {10, 100, 190}) {
        SCOPED_TRACE(x);
        // Row 75 of the middle tile is scaled row 175, source row 350, inside the band; row 25
        // comes from source row 250, above it. Both lie 25 rows from the band's edge, where JPEG
        // blurring does not reach, and 12 allows for the remaining loss.
        EXPECT_NEAR(pixel(middle, x, 75)[0], 220, 12);
        EXPECT_NEAR(pixel(middle, x, 75)[1], 0, 12);
        // Green tells the colours apart: it is 255 in white and 0 in the band, while red differs
        // only by 35.
        EXPECT_NEAR(pixel(middle, x, 25)[1], 255, 12);
        EXPECT_NEAR(pixel(decodeJPEG(tiles[0]), x, 50)[1], 255, 12);
        EXPECT_NEAR(pixel(decodeJPEG(tiles[2]), x, 50)[1], 255, 12);
    }
}

TEST(ScreenshotTilerTiles, ACheckerboardAveragesToGrey) {
    // Nearest-neighbour sampling would keep black and white pixels; area averaging cannot.
    const Bitmap board = paint(300, 300, [](int x, int y) { return (x + y) % 2 ? RGB{255, 255, 255} : RGB{0, 0, 0}; });
    // At 150 each output pixel averages a 2 x 2 block to about 127. At 200 it covers 1.5 x 1.5
    // source pixels, so one colour holds 1.25 of 2.25 and the values are near 113 and 142. At 37
    // the blocks are about 8 pixels wide and not whole either.
    for (int width : {150, 200, 37}) {
        SCOPED_TRACE(width);
        const auto tiles = ScreenshotTiler::tiles(board, width, 1400, 5, 0.9);
        ASSERT_EQ(tiles.size(), 1u);
        const Bitmap tile = decodeJPEG(tiles[0]);
        for (std::uint8_t value : tile.pixels) {
            // The bounds are one and two thirds of 255, which leaves room for JPEG error. ASSERT
            // ends the test at the first bad byte instead of reporting thousands.
            ASSERT_GT(value, 85);
            ASSERT_LT(value, 170);
        }
    }
}

TEST(ScreenshotTilerScaledRows, AveragesTheSourceAreaWithPartlyCoveredPixelsInProportion) {
    // Three columns into two: each output pixel covers one and a half source pixels.
    const Bitmap row{3, 1, {0, 0, 0, 90, 90, 90, 180, 180, 180}};
    // The arguments after the image are the scaled width and height, the first row and the number
    // of rows. The left pixel is (0 + 90 / 2) / 1.5 = 30 and the right one (90 / 2 + 180) / 1.5 =
    // 150.
    EXPECT_EQ(ScreenshotTiler::scaledRows(row, 2, 1, 0, 1), (Bitmap{2, 1, {30, 30, 30, 150, 150, 150}}));
    // The same along the other axis, channels kept apart.
    const Bitmap column{1, 3, {0, 30, 60, 90, 120, 150, 180, 210, 240}};
    EXPECT_EQ(ScreenshotTiler::scaledRows(column, 1, 2, 0, 2), (Bitmap{1, 2, {30, 60, 90, 150, 180, 210}}));
    // Unscaled, the image comes back unchanged.
    const Bitmap noise = paint(7, 5, [](int x, int y) { return RGB{std::uint8_t(x * 37 + y), std::uint8_t(y * 51), std::uint8_t(x ^ y)}; });
    EXPECT_EQ(ScreenshotTiler::scaledRows(noise, 7, 5, 0, 5), noise);
}

// Neither side scales by a whole number, so tile edges fall inside source rows: scaled row 50
// begins at 50 * 301 / 133, about 113.2, and source row 113 feeds both tiles. Weights have to be
// measured from the top of the page, not of the tile, or the seams would differ.
TEST(ScreenshotTilerScaledRows, TilesJoinIntoTheWholeScaledPage) {
    const Bitmap page = paint(97, 301, [](int x, int y) {
        return RGB{std::uint8_t(x * 13 + y * 7), std::uint8_t((x * y) % 251), std::uint8_t(y % 2 ? 255 : x)};
    });
    const Bitmap whole = ScreenshotTiler::scaledRows(page, 41, 133, 0, 133);
    // Without this check, two empty results would compare equal below.
    ASSERT_EQ(whole.pixels.size(), 41u * 133 * 3);
    std::vector<std::uint8_t> joined;
    for (int top = 0; top < 133; top += 50) {
        const Bitmap tile = ScreenshotTiler::scaledRows(page, 41, 133, top, std::min(50, 133 - top));
        joined.insert(joined.end(), tile.pixels.begin(), tile.pixels.end());
    }
    EXPECT_EQ(joined, whole.pixels);
    // Rows 100 to 133 reach one past the last row, 132. Such a request gives no pixels at all
    // rather than a shorter tile.
    EXPECT_TRUE(ScreenshotTiler::scaledRows(page, 41, 133, 100, 34).pixels.empty());  // past the bottom
}

TEST(ScreenshotTilerJPEG, EncodesAtTheGivenQualityAndRefusesMalformedImages) {
    // Busy content makes the size depend clearly on quality; a flat image compresses to almost
    // nothing at either setting.
    const Bitmap noise = paint(64, 64, [](int x, int y) { return RGB{std::uint8_t(x * y * 31), std::uint8_t(x * 97 + y), std::uint8_t(y * 53)}; });
    const auto low = ScreenshotTiler::jpeg(noise, 0.3);
    const auto high = ScreenshotTiler::jpeg(noise, 0.95);
    ASSERT_TRUE(low && high);
    // A JPEG stream starts with the marker FF D8, and FF opens the marker after it.
    EXPECT_EQ(low->substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(jpegSize(*low), std::make_pair(64, 64));
    EXPECT_LT(low->size(), high->size());
    EXPECT_FALSE(ScreenshotTiler::jpeg(Bitmap{}, 0.7));
    // One byte short of the 4 * 4 * 3 = 48 that the size calls for.
    EXPECT_FALSE(ScreenshotTiler::jpeg(Bitmap{4, 4, std::vector<std::uint8_t>(47)}, 0.7));
}

}  // namespace
}  // namespace mossferry
