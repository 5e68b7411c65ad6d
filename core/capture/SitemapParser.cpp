#include "core/capture/SitemapParser.h"

#include <expat.h>

#include <algorithm>
#include <type_traits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/common/Text.h"

namespace mossferry {
namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct Handler {
    SitemapResult result;
    std::optional<std::string> parent;
    bool inLoc = false;
    std::string buffer;

    void start(const char* name) {
        if (std::strcmp(name, "url") == 0 || std::strcmp(name, "sitemap") == 0) {
            parent = name;
        } else if (std::strcmp(name, "loc") == 0 && parent) {
            inLoc = true;
            buffer.clear();
        }
    }

    void end(const char* name) {
        if (std::strcmp(name, "loc") == 0 && inLoc) {
            inLoc = false;
            auto url = URL::parse(Text::trimmed(buffer));
            if (!url) return;
            (parent == "sitemap" ? result.childSitemaps : result.pageURLs).push_back(std::move(*url));
        } else if (std::strcmp(name, "url") == 0 || std::strcmp(name, "sitemap") == 0) {
            parent.reset();
        }
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
    static_cast<Handler*>(data)->start(name);
}

void XMLCALL onEnd(void* data, const XML_Char* name) { static_cast<Handler*>(data)->end(name); }

// Expat reports the text of CDATA sections through this handler too, already checked as UTF-8.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto* handler = static_cast<Handler*>(data);
    if (handler->inLoc) handler->buffer.append(text, static_cast<std::size_t>(length));
}

}  // namespace

namespace SitemapParser {

SitemapResult parse(std::string_view bytes) {
    ParserHandle parser(XML_ParserCreate(nullptr));
    if (!parser) return {};
    Handler handler;
    XML_SetUserData(parser.get(), &handler);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);

    // XML_Parse takes an int length, so very large documents go in pieces.
    constexpr std::size_t chunk = 1 << 24;
    do {
        std::size_t length = std::min(bytes.size(), chunk);
        bool last = length == bytes.size();
        if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(length), last) != XML_STATUS_OK) break;
        bytes.remove_prefix(length);
    } while (!bytes.empty());
    return std::move(handler.result);
}

}  // namespace SitemapParser

}  // namespace mossferry
