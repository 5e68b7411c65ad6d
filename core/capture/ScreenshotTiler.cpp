/*
 * Scales RGB bitmaps by area averaging and encodes them as JPEG. The layout fixes the scaled size
 * and the number of tiles, and the tiles are then drawn and encoded one after another, so only one
 * uncompressed tile exists at a time beside the source. Scaling is done in two passes that share
 * the same kind of weight table: RowReducer narrows single source rows, and drawTile blends the
 * narrowed rows downwards.
 */
#include "core/capture/ScreenshotTiler.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace mossferry::ScreenshotTiler {
namespace {

// Long pages may shrink, but never so far that text turns illegible: 700 pixels of a
// targetWidth-wide working scale.
constexpr double minimumWorkingWidth = 700;

// Drops the fraction but keeps at least one pixel. The clamp comes before the cast because
// converting a double outside the range of int is undefined.
int truncatedSize(double value) {
    return static_cast<int>(std::clamp(value, 1.0, static_cast<double>(INT_MAX)));
}

/// For each output position along one axis: the source pixels under it and their shares of
/// its area. Edge pixels that are only partly covered count in proportion.
struct AxisWeights {
    std::vector<int> first;         ///< first source index per output index
    std::vector<int> offset;        ///< start in `weights` per output index, plus one end entry
    std::vector<float> weights;
    int count(std::size_t output) const { return offset[output + 1] - offset[output]; }
};

// Appends one output position. Scaling 5 source pixels to 2 gives a ratio of 2.5: output 0 spans 0
// to 2.5 and takes pixels 0, 1 and 2 with shares 1, 1 and 0.5, stored as weights 0.4, 0.4 and 0.2.
// Output 1 starts at pixel 2 with the other half of it.
void addFootprint(AxisWeights& axis, double start, double end, int sourceLength) {
    constexpr double negligible = 1e-9;
    int first = std::clamp(static_cast<int>(std::floor(start)), 0, sourceLength - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(end)) - 1, first, sourceLength - 1);
    std::vector<double> shares;
    for (int j = first; j <= last; ++j)
        shares.push_back(std::min(end, j + 1.0) - std::max(start, static_cast<double>(j)));
    // Rounding in the multiplied bounds can make a footprint touch a neighbouring pixel by a hair;
    // such slivers are dropped so that no source row is read for them. One share is always left.
    while (shares.size() > 1 && shares.front() <= negligible) { shares.erase(shares.begin()); ++first; }
    while (shares.size() > 1 && shares.back() <= negligible) shares.pop_back();
    // Dividing by the total makes the weights add up to 1, so an area of one colour keeps its
    // brightness.
    double total = 0;
    for (double share : shares) total += share;
    axis.first.push_back(first);
    for (double share : shares) axis.weights.push_back(static_cast<float>(total > 0 ? share / total : 1.0));
    axis.offset.push_back(static_cast<int>(axis.weights.size()));
}

/// Weights for output positions [from, to) of a source axis of sourceLength scaled to scaledLength.
AxisWeights axisWeights(int sourceLength, int scaledLength, int from, int to) {
    const double ratio = static_cast<double>(sourceLength) / scaledLength;
    AxisWeights axis;
    // The leading zero makes `offset` one entry longer than `first`, which lets count() subtract
    // neighbours for the first output too.
    axis.offset.push_back(0);
    for (int output = from; output < to; ++output)
        addFootprint(axis, output * ratio, std::min((output + 1) * ratio, static_cast<double>(sourceLength)),
                     sourceLength);
    return axis;
}

/// Source rows scaled to the output width, one at a time. A source row under the boundary of
/// two output rows is needed twice in a row, so the last one is kept.
class RowReducer {
public:
    RowReducer(const Bitmap& source, int scaledWidth)
        : source(source), columns(axisWeights(source.width, scaledWidth, 0, scaledWidth)),
          reduced(static_cast<std::size_t>(scaledWidth) * 3) {}

    // The pointer leads to the single shared buffer, so its contents last only until a row with
    // another index is asked for.
    const float* row(int index) {
        if (index != cachedIndex) reduce(index);
        return reduced.data();
    }

private:
    void reduce(int index) {
        const std::uint8_t* line = source.pixels.data() + static_cast<std::size_t>(index) * source.width * 3;
        float* out = reduced.data();
        for (std::size_t x = 0; x < columns.first.size(); ++x, out += 3) {
            const float* weight = columns.weights.data() + columns.offset[x];
            const std::uint8_t* pixel = line + static_cast<std::size_t>(columns.first[x]) * 3;
            float r = 0, g = 0, b = 0;
            for (int k = columns.count(x); k > 0; --k, ++weight, pixel += 3) {
                r += *weight * pixel[0];
                g += *weight * pixel[1];
                b += *weight * pixel[2];
            }
            out[0] = r, out[1] = g, out[2] = b;
        }
        cachedIndex = index;
    }

    const Bitmap& source;
    AxisWeights columns;
    std::vector<float> reduced;
    int cachedIndex = -1;
};

// Adding a half turns the truncating cast into rounding: 127.6 becomes 128.1 and is stored as 128.
// The clamp keeps a sum slightly above 255 from leaving the range of a byte.
std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

/// Rows [top, top + tile.height) of the source scaled to tile.width x scaledHeight, by area averaging.
void drawTile(RowReducer& reducer, const Bitmap& source, int scaledHeight, int top, Bitmap& tile) {
    // The weights are worked out against the full scaled height, not the tile's own, so
    // neighbouring tiles meet without a seam.
    const AxisWeights rows = axisWeights(source.height, scaledHeight, top, top + tile.height);
    const std::size_t rowLength = static_cast<std::size_t>(tile.width) * 3;
    std::vector<float> sum(rowLength);
    for (int y = 0; y < tile.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        // Source rows are asked for in rising order, which is what makes the one-row cache work:
        // shrinking 5 rows to 2 asks for 0, 1, 2 and then 2, 3, 4, and row 2 is reduced once.
        for (int k = 0; k < rows.count(y); ++k) {
            const float weight = rows.weights[rows.offset[y] + k];
            const float* line = reducer.row(rows.first[y] + k);
            for (std::size_t i = 0; i < rowLength; ++i) sum[i] += weight * line[i];
        }
        std::uint8_t* out = tile.pixels.data() + y * rowLength;
        for (std::size_t i = 0; i < rowLength; ++i) out[i] = toByte(sum[i]);
    }
}

// The pointer arithmetic in the scaling code relies on this: three bytes per pixel and no padding
// between rows.
bool wellFormed(const Bitmap& image) {
    return image.width > 0 && image.height > 0 &&
           image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 3;
}

struct TurboJPEGDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboJPEGFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

int jpegQuality(double quality) {
    // Written as a negation so that NaN, which fails every comparison, also gives the lowest
    // quality.
    if (!(quality > 0)) return 1;
    return static_cast<int>(std::clamp(std::lround(quality * 100), 1L, 100L));
}

}  // namespace

Layout layout(int width, int height, int targetWidth, int tileHeight, int maxTiles) {
    if (width <= 0 || height <= 0 || targetWidth <= 0 || tileHeight <= 0 || maxTiles <= 0) return {};
    const double cap = static_cast<double>(tileHeight) * maxTiles;
    double scale = std::min(static_cast<double>(targetWidth) / width, 1.0);
    // With targetWidth 1400, tileHeight 1000 and maxTiles 3, a 2800 x 16000 page first scales by
    // 0.5 to a height of 8000. Fitting 3000 rows would need a further 0.375, but 700 / 1400 stops
    // it at 0.5, so the layout is 700 x 4000.
    if (height * scale > cap) {
        const double fit = cap / (height * scale);
        scale *= std::max(fit, minimumWorkingWidth / targetWidth);
    }
    Layout result;
    result.width = truncatedSize(width * scale);
    result.height = truncatedSize(height * scale);
    // Rounds up, so a started tile counts, and then applies the limit: 4000 rows need 4 tiles, but
    // with maxTiles 3 the lowest 1000 rows are not kept. The sum is 64-bit because the height can
    // be close to INT_MAX.
    result.tileCount = static_cast<int>(std::min<long long>(
        (static_cast<long long>(result.height) + tileHeight - 1) / tileHeight, maxTiles));
    return result;
}

std::vector<std::string> tiles(const Bitmap& from, int targetWidth, int tileHeight, int maxTiles,
                               double quality) {
    if (!wellFormed(from)) return {};
    const Layout scaled = layout(from.width, from.height, targetWidth, tileHeight, maxTiles);
    if (scaled.tileCount == 0) return {};
    std::vector<std::string> result;
    // Shared by all tiles, so a source row under the border of two tiles is still cached when the
    // next one starts.
    RowReducer reducer(from, scaled.width);
    for (int i = 0; i < scaled.tileCount; ++i) {
        const int top = i * tileHeight;
        const int rows = std::min(tileHeight, scaled.height - top);
        if (rows <= 0) continue;
        try {
            Bitmap tile{scaled.width, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(scaled.width) * rows * 3)};
            drawTile(reducer, from, scaled.height, top, tile);
            // A tile left out leaves no placeholder, so a position in the result equals the tile
            // number only if no earlier tile failed.
            if (auto bytes = jpeg(tile, quality)) result.push_back(std::move(*bytes));
        } catch (const std::bad_alloc&) {
            // A tile too large for memory is skipped like one the encoder rejects.
        }
    }
    return result;
}

Bitmap scaledRows(const Bitmap& from, int width, int height, int top, int rows) {
    // The last test subtracts instead of adding top and rows, whose sum could overflow an int.
    if (!wellFormed(from) || width <= 0 || height <= 0 || rows <= 0 || top < 0 || top > height - rows) return {};
    Bitmap tile{width, rows, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * rows * 3)};
    RowReducer reducer(from, width);
    drawTile(reducer, from, height, top, tile);
    return tile;
}

std::optional<std::string> jpeg(const Bitmap& image, double quality) {
    if (!wellFormed(image)) return std::nullopt;
    std::unique_ptr<void, TurboJPEGDestroy> encoder(tjInitCompress());
    if (!encoder) return std::nullopt;
    unsigned char* output = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(encoder.get(), image.pixels.data(), image.width, 0, image.height, TJPF_RGB,
                                   &output, &size, TJSAMP_420, jpegQuality(quality), 0);
    // Takes ownership before the status is looked at, so a buffer the library allocated is also
    // freed when encoding failed.
    const std::unique_ptr<unsigned char, TurboJPEGFree> owned(output);
    if (status != 0 || !output) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(output), size);
}

}  // namespace mossferry::ScreenshotTiler
