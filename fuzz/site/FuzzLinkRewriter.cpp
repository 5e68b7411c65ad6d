// Arbitrary HTML and CSS through both rewriting passes: no crash, no undefined behaviour,
// and a text without any "=" or "url(" comes back unchanged. The input, and each piece of it
// between white space, quotes and parentheses, is also taken as one address: the shortcuts
// that spare a URL parse must give what the full way gives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/site/LinkRewriter.h"

namespace {

const mossferry::LinkRewriter& rewriter() {
    static const mossferry::LinkRewriter shared(
        *mossferry::URL::parse("https://www.example.com/en/"),
        {{"https://images.example-cdn.com/a.jpg", "/assets/a.jpg"},
         {"https://www.example.com/files/b.pdf", "/assets/b.pdf"},
         {"https://www.example.com/en/c.png", "/assets/c.png"},
         {"https://images.squarespace-cdn.com/d.jpg?format=original", "/assets/d.jpg"},
         {"https://static.wixstatic.com/media/e.jpg", "/assets/e.jpg"}});
    return shared;
}

void expectSameWays(std::string_view address) {
    if (rewriter().rewriteURL(address) != rewriter().rewriteURLWithoutShortcuts(address)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rewritten = rewriter().rewrite(text);
    bool inert = text.find('=') == std::string_view::npos && text.find("url(") == std::string_view::npos &&
                 text.find("URL(") == std::string_view::npos;
    if (inert && rewritten != text) std::abort();

    expectSameWays(text);
    constexpr std::string_view separators = " \t\n\"'()";
    for (std::size_t start = 0, pieces = 0; start < text.size() && pieces < 32; ++pieces) {
        const auto end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) expectSameWays(text.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
