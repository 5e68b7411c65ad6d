// Tiling one tall full-page screenshot with the crawl's values, against ImageMagick doing the
// same job (scale to the same size, crop into the same tiles, JPEG at the same quality) from an
// uncompressed copy of the same pixels. `--peak-memory` instead runs the tiler once and prints
// how far its peak resident size rose above the decoded screenshot.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/ScreenshotTiler.h"

namespace {

using namespace mossferry;
namespace fs = std::filesystem;

// A 1280-pixel-wide page captured at device scale 2, long enough to need the shrink to fit.
constexpr int pageWidth = 2560, pageHeight = 24000;
constexpr int targetWidth = 1000, tileHeight = 1400, maxTiles = 5;
constexpr double quality = 0.7;

struct Colour {
    std::uint8_t r, g, b;
};

class Painter {
public:
    explicit Painter(Bitmap& image) : image(image) {}

    void fill(int x0, int y0, int x1, int y1, Colour c) {
        for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) put(x, y, c);
    }

    /// A photo-like block: a smooth two-way gradient with grain.
    void photo(int x0, int y0, int x1, int y1) {
        for (int y = y0; y < std::min(y1, image.height); ++y)
            for (int x = x0; x < std::min(x1, image.width); ++x) {
                const int grain = static_cast<int>(random() % 24) - 12;
                put(x, y, {clamp(90 + (x - x0) * 120 / (x1 - x0) + grain), clamp(140 + (y - y0) * 80 / (y1 - y0) + grain),
                           clamp(200 - (x - x0) * 90 / (x1 - x0) + grain)});
            }
    }

    /// Lines of "words": dark, anti-aliased-looking glyph noise inside word boxes.
    void paragraph(int x0, int y0, int x1, int lines, int lineHeight, Colour ink) {
        for (int line = 0; line < lines; ++line) {
            const int top = y0 + line * lineHeight, glyphHeight = lineHeight * 2 / 3;
            for (int x = x0; x < x1 - 40;) {
                const int word = 30 + static_cast<int>(random() % 140);
                glyphs(x, top, std::min(x + word, x1), top + glyphHeight, ink);
                x += word + 14 + static_cast<int>(random() % 8);
            }
        }
    }

private:
    void glyphs(int x0, int y0, int x1, int y1, Colour ink) {
        for (int y = y0; y < std::min(y1, image.height); ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned coverage = random() % 4 == 0 ? 255 : random() % 3 == 0 ? random() % 256 : 0;
                if (coverage) put(x, y, blend(get(x, y), ink, coverage));
            }
    }

    static std::uint8_t clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }
    static Colour blend(Colour under, Colour over, unsigned a) {
        auto mix = [a](unsigned u, unsigned o) { return static_cast<std::uint8_t>((o * a + u * (255 - a)) / 255); };
        return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b)};
    }
    std::uint8_t* at(int x, int y) { return image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3; }
    void put(int x, int y, Colour c) { std::uint8_t* p = at(x, y); p[0] = c.r, p[1] = c.g, p[2] = c.b; }
    Colour get(int x, int y) { std::uint8_t* p = at(x, y); return {p[0], p[1], p[2]}; }
    unsigned random() { return static_cast<unsigned>(generator()); }

    Bitmap& image;
    std::minstd_rand generator{20240611};
};

/// A synthetic builder-site page: a header bar, then sections alternating a hero photo, text
/// columns with buttons, and a gallery row, on white and tinted backgrounds.
Bitmap pageLikeScreenshot() {
    Bitmap image{pageWidth, pageHeight, std::vector<std::uint8_t>(std::size_t{pageWidth} * pageHeight * 3, 255)};
    Painter paint(image);
    paint.fill(0, 0, pageWidth, 180, {24, 32, 48});
    paint.paragraph(1400, 70, 2400, 1, 48, {235, 235, 235});
    for (int top = 180, section = 0; top < pageHeight; top += 2000, ++section) {
        if (section % 2) paint.fill(0, top, pageWidth, top + 2000, {244, 240, 232});
        paint.photo(160, top + 120, 2400, top + 820);
        paint.paragraph(160, top + 900, 1220, 14, 44, {30, 30, 30});
        paint.paragraph(1340, top + 900, 2400, 14, 44, {30, 30, 30});
        paint.fill(160, top + 1560, 560, top + 1650, {196, 82, 40});
        for (int i = 0; i < 4; ++i) paint.photo(160 + i * 570, top + 1700, 160 + i * 570 + 520, top + 1960);
    }
    return image;
}

const Bitmap& screenshot() {
    static const Bitmap image = pageLikeScreenshot();
    return image;
}

/// A scratch folder holding the page as a binary PPM (no decoding cost to speak of) and an
/// ImageMagick policy that lifts the distribution's default limits (16K rows, 256 MiB of
/// memory, after which the pixel cache spills to disk) so ImageMagick works in memory.
class Workspace {
public:
    Workspace() {
        char pattern[] = "/tmp/mossferry-tiler-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a scratch folder");
        folder = pattern;
        writePPM(folder / "page.ppm", screenshot());
        std::ofstream(folder / "policy.xml")
            << "<policymap>\n"
               "  <policy domain=\"resource\" name=\"memory\" value=\"8GiB\"/>\n"
               "  <policy domain=\"resource\" name=\"map\" value=\"8GiB\"/>\n"
               "  <policy domain=\"resource\" name=\"width\" value=\"64KP\"/>\n"
               "  <policy domain=\"resource\" name=\"height\" value=\"64KP\"/>\n"
               "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
               "</policymap>\n";
    }
    ~Workspace() { fs::remove_all(folder); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    fs::path folder;

private:
    static void writePPM(const fs::path& path, const Bitmap& image) {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << image.width << " " << image.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
};

Workspace& workspace() {
    static Workspace instance;
    return instance;
}

std::string imageMagick() {
    for (const char* candidate : {"/usr/bin/convert", "/usr/bin/magick"})
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKilobytes = 0;
};

/// Runs ImageMagick with `args` in the workspace and waits for it; wall time and peak RSS.
ChildRun runImageMagick(const std::vector<std::string>& args) {
    const std::string program = imageMagick();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string configure = "MAGICK_CONFIGURE_PATH=" + workspace().folder.string();
    std::vector<char*> envp{configure.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (program.empty() || posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, elapsed.count(), usage.ru_maxrss};
}

/// The same scale, crop and encoding as the tiler, in ImageMagick's words.
ChildRun convertToTiles() {
    const auto layout = ScreenshotTiler::layout(pageWidth, pageHeight, targetWidth, tileHeight, maxTiles);
    const fs::path& folder = workspace().folder;
    const std::string size = std::to_string(layout.width) + "x" + std::to_string(layout.height) + "!";
    const std::string crop = std::to_string(layout.width) + "x" + std::to_string(tileHeight);
    return runImageMagick({(folder / "page.ppm").string(), "-resize", size, "-crop", crop, "-quality", "70", "+repage",
                           (folder / "tile-%d.jpg").string()});
}

std::size_t tileBytes(const std::vector<std::string>& tiles) {
    std::size_t total = 0;
    for (const auto& tile : tiles) total += tile.size();
    return total;
}

void BM_Tiles(benchmark::State& state) {
    const Bitmap& page = screenshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto tiles = ScreenshotTiler::tiles(page, targetWidth, tileHeight, maxTiles, quality);
        if (tiles.size() != maxTiles) state.SkipWithError("expected five tiles");
        bytes = tileBytes(tiles);
        benchmark::DoNotOptimize(tiles);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.pixels.size()));
}
BENCHMARK(BM_Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickTiles(benchmark::State& state) {
    if (imageMagick().empty()) return state.SkipWithError("ImageMagick not installed");
    workspace();
    for (auto _ : state) {
        const ChildRun run = convertToTiles();
        if (!run.ok) state.SkipWithError("convert failed");
        state.counters["peak_rss_MiB"] = run.peakKilobytes / 1024.0;
    }
}
BENCHMARK(BM_ImageMagickTiles)->Unit(benchmark::kMillisecond)->UseRealTime();

/// ImageMagick only reading the PPM into its pixel cache: the part of its time that is input.
void BM_ImageMagickReadOnly(benchmark::State& state) {
    if (imageMagick().empty()) return state.SkipWithError("ImageMagick not installed");
    const std::string page = (workspace().folder / "page.ppm").string();
    for (auto _ : state)
        if (!runImageMagick({page, "null:"}).ok) state.SkipWithError("convert failed");
}
BENCHMARK(BM_ImageMagickReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Both, alternately in one loop, so the ratio is taken under the same machine conditions.
void BM_TilesOverImageMagick(benchmark::State& state) {
    if (imageMagick().empty()) return state.SkipWithError("ImageMagick not installed");
    const Bitmap& page = screenshot();
    workspace();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ScreenshotTiler::tiles(page, targetWidth, tileHeight, maxTiles, quality));
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const ChildRun run = convertToTiles();
        if (!run.ok) state.SkipWithError("convert failed");
        theirs += run.seconds;
    }
    state.counters["ours_ms"] = benchmark::Counter(ours * 1000, benchmark::Counter::kAvgIterations);
    state.counters["imagemagick_ms"] = benchmark::Counter(theirs * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_TilesOverImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime();

long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/// One tiling run in a fresh process: how much the peak resident size grows beyond the
/// decoded page, against a budget of the page plus two tiles.
int reportPeakMemory() {
    const long baseline = peakResidentKilobytes();
    const Bitmap& page = screenshot();
    const long withPage = peakResidentKilobytes();
    const auto tiles = ScreenshotTiler::tiles(page, targetWidth, tileHeight, maxTiles, quality);
    const long afterTiles = peakResidentKilobytes();
    const auto layout = ScreenshotTiler::layout(pageWidth, pageHeight, targetWidth, tileHeight, maxTiles);
    const double mib = 1024.0 * 1024.0;
    const double pageMiB = page.pixels.size() / mib;
    const double tileMiB = static_cast<double>(layout.width) * tileHeight * 3 / mib;
    const double usedMiB = (afterTiles - baseline) / 1024.0;
    std::printf("page %dx%d -> %zu tiles of %dx%d, %zu JPEG bytes\n", pageWidth, pageHeight, tiles.size(),
                layout.width, tileHeight, tileBytes(tiles));
    std::printf("process before page: %.1f MiB; with page: %.1f MiB; peak after tiling: %.1f MiB\n", baseline / 1024.0,
                withPage / 1024.0, afterTiles / 1024.0);
    std::printf("peak above baseline %.1f MiB = page %.1f MiB + tiling %.1f MiB; budget page + 2 tiles = %.1f MiB: %s\n",
                usedMiB, pageMiB, (afterTiles - withPage) / 1024.0, pageMiB + 2 * tileMiB,
                usedMiB <= pageMiB + 2 * tileMiB ? "within" : "OVER");
    if (!imageMagick().empty()) {
        const ChildRun run = convertToTiles();
        std::printf("ImageMagick, same job: %s, %.0f ms, peak %.1f MiB\n", run.ok ? "ok" : "FAILED", run.seconds * 1000,
                    run.peakKilobytes / 1024.0);
    }
    return usedMiB <= pageMiB + 2 * tileMiB ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--peak-memory") return reportPeakMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
