// Normalising is idempotent; a sanitised path never gives an output file that climbs out of
// the site folder, is UTF-8 with no piece longer than a file name, and its encoded form is
// ASCII and decodes back to it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/common/Text.h"
#include "core/net/URL.h"
#include "core/net/URLNormalizer.h"

namespace {

bool isUTF8(std::string_view text) {
    bool valid = true;
    mossferry::Text::forEachCodePoint(text, [&](mossferry::Text::CodePoint point) { valid = valid && point.value >= 0; });
    return valid;
}

bool hasLongPiece(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end - start > 255) return true;
        start = end + 1;
    }
    return false;
}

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
    if (!isUTF8(path) || hasLongPiece(path)) std::abort();
    const auto encoded = encodedPath(path);
    for (const char c : encoded)
        if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    if (mossferry::URL::percentDecoded(encoded) != path) std::abort();
    return 0;
}
