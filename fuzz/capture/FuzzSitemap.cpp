// Any bytes give a result, never an exception; every location found is a URL that reads
// back as itself; and the document fed in pieces gives what it gives whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/capture/SitemapParser.h"

namespace {

void checkRoundTrip(const std::vector<mossferry::URL>& urls) {
    for (const auto& url : urls) {
        auto again = mossferry::URL::parse(url.absoluteString());
        if (!again || *again != url) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto result = mossferry::SitemapParser::parse(bytes);
    checkRoundTrip(result.pageURLs);
    checkRoundTrip(result.childSitemaps);

    if (size == 0) return 0;
    // The piece size comes from the input, so the fuzzer explores where the cuts fall.
    const std::size_t piece = 1 + data[0] % 16;
    mossferry::SitemapParser parser;
    for (std::size_t at = 0; at < size && parser.feed(bytes.substr(at, piece)); at += piece) {
    }
    if (parser.finish() != result) std::abort();
    return 0;
}
