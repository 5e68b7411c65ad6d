#pragma once
#include <string>
#include <string_view>

namespace mossferry {

/// A JPEG that compresses like a photograph (soft colour fields, a gradient and fine grain),
/// made with libvips from noise seeded by `seed`, so the same seed always gives the same
/// bytes. At 2400×1600 it is about 1 MB, as a camera's picture on a builder site is.
std::string photograph(int width, int height, std::string_view seed, int quality = 88);

/// `jpeg` scaled to `width` (never up) and encoded as JPEG at `quality`, as a builder's image
/// service answers a size parameter.
std::string resizedJPEG(std::string_view jpeg, int width, int quality = 80);

/// Pixel width and height of image bytes libvips reads (JPEG, PNG, WebP, AVIF); {0, 0} otherwise.
std::pair<int, int> pictureSize(std::string_view bytes);

}  // namespace mossferry
