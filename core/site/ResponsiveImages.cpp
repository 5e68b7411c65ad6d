#include "core/site/ResponsiveImages.h"

#include <malloc.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <regex>
#include <semaphore>
#include <set>

#include "core/capture/AssetResolver.h"
#include "core/capture/Vips.h"
#include "core/common/Error.h"
#include "core/common/FileSystem.h"
#include "core/common/TaskRunner.h"
#include "core/site/ContentType.h"
#include "core/site/ImageCache.h"

namespace mossferry::ResponsiveImages {

namespace fs = std::filesystem;

namespace {

// Qualities chosen so that a photograph looks like its original at its displayed size. The
// encoders' efforts are kept low: AVIF's effort 2 took three times as long as 0 for a few per
// cent, and WebP's default four times as long as 1 for the same.
constexpr int avifQuality = 45;
constexpr int avifEffort = 0;
constexpr int webpQuality = 75;
constexpr int webpEffort = 1;
constexpr int jpegQuality = 80;

using ImageRef = Vips::Image;
using Buffer = Vips::Buffer;

/// The format libvips would read the file as, by its loader; empty when it reads none.
std::string sourceFormat(const fs::path& file) {
    const char* loader = vips_foreign_find_load(file.c_str());
    vips_error_clear();
    if (!loader) return {};
    const std::string name(loader);
    if (name.starts_with("VipsForeignLoadJpeg")) return "jpg";
    if (name.starts_with("VipsForeignLoadPng")) return "png";
    if (name.starts_with("VipsForeignLoadWebp")) return "webp";
    if (name.starts_with("VipsForeignLoadHeif")) return "avif";
    return {};  // GIF (often animated), SVG, TIFF and the rest pass as they are
}

/// The file scaled (never up) to `width`, upright, in sRGB, held in memory so that it is
/// decoded once for its three encodings.
std::unique_ptr<ImageRef> scaled(const fs::path& file, int width) {
    VipsImage* out = nullptr;
    if (vips_thumbnail(file.c_str(), &out, width, "height", VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, nullptr) != 0)
        return nullptr;
    ImageRef lazy(out);
    VipsImage* memory = vips_image_copy_memory(lazy.image);
    return memory ? std::make_unique<ImageRef>(memory) : nullptr;
}

/// The AV1 encoder takes over a hundred megabytes for a large image, several times what the
/// rest of an image's work takes; two at once keep the peak bounded whatever the number of
/// workers, and cost little time, as encoding AVIF is a third of an image's work.
std::counting_semaphore<2> avifEncoders(2);

bool encode(VipsImage* image, std::string_view format, Buffer& out) {
    int failed = 1;
    if (format == "avif") {
        avifEncoders.acquire();
        failed = vips_heifsave_buffer(image, &out.data, &out.size, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1,
                                      "Q", avifQuality, "effort", avifEffort, "strip", TRUE, nullptr);
        avifEncoders.release();
    }
    else if (format == "webp")
        failed = vips_webpsave_buffer(image, &out.data, &out.size, "Q", webpQuality, "effort", webpEffort,
                                      "strip", TRUE, nullptr);
    else if (format == "jpg")
        failed = vips_jpegsave_buffer(image, &out.data, &out.size, "Q", jpegQuality, "optimize_coding", TRUE,
                                      "strip", TRUE, nullptr);
    else if (format == "png")
        failed = vips_pngsave_buffer(image, &out.data, &out.size, "compression", 9, "strip", TRUE, nullptr);
    if (failed) vips_error_clear();
    return !failed;
}

/// "mug" for "/assets/0a1b2c3d4e-mug.jpg" and "/assets/<16 hex>/mug.jpg".
std::string stemOf(const std::string& original) {
    std::string name = fs::path(original).stem().string();
    static const std::regex hashed("^[0-9a-f]{10}-(.+)$");
    std::smatch match;
    if (std::regex_match(name, match, hashed)) name = match[1];
    // Short enough that "-2560w" still fits in the readable part of a content path.
    if (name.size() > 30) name.resize(30);
    return name.empty() ? "image" : name;
}

std::string writeVariant(const fs::path& siteFolder, std::string_view bytes, const std::string& name,
                         std::string_view ext) {
    const std::string path = AssetResolver::contentPath(bytes, name, ext);
    const fs::path file = siteFolder / path.substr(1);
    std::error_code error;
    // Named after its bytes: a file already there holds exactly these.
    if (fs::file_size(file, error) == bytes.size() && !error) return path;
    FileSystem::createFolders(file.parent_path());
    FileSystem::writeAtomically(file, bytes, FileSystem::Durability::atomicOnly);
    return path;
}

/// The widths made of an image `width` pixels wide: the ladder's below it (a step that would
/// differ from the image's own by less than a tenth is left out), then its own, at most the
/// ladder's last.
std::vector<int> widthsFor(int width) {
    std::vector<int> widths;
    const int top = std::min(width, ladder[std::size(ladder) - 1]);
    for (int step : ladder)
        if (step * 10 < top * 9) widths.push_back(step);
    widths.push_back(top);
    return widths;
}

std::string fallbackFormatOf(const std::string& source) { return source == "avif" ? "jpg" : source; }

struct Maker {
    const Request& request;
    const fs::path& siteFolder;
    fs::path file;
    std::string name;
    ResponsiveImage result;

    void addWidth(int width, bool top) {
        auto image = scaled(file, width);
        if (!image) return;
        const int actual = vips_image_get_width(image->image);
        std::vector<std::string> formats{"avif", "webp"};
        if (result.fallbackFormat != "webp") formats.push_back(result.fallbackFormat);
        for (const auto& format : formats) {
            Buffer out;
            if (!encode(image->image, format, out)) continue;
            std::string path;
            // The original itself is the widest fallback when re-encoding it would not make it smaller.
            std::error_code error;
            const auto originalBytes = fs::file_size(file, error);
            if (top && format == result.fallbackFormat && !error && out.size >= originalBytes)
                path = request.original;
            else
                path = writeVariant(siteFolder, out.bytes(), name + "-" + std::to_string(actual) + "w", format);
            result.variants.push_back({std::move(path), actual, format});
        }
    }

    void addShare() {
        auto image = scaled(file, shareWidth);
        Buffer out;
        if (image && encode(image->image, "jpg", out))
            result.share = writeVariant(siteFolder, out.bytes(), name + "-share", "jpg");
    }

    void run() {
        ImageRef header(vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
        if (!header.image) {
            vips_error_clear();
            return;
        }
        const bool turned = vips_image_get_orientation_swap(header.image);
        result.width = turned ? vips_image_get_height(header.image) : vips_image_get_width(header.image);
        result.height = turned ? vips_image_get_width(header.image) : vips_image_get_height(header.image);
        const auto widths = widthsFor(result.width);
        for (std::size_t i = 0; i < widths.size(); ++i) addWidth(widths[i], i + 1 == widths.size());
        std::stable_sort(result.variants.begin(), result.variants.end(), [](const auto& a, const auto& b) {
            return a.format == b.format ? a.width < b.width : a.format < b.format;
        });
        if (request.share) addShare();
    }
};

ImageCache::Source sourceOf(const fs::path& file, bool share) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {-1, 0, share};
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, share};
}

bool allPresent(const ResponsiveImage& image, const fs::path& siteFolder) {
    auto present = [&](const std::string& path) { return path.empty() || fs::exists(siteFolder / path.substr(1)); };
    return present(image.share) &&
           std::all_of(image.variants.begin(), image.variants.end(),
                       [&](const ImageVariant& variant) { return present(variant.path); });
}

/// Only plain site paths below "/assets/" are read.
bool isAssetPath(const std::string& path) {
    if (!path.starts_with("/assets/")) return false;
    for (const auto& part : fs::path(path.substr(1)))
        if (part == ".." || part == ".") return false;
    return true;
}

}  // namespace

std::vector<Request> wanted(const SiteAssembler::Input& input) {
    std::set<std::string> built;
    for (const auto& page : input.pages) built.insert(page.path);
    std::map<std::string, bool> share;
    auto add = [&](const std::string& address, bool forSharing) {
        const auto local = input.assetMap.find(address);
        if (local == input.assetMap.end() || !isAssetPath(local->second)) return;
        const auto type = ContentType::forPath(local->second);
        if (!type.starts_with("image/") || type == "image/svg+xml" || type == "image/gif") return;
        share[local->second] = share[local->second] || forSharing;
    };
    for (const auto& capture : input.captures) {
        if (!built.contains(capture.path)) continue;
        for (const auto& asset : capture.assetURLs) add(asset.absoluteString(), false);
        if (!capture.head) continue;
        const auto image = capture.head->metaContent("og:image");
        if (auto twitter = capture.head->metaContent("twitter:image"); image || twitter) add(image ? *image : *twitter, true);
    }
    std::vector<Request> requests;
    for (const auto& [original, forSharing] : share) requests.push_back({original, forSharing});
    return requests;
}

ResponsiveImage make(const Request& request, const fs::path& siteFolder) {
    Vips::start();
    Maker maker{request, siteFolder, siteFolder / request.original.substr(1), stemOf(request.original), {}};
    maker.result.original = request.original;
    maker.result.fallbackFormat = fallbackFormatOf(sourceFormat(maker.file));
    if (!maker.result.fallbackFormat.empty()) maker.run();
    // The encoders' large buffers go back to the system; otherwise every worker thread's
    // allocator keeps its own high-water mark and the process grows with the worker count.
    malloc_trim(0);
    return maker.result;
}

std::map<std::string, ResponsiveImage> prepare(const std::vector<Request>& requests, const fs::path& siteFolder,
                                               const fs::path& cacheFile, std::size_t workers, std::stop_token stop) {
    ImageCache cache = ImageCache::load(cacheFile);
    std::map<std::string, ResponsiveImage> images;
    std::vector<std::pair<Request, ImageCache::Source>> todo;
    for (const auto& request : requests) {
        if (!isAssetPath(request.original)) continue;
        const auto source = sourceOf(siteFolder / request.original.substr(1), request.share);
        if (source.bytes < 0) continue;
        if (auto cached = cache.find(request.original, source); cached && allPresent(*cached, siteFolder))
            images.emplace(request.original, std::move(*cached));
        else
            todo.emplace_back(request, source);
    }
    if (todo.empty()) return images;
    TaskRunner<ResponsiveImage> runner(workers, stop);
    for (const auto& item : todo) {
        const Request& request = item.first;
        runner.submit([&request, &siteFolder](std::stop_token) { return make(request, siteFolder); });
    }
    std::size_t done = 0;
    try {
        while (auto image = runner.next()) {
            cache.put(todo[done++].second, *image);
            images.insert_or_assign(image->original, std::move(*image));
        }
    } catch (...) {
        cache.save(cacheFile);
        throw;
    }
    cache.save(cacheFile);
    if (done < todo.size()) throw CancellationError();
    return images;
}

}  // namespace mossferry::ResponsiveImages
