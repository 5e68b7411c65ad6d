/*
 * Drives libxml2's push parser, which calls the handler's callbacks while parse() is running;
 * attribute() reads the attribute array that a start tag callback receives.
 */
#include "core/site/HTMLSAX.h"

#include <libxml/parser.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace mossferry {

namespace {

struct ParserDeleter {
    void operator()(htmlParserCtxtPtr parser) const { htmlFreeParserCtxt(parser); }
};

}  // namespace

void HTMLSAX::parse(std::string_view html, htmlSAXHandler& sax, void* context) {
    static std::once_flag initialised;
    // The library's global setup runs once, even when several threads come to their first parse
    // together.
    std::call_once(initialised, [] { xmlInitParser(); });
    const std::unique_ptr<htmlParserCtxt, ParserDeleter> parser(
        htmlCreatePushParserCtxt(&sax, context, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
    if (!parser) throw std::bad_alloc();
    htmlCtxtUseOptions(parser.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                         HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
    // The parser takes an int length, so a text over 1 GiB goes in pieces.
    constexpr std::size_t chunk = 1 << 30;
    // The last piece carries the terminate flag, which makes the parser finish the document.
    // Testing at the end of the loop gives an empty text that closing call too.
    do {
        const auto piece = html.substr(0, chunk);
        html.remove_prefix(piece.size());
        htmlParseChunk(parser.get(), piece.data(), static_cast<int>(piece.size()), html.empty() ? 1 : 0);
    } while (!html.empty());
}

const char* HTMLSAX::attribute(const xmlChar** attributes, const char* name) {
    if (!attributes) return nullptr;
    // Names and values alternate up to a null name, hence the step of 2.
    for (std::size_t i = 0; attributes[i]; i += 2)
        if (std::strcmp(reinterpret_cast<const char*>(attributes[i]), name) == 0)
            return attributes[i + 1] ? reinterpret_cast<const char*>(attributes[i + 1]) : "";
    return nullptr;
}

}  // namespace mossferry
