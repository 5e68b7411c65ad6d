#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// How alike two screens look, and the small copies they are kept as.
namespace ScreenLikeness {

/// The width both screens are compared at.
constexpr int comparedWidth = 400;

/// The structural similarity (SSIM, 0 to 1, 1 for the same picture) of two encoded images
/// (PNG or JPEG), both made greyscale at `comparedWidth` pixels wide and compared over the
/// height they share, in 8-pixel windows. Absent when either cannot be read.
std::optional<double> compare(std::string_view imageA, std::string_view imageB);

/// `image` (PNG or JPEG) as a JPEG at most `width` pixels wide; absent when it cannot be read.
std::optional<std::string> jpeg(std::string_view image, int width);

}  // namespace ScreenLikeness

}  // namespace mossferry
