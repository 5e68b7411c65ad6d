#include "core/capture/SitemapParser.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/capture/GzipStream.h"
#include "core/common/Text.h"

namespace mossferry {
namespace {

struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserHandle = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

struct Handler {
    XML_Parser parser = nullptr;
    SitemapResult result;
    // The entry element now open, which decides the list a location goes to; a loc outside such an
    // entry is ignored.
    std::optional<std::string> parent;
    bool inLoc = false;
    std::string buffer;

    std::size_t locations() const { return result.pageURLs.size() + result.childSitemaps.size(); }

    // The parser is created without namespace processing, so names arrive as written: an image:loc
    // inside a url entry is not equal to loc and is not taken for a page.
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
            // The count grows by one at a time, so testing for equality is enough. The stop cannot
            // be resumed, and XML_Parse then reports an error, which closes the State.
            if (locations() == SitemapParser::maxLocations) XML_StopParser(parser, XML_FALSE);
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
    // Expat may deliver one text in several calls, so the pieces are joined here and parsed only
    // when the element ends.
    if (handler->inLoc) handler->buffer.append(text, static_cast<std::size_t>(length));
}

// Sitemaps have no use for entities of their own, and a few declared ones can expand a small
// document into gigabytes of location text; expat's own guard only steps in past a hundredfold.
void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    // Entity declarations stand in the DOCTYPE, ahead of the root element, so a document that has
    // one yields no locations.
    XML_StopParser(static_cast<Handler*>(data)->parser, XML_FALSE);
}

}  // namespace

struct SitemapParser::State {
    ParserHandle parser{XML_ParserCreate(nullptr)};
    Handler handler;
    std::size_t bytesRead = 0;
    bool open = true;  ///< whether the parser still takes input

    State() {
        if (!parser) {
            open = false;
            return;
        }
        handler.parser = parser.get();
        // Expat keeps this raw address, so a State must stay where it was built; SitemapParser
        // therefore holds it through a pointer.
        XML_SetUserData(parser.get(), &handler);
        XML_SetElementHandler(parser.get(), onStart, onEnd);
        XML_SetCharacterDataHandler(parser.get(), onText);
        XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);
    }

    void parse(std::string_view bytes, bool last) {
        if (!open) return;
        // XML_Parse takes an int length, so very large pieces go in parts.
        constexpr std::size_t part = 1 << 24;
        // The body runs at least once, so an empty last piece still tells expat that the document
        // is over. A last piece of 40 MiB goes in as 16, 16 and 8 MiB, and only the third is
        // marked final.
        do {
            const std::size_t length = std::min(bytes.size(), part);
            const bool final = last && length == bytes.size();
            if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(length), final) != XML_STATUS_OK || final) {
                open = false;
                return;
            }
            bytes.remove_prefix(length);
        } while (!bytes.empty());
    }
};

SitemapParser::SitemapParser() : state_(std::make_unique<State>()) {}

SitemapParser::~SitemapParser() = default;

bool SitemapParser::feed(std::string_view bytes) {
    State& state = *state_;
    // Cannot wrap around, because each piece is cut to the room left before it is counted. With
    // 100 bytes of room, a piece of 99 leaves the document open, while one of 100 is read whole
    // and ends it.
    const std::size_t room = maxDocumentBytes - state.bytesRead;
    const bool truncated = bytes.size() >= room;
    bytes = bytes.substr(0, std::min(bytes.size(), room));
    state.bytesRead += bytes.size();
    // Whatever follows the limit is never read; the document counts as broken off there.
    if (!bytes.empty() || truncated) state.parse(bytes, truncated);
    return state.open;
}

SitemapResult SitemapParser::finish() {
    state_->parse({}, true);
    // Leaves an empty result behind, so finishing a second time returns nothing new.
    return std::exchange(state_->handler.result, {});
}

SitemapResult SitemapParser::parse(std::string_view bytes) {
    SitemapParser parser;
    parser.feed(bytes);
    return parser.finish();
}

namespace {

/// Feeds a sitemap's body to its parser, inflating it first when it is gzip data (a ".xml.gz"
/// file, or a body sent with a gzip encoding the transport left as it came).
class SitemapBody {
public:
    explicit SitemapBody(SitemapParser& parser) : parser_(parser) {}

    /// False once nothing more will be read.
    bool feed(std::string_view bytes) {
        if (!decided_) {
            start_.append(bytes);
            if (start_.size() < 2) return true;  // too little yet to tell gzip data from XML
            decided_ = true;
            if (GzipStream::looksCompressed(start_)) gzip_.emplace(SitemapParser::maxDocumentBytes + 1);
            return pass(std::exchange(start_, {}));
        }
        return pass(bytes);
    }

    /// Passes on what was held back from a body too short to tell.
    void finish() {
        if (!decided_) parser_.feed(start_);
    }

private:
    bool pass(std::string_view bytes) {
        if (!gzip_) return parser_.feed(bytes);
        // The parser's own limit on the document bounds the inflated text, too.
        return gzip_->feed(bytes, [&](std::string_view text) { return parser_.feed(text); });
    }

    SitemapParser& parser_;
    std::string start_;
    bool decided_ = false;
    std::optional<GzipStream> gzip_;
};

}  // namespace

std::optional<SitemapResult> SitemapParser::fetch(HTTPTransport& transport, const HTTPRequest& request,
                                                  std::stop_token stop) {
    SitemapParser parser;
    SitemapBody body(parser);
    const HTTPResponse head = transport.stream(
        request, [&](const HTTPResponse& response, std::string_view bytes) {
            return response.status == 200 && body.feed(bytes);
        },
        stop);
    if (head.status != 200) return std::nullopt;
    body.finish();
    return parser.finish();
}

}  // namespace mossferry
