// Any bytes give a result, never an exception; every location found is a URL that reads
// back as itself.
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
    auto result = mossferry::SitemapParser::parse(
        std::string_view(reinterpret_cast<const char*>(data), size));
    checkRoundTrip(result.pageURLs);
    checkRoundTrip(result.childSitemaps);
    return 0;
}
