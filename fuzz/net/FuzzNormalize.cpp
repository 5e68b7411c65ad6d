// Normalising is idempotent, and a sanitised path never gives an output file that climbs
// out of the site folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/net/URLNormalizer.h"

namespace {

bool climbs(std::string_view file) {
    std::size_t start = 0;
    while (start <= file.size()) {
        auto end = file.find('/', start);
        if (end == std::string_view::npos) end = file.size();
        if (file.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace mossferry::URLNormalizer;
    if (auto url = normalize(text)) {
        auto again = normalize(url->absoluteString());
        if (!again || again->absoluteString() != url->absoluteString()) std::abort();
    }
    auto path = sanitizedPath(text);
    auto file = outputFile(path);
    if (file.starts_with("/") || climbs(file)) std::abort();
    return 0;
}
