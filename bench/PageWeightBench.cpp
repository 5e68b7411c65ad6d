// Image bytes of the rebuilt fixture sites against their originals as the builders serve
// them, on a phone (412 CSS px at a device pixel ratio of 2.6) and a desktop (1350 px at 1):
// both fixture sites with photographs of 2400×1600 (about 1 MB) taken through the whole walk
// (crawl, a Claude that passes each page's reduced content through, assembly), every page
// loaded in Chromium and scrolled through so that every lazy image loads. Targets: each
// rebuilt total at most half of the original's; no layout shift caused by images.
//
// Also writes full-page screenshots of the rebuilt home pages at both widths, to look at:
// `build/bench/page-weight-<site>-<phone|desktop>.png`.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/RebuiltFixtureSite.h"
#include "platform/ChromiumWebView.h"
#include "support/TestSupport.h"

using namespace mossferry;
using namespace std::chrono_literals;

namespace {

struct Viewport {
    const char* name;
    int width;
    double scale;
};

constexpr Viewport viewports[] = {{"phone", 412, 2.6}, {"desktop", 1350, 1.0}};

void screenshot(WebView& view, int width, const std::string& address, const std::filesystem::path& file) {
    loadImages(view, address);  // scrolled through, so that lazy images are there
    const auto height = view.evaluateToString(
        "new Promise((r) => setTimeout(() => r(String(document.documentElement.scrollHeight)), 500))", 10s, {});
    const int pageHeight = std::min(8000, std::stoi(height.value_or("900")));
    const std::string png = view.snapshotPNG(0, 0, width, pageHeight, 60s, {});
    std::ofstream(file, std::ios::binary) << png;
    std::printf("  screenshot: %s\n", file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const bool listURLs = argc > 1 && std::string(argv[1]) == "--urls";
    const std::filesystem::path output = std::filesystem::absolute(argv[0]).parent_path();
    int failures = 0;
    for (const auto kind : {FixtureSite::Kind::squarespace, FixtureSite::Kind::wix}) {
        const char* siteName = kind == FixtureSite::Kind::wix ? "wix" : "squarespace";
        test::TempDir work;
        RebuiltFixtureSite site(kind, work.path());
        std::printf("%s: %zu pages\n", siteName, site.project().captures.size());
        if (listURLs) {
            const std::filesystem::path copy = std::filesystem::temp_directory_path() / ("page-weight-" + std::string(siteName));
            std::filesystem::remove_all(copy);
            std::filesystem::copy(site.siteFolder(), copy, std::filesystem::copy_options::recursive);
            std::printf("  the rebuilt site, kept: %s\n", copy.c_str());
        }
        for (const auto& viewport : viewports) {
            WebViewOptions options;
            options.width = viewport.width;
            options.height = 900;
            options.deviceScaleFactor = viewport.scale;
            options.hostResolverRules = site.hostResolverRules();
            ChromiumWebView view(options, {});
            std::int64_t original = 0, rebuilt = 0;
            double originalShift = 0, rebuiltShift = 0;
            for (const auto& capture : site.project().captures) {
                const auto before = loadImages(view, capture.url.absoluteString());
                const auto after = loadImages(view, site.rebuiltAddress(capture.path));
                std::printf("  %-7s %-28s original %9lld B  rebuilt %9lld B  image CLS %.3f -> %.3f\n", viewport.name,
                            capture.path.c_str(), static_cast<long long>(before.imageBytes),
                            static_cast<long long>(after.imageBytes), before.imageLayoutShift, after.imageLayoutShift);
                if (listURLs)
                    for (const auto* load : {&before, &after})
                        for (const auto& url : load->imageURLs) std::printf("      %s\n", url.c_str());
                original += before.imageBytes;
                rebuilt += after.imageBytes;
                originalShift += before.imageLayoutShift;
                rebuiltShift += after.imageLayoutShift;
            }
            const double ratio = original > 0 ? static_cast<double>(rebuilt) / static_cast<double>(original) : 0;
            std::printf("%s %s total: original %.2f MB, rebuilt %.2f MB, ratio %.3f (target at most 0.5); "
                        "image CLS summed over pages %.3f -> %.3f (target 0)\n",
                        siteName, viewport.name, original / 1e6, rebuilt / 1e6, ratio, originalShift, rebuiltShift);
            if (ratio > 0.5 || rebuiltShift > 0) ++failures;
            screenshot(view, viewport.width, site.rebuiltAddress("/"),
                       output / ("page-weight-" + std::string(siteName) + "-" + viewport.name + ".png"));
        }
    }
    return failures == 0 ? 0 : 1;
}
