/*
 * Makes repeatable photograph-like JPEGs from seeded noise, scales JPEGs down and measures encoded
 * pictures, all with libvips. Each entry point starts the library first. The two that make
 * pictures chain operations, each checked and its result owned by an `Images` object, so a failure
 * at any step throws and still releases the earlier ones. libvips works lazily: most pixels are
 * computed only when the JPEG is saved.
 */
#include "fakes/Photograph.h"

#include <vips/vips.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace mossferry {

namespace {

void startVips() {
    // If the start throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("mossferry-tests") != 0) throw std::runtime_error("libvips could not start");
        // Turns off the operation cache, which would otherwise keep finished images alive between
        // calls.
        vips_cache_set_max(0);
        // libvips reports oddities of files it still reads (an ignored colour profile) as
        // GLib warnings on standard error; this library never prints.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

/// Owns every image made on the way; they are released together.
struct Images {
    std::vector<VipsImage*> held;
    // Order doesn't matter here: an image holds its own references to the images it is made from.
    ~Images() {
        for (auto* image : held) g_object_unref(image);
    }
    // By reference: the image is read only after the call that makes it has run.
    VipsImage* keep(int failed, VipsImage*& image) {
        if (failed || !image) throw std::runtime_error(std::string("libvips: ") + vips_error_buffer());
        held.push_back(image);
        return image;
    }
};

/// One colour band: a soft field of colour (coarse noise scaled up smoothly) plus the grain.
VipsImage* band(Images& images, int width, int height, double mean, int seed, VipsImage* grain) {
    VipsImage* coarse = nullptr;
    // At 2400×1600 the noise is 150×100 and grows back to full size sixteenfold. The minimum of 2
    // covers tiny pictures: a width of 10 gives 2, then 32, and is cropped to 10.
    images.keep(vips_gaussnoise(&coarse, std::max(2, width / 16), std::max(2, height / 16), "sigma", 60.0, "mean", mean,
                                "seed", seed, nullptr), coarse);
    VipsImage* smooth = nullptr;
    images.keep(vips_resize(coarse, &smooth, 16.0, "kernel", VIPS_KERNEL_CUBIC, nullptr), smooth);
    VipsImage* cropped = nullptr;
    images.keep(vips_crop(smooth, &cropped, 0, 0, std::min(width, smooth->Xsize), std::min(height, smooth->Ysize), nullptr),
                cropped);
    VipsImage* embedded = nullptr;
    // Division rounds down, so the field can fall short: a width of 100 gives 6, then 96, and the
    // last 4 columns repeat the edge.
    images.keep(vips_embed(cropped, &embedded, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr), embedded);
    VipsImage* sum = nullptr;
    return images.keep(vips_add(embedded, grain, &sum, nullptr), sum);
}

}  // namespace

std::string photograph(int width, int height, std::string_view seed, int quality) {
    startVips();
    Images images;
    // Equal seeds give equal pictures within a run. The remainder stays below 100,000, so it fits
    // an `int` with room for the offsets added below.
    const int base = static_cast<int>(std::hash<std::string_view>{}(seed) % 100000);
    VipsImage* noise = nullptr;
    images.keep(vips_gaussnoise(&noise, width, height, "sigma", 14.0, "mean", 0.0, "seed", base, nullptr), noise);
    VipsImage* grain = nullptr;
    // All three bands share this grain, so it varies brightness and not colour.
    images.keep(vips_gaussblur(noise, &grain, 0.7, nullptr), grain);
    VipsImage* xy = nullptr;
    images.keep(vips_xyz(&xy, width, height, nullptr), xy);
    VipsImage* x = nullptr;
    images.keep(vips_extract_band(xy, &x, 0, nullptr), x);
    VipsImage* gradient = nullptr;
    // Rises from 0 at the left edge to almost 60 at the right, 0.05 per pixel at width 1200, and
    // is added to red alone.
    images.keep(vips_linear1(x, &gradient, 60.0 / width, 0.0, nullptr), gradient);
    VipsImage* red = band(images, width, height, 128, base + 1, grain);
    VipsImage* warm = nullptr;
    images.keep(vips_add(red, gradient, &warm, nullptr), warm);
    VipsImage* bands[] = {warm, band(images, width, height, 120, base + 2, grain),
                          band(images, width, height, 104, base + 3, grain)};
    VipsImage* joined = nullptr;
    images.keep(vips_bandjoin(bands, &joined, 3, nullptr), joined);
    VipsImage* rgb = nullptr;
    // The sums are floating point and may leave 0 to 255; the cast clips them to 8 bits.
    images.keep(vips_cast(joined, &rgb, VIPS_FORMAT_UCHAR, nullptr), rgb);
    VipsImage* srgb = nullptr;
    // Changes only the colour space label, not the pixels.
    images.keep(vips_copy(rgb, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), srgb);
    void* data = nullptr;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(srgb, &data, &size, "Q", quality, nullptr) != 0)
        throw std::runtime_error(std::string("libvips: ") + vips_error_buffer());
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

std::string resizedJPEG(std::string_view jpeg, int width, int quality) {
    startVips();
    Images images;
    VipsImage* scaled = nullptr;
    // With the height unbounded, the width alone decides and the proportions stay: 2400×1600 at
    // 300 becomes 300×200. `VIPS_SIZE_DOWN` never enlarges, so 3000 leaves it at 2400×1600.
    images.keep(vips_thumbnail_buffer(const_cast<char*>(jpeg.data()), jpeg.size(), &scaled, width, "height",
                                      VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, nullptr),
                scaled);
    void* data = nullptr;
    std::size_t size = 0;
    if (vips_jpegsave_buffer(scaled, &data, &size, "Q", quality, "strip", TRUE, nullptr) != 0)
        throw std::runtime_error(std::string("libvips: ") + vips_error_buffer());
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
}

std::pair<int, int> pictureSize(std::string_view bytes) {
    startVips();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) {
        // Unreadable bytes are an ordinary result here, so their message is dropped before it can
        // turn up in a later exception.
        vips_error_clear();
        return {0, 0};
    }
    std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
    g_object_unref(image);
    return size;
}

}  // namespace mossferry
