// Whatever the request target, the file answered lies inside the site folder, and the answer is
// one the host gives.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "core/site/PreviewResponder.h"

namespace {

std::filesystem::path siteFolder() {
    auto root = std::filesystem::temp_directory_path() / "mossferry-fuzz-site" / "site";
    std::filesystem::create_directories(root / "about");
    std::filesystem::create_directories(root / "assets");
    for (auto name : {"index.html", "404.html", "about/index.html", "team.html", "assets/a b.png"})
        std::ofstream(root / name) << name;
    std::ofstream(root / "_redirects") << "/old /team 301\n/shop/* / 302\n/news/:year/:slug /blog/:slug 301\n/in /team 200\n";
    std::ofstream(root / "_headers") << "/*\n  X-Frame-Options: SAMEORIGIN\n/assets/:hash/:file\n  Cache-Control: immutable\n";
    std::ofstream(root.parent_path() / "secret.txt") << "secret";
    return root;
}

// Compares paths as text: "site/../secret.txt" normalises to a sibling of the root, whose relative
// path begins with "..". An empty result means no relative path exists and counts as outside.
bool inside(const std::filesystem::path& file, const std::filesystem::path& root) {
    auto relative = file.lexically_normal().lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto root = siteFolder();
    std::string_view target(reinterpret_cast<const char*>(data), size);
    auto response = mossferry::PreviewResponder::forTarget(target, root);
    if (response.file && !inside(*response.file, root)) std::abort();
    // What the host answers: a file, a redirect of its own or of the site, a miss, or the
    // error of a redirect it cannot send.
    switch (response.status) {
        case 200: case 301: case 302: case 303: case 307: case 308: case 404: case 500: break;
        default: std::abort();
    }
    if ((response.status >= 300 && response.status < 400) != !response.location.empty()) std::abort();
    return 0;
}
