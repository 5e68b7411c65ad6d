#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace mossferry {

/// An 8-bit sRGB image without alpha, rows top to bottom, three bytes per pixel.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  ///< width * height * 3 bytes

    /// Decodes a PNG (any colour type; alpha is composited onto white); absent when the
    /// bytes are not a PNG libspng can read.
    static std::optional<Bitmap> fromPNG(std::string_view bytes);
    bool operator==(const Bitmap&) const = default;
};

}  // namespace mossferry
