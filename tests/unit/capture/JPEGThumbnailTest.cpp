/*
 * Tests shrinking a JPEG to a given width, using images encoded in memory and measured through
 * their headers.
 */
#include "core/capture/JPEGThumbnail.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "core/capture/ScreenshotTiler.h"

namespace mossferry {
namespace {

std::pair<int, int> size(const std::string& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &width, &height,
                        &subsampling, &colourspace);
    tjDestroy(handle);
    return {width, height};
}

std::string tile(int width, int height) {
    Bitmap image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // The product wraps at 256, which gives a pattern; a flat colour would compress to very little
    // and make the size comparison meaningless.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return *ScreenshotTiler::jpeg(image, 0.8);
}

TEST(JPEGThumbnailTest, ScalesDownKeepingTheProportions) {
    const std::string original = tile(1000, 1400);
    const auto small = JPEGThumbnail::make(original, 400, 0.7);
    ASSERT_TRUE(small);
    // The width goes from 1000 to 400, so the height of 1400 becomes 1400 * 400 / 1000 = 560.
    EXPECT_EQ(size(*small), std::pair(400, 560));
    EXPECT_LT(small->size(), original.size() / 3);
    // Never enlarged.
    EXPECT_EQ(size(*JPEGThumbnail::make(tile(300, 90), 400, 0.7)), std::pair(300, 90));
    // Data that cannot be decoded and a width of zero give an empty result.
    EXPECT_FALSE(JPEGThumbnail::make("not a JPEG", 400, 0.7));
    EXPECT_FALSE(JPEGThumbnail::make(original, 0, 0.7));
}

}  // namespace
}  // namespace mossferry
