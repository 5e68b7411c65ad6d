// Arbitrary HTML and CSS through both rewriting passes: no crash, no undefined behaviour,
// and a text without any "=" or "url(" comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/LinkRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const mossferry::LinkRewriter rewriter(
        *mossferry::URL::parse("https://www.example.com/"),
        {{"https://images.example-cdn.com/a.jpg", "/assets/a.jpg"},
         {"https://www.example.com/files/b.pdf", "/assets/b.pdf"}});
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rewritten = rewriter.rewrite(text);
    bool inert = text.find('=') == std::string_view::npos && text.find("url(") == std::string_view::npos &&
                 text.find("URL(") == std::string_view::npos;
    if (inert && rewritten != text) std::abort();
    return 0;
}
