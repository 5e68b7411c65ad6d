#include "core/capture/ScreenLikeness.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/capture/Vips.h"

namespace mossferry {
namespace {

/// A PNG whose grey level at (x, y) is `shade(x, y)`.
std::string png(int width, int height, const std::function<unsigned char(int, int)>& shade) {
    Vips::start();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = shade(x, y);
    Vips::Image image(vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 1, VIPS_FORMAT_UCHAR));
    Vips::Buffer out;
    EXPECT_EQ(vips_pngsave_buffer(image.image, &out.data, &out.size, nullptr), 0);
    return std::string(out.bytes());
}

unsigned char stripes(int x, int) { return (x / 20) % 2 ? 230 : 20; }
unsigned char bands(int, int y) { return (y / 20) % 2 ? 230 : 20; }

TEST(ScreenLikenessTest, ScoresHowAlikeTwoScreensLook) {
    const std::string striped = png(800, 600, stripes);
    // The same picture at another scale (a phone's screen beside a desktop's rendering) is alike.
    EXPECT_GT(*ScreenLikeness::compare(striped, png(1600, 1200, [](int x, int y) { return stripes(x / 2, y); })), 0.9);
    EXPECT_DOUBLE_EQ(*ScreenLikeness::compare(striped, striped), 1.0);
    // Stripes turned the other way are the same colours in another layout: far less alike.
    EXPECT_LT(*ScreenLikeness::compare(striped, png(800, 600, bands)), 0.5);
    // A page that is taller than the other is compared over the height both have.
    EXPECT_GT(*ScreenLikeness::compare(striped, png(800, 1200, stripes)), 0.9);
}

TEST(ScreenLikenessTest, UnreadableScreenHasNoScoreAndNoCopy) {
    EXPECT_FALSE(ScreenLikeness::compare("not a picture", png(80, 60, stripes)));
    EXPECT_FALSE(ScreenLikeness::jpeg("not a picture", 400));
}

TEST(ScreenLikenessTest, CopyIsAJPEGNoWiderThanAsked) {
    const auto copy = ScreenLikeness::jpeg(png(1082, 2402, stripes), 400);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->substr(0, 3), "\xFF\xD8\xFF");
    Vips::Image decoded(vips_image_new_from_buffer(copy->data(), copy->size(), "", nullptr));
    ASSERT_TRUE(decoded.image);
    EXPECT_EQ(vips_image_get_width(decoded.image), 400);
}

}  // namespace
}  // namespace mossferry
