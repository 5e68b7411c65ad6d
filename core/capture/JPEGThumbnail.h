#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// A small copy of a JPEG image, for showing many pages at once (the content check's report).
namespace JPEGThumbnail {

/// `jpeg` scaled to `width` pixels wide (never enlarged), keeping its proportions, and encoded
/// again at `quality` (0 to 1). Absent when the bytes are not a JPEG libjpeg-turbo can read,
/// or the image is implausibly large (over 100 million pixels).
std::optional<std::string> make(std::string_view jpeg, int width, double quality);

}  // namespace JPEGThumbnail

}  // namespace mossferry
