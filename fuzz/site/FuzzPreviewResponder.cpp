// Whatever the request target, the file answered lies inside the site folder.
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
    for (auto name : {"index.html", "404.html", "about/index.html", "assets/a b.png"})
        std::ofstream(root / name) << name;
    // Lies one level above the root, so that a target climbing out has a real file to find.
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
    // Static, so the folder is created once per process and not for every input.
    static const auto root = siteFolder();
    std::string_view target(reinterpret_cast<const char*>(data), size);
    auto response = mossferry::PreviewResponder::forTarget(target, root);
    if (response.file && !inside(*response.file, root)) std::abort();
    if (response.status != 200 && response.status != 404) std::abort();
    return 0;
}
