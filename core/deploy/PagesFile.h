#pragma once
#include <cstdint>
#include <string>

namespace mossferry {

/// One file of a site folder as a Pages deployment lists it.
struct PagesFile {
    /// Relative to the site folder, "/" between folders, no leading "/" ("about/index.html").
    std::string path{};
    std::string hash{};  ///< `PagesDeployer::assetHash`: 32 lower-case hexadecimal characters
    std::int64_t size = 0;  ///< in bytes
    std::string contentType{};  ///< from the file's extension
    bool operator==(const PagesFile&) const = default;
};

}  // namespace mossferry
