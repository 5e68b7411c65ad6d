/*
 * Collects the addresses that an HTML document or a stylesheet refers to, in one pass and without
 * building a tree. `ofHTML` has libxml2's events forwarded through three free functions to one
 * `Reader`, which appends to its `references` as elements open. The text of inline scripts and
 * style elements is gathered in `text_` until the end tag, and only then stored as a script or
 * searched for CSS addresses. `appendCSS` serves style attributes, style elements and whole
 * stylesheets alike.
 */
#include "core/site/PageReferences.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "core/common/Regex.h"
#include "core/common/Text.h"
#include "core/site/HTMLSAX.h"
#include "core/site/LinkRewriter.h"
#include "core/site/PageContent.h"

namespace mossferry {

namespace {

using Kind = PageReferences::Kind;
using Attributes = const xmlChar**;

const char* attribute(Attributes attributes, const char* name) { return HTMLSAX::attribute(attributes, name); }

// Compares case-sensitively, which also serves `<IMG>`, since libxml2's HTML parser reports
// element names in lower case.
bool is(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

/// Whether the space-separated list `value` holds `word`, ignoring case.
bool listHolds(const char* value, std::string_view word) {
    // Only `value` is lowered, so `word` must be passed in lower case. A null value becomes an
    // empty list, which holds nothing.
    const std::string lower = Text::lowercased(value ? value : "");
    for (std::size_t at = 0; at < lower.size();) {
        const auto start = lower.find_first_not_of(" \t\n\f\r", at);
        if (start == std::string::npos) break;
        // The last word has no separator after it, so its end is capped at the length. In
        // "Alternate StyleSheet" the words span 0 to 9 and 10 to 20, and the second matches
        // "stylesheet".
        const auto end = std::min(lower.find_first_of(" \t\n\f\r", start), lower.size());
        if (std::string_view(lower).substr(start, end - start) == word) return true;
        at = end;
    }
    return false;
}

/// A script type that runs as JavaScript: none, a JavaScript MIME type, or "module".
bool runsAsScript(const char* type) {
    if (!type) return true;
    const auto lower = Text::lowercased(Text::trimmed(type));
    // A data block such as "application/ld+json" matches none of these, so its text is not listed
    // as a script.
    return lower.empty() || lower == "module" || lower == "text/javascript" || lower == "application/javascript" ||
           lower == "text/ecmascript" || lower == "application/ecmascript";
}

const Regex& cssURLPattern() {
    // Compiled once, on the first call, and shared by all later ones.
    static const Regex pattern(LinkRewriter::cssURLPatternText);
    return pattern;
}

/// The address of each url(...) of `css`, the pattern the link rewriter rewrites by.
void appendCSS(std::string_view css, std::vector<PageReferences::Reference>& out) {
    // This plain search spares text without url(...) the regular expression.
    if (css.find("url(") != std::string_view::npos) {
        Regex::Search search(cssURLPattern());
        // Going on from at least `at + 1` keeps the loop moving even if a match were empty.
        for (std::size_t at = 0; at < css.size() && search.find(css, at); at = std::max(search.end(), at + 1))
            out.push_back({Kind::style, std::string(search.group(2))});
    }
    // @import "file.css" (the url(...) form is found above).
    for (auto at = css.find("@import"); at != std::string_view::npos; at = css.find("@import", at + 7)) {
        // 7 is the length of "@import". With the url(...) form the next character is "u", not a
        // quote, so that address is not listed a second time here.
        const auto quote = css.find_first_not_of(" \t\r\n", at + 7);
        if (quote == std::string_view::npos || (css[quote] != '"' && css[quote] != '\'')) continue;
        // The closing quote must be the same character as the opening one; without it nothing is
        // added. For `@import "a.css"` the quotes are at 8 and 14, so the 5 characters from 9 on
        // are taken.
        const auto end = css.find(css[quote], quote + 1);
        if (end != std::string_view::npos)
            out.push_back({Kind::stylesheet, std::string(css.substr(quote + 1, end - quote - 1))});
    }
}

// Holds the state of one document's parse, so each parse needs a fresh one.
class Reader {
public:
    PageReferences references;

    void start(const char* name, Attributes attributes) {
        // Style attributes and event handlers can sit on any element, so they are read before the
        // name is looked at. An element's CSS addresses therefore precede its own `src` or `href`.
        if (const char* style = attribute(attributes, "style")) appendCSS(style, references.references);
        handlers(attributes);
        if (is(name, "script")) {
            // With a `src`, `text_` stays empty, so whatever the element contains is dropped.
            if (const char* src = attribute(attributes, "src")) add(Kind::script, src);
            else if (runsAsScript(attribute(attributes, "type"))) text_.emplace(OpenText::Piece::script);
        } else if (is(name, "style")) {
            text_.emplace(OpenText::Piece::style);
        } else {
            element(name, attributes);
        }
    }

    void end(const char* name) {
        // End tags of other elements, and of scripts that were not opened for collecting, change
        // nothing.
        if (!text_ || !(is(name, "script") || is(name, "style"))) return;
        if (text_->piece == OpenText::Piece::script) references.inlineScripts.push_back(std::move(text_->text));
        else appendCSS(text_->text, references.references);
        // Closes the collection; otherwise the page text that follows would be appended too.
        text_.reset();
    }

    void characters(std::string_view text) {
        // The parser may deliver one element's text in several pieces, so they are joined here.
        if (text_) text_->text.append(text);
    }

private:
    struct OpenText {
        enum class Piece { script, style };
        explicit OpenText(Piece p) : piece(p) {}
        Piece piece;
        std::string text;
    };

    void add(Kind kind, const char* address) { references.references.push_back({kind, address}); }

    void addSrcset(const char* srcset) {
        if (!srcset) return;
        for (auto& address : PageContent::srcsetAddresses(srcset)) references.references.push_back({Kind::image, address});
    }

    void handlers(Attributes attributes) {
        // libxml2 passes null instead of an empty array for an element without attributes.
        if (!attributes) return;
        // The array alternates names and values and ends at a null name, hence the steps of two.
        for (std::size_t i = 0; attributes[i]; i += 2) {
            const std::string name = Text::lowercased(reinterpret_cast<const char*>(attributes[i]));
            // Any name starting with "on" and longer than that counts, without a list of known
            // events. An attribute written without a value has a null one and is skipped.
            if (name.size() > 2 && name.starts_with("on") && attributes[i + 1])
                references.eventHandlers.emplace_back(reinterpret_cast<const char*>(attributes[i + 1]));
        }
    }

    void element(const char* name, Attributes attributes) {
        const auto with = [&](Kind kind, const char* attributeName) {
            if (const char* value = attribute(attributes, attributeName)) add(kind, value);
        };
        if (is(name, "a") || is(name, "area")) {
            with(Kind::link, "href");
        } else if (is(name, "link")) {
            // `rel` is a list, so "alternate stylesheet" counts as a stylesheet, while a link
            // without `rel` is `linked`.
            with(listHolds(attribute(attributes, "rel"), "stylesheet") ? Kind::stylesheet : Kind::linked, "href");
        } else if (is(name, "img")) {
            with(Kind::image, "src");
            addSrcset(attribute(attributes, "srcset"));
        } else if (is(name, "source")) {
            with(Kind::media, "src");
            // A source element serves both video or audio (`src`) and picture (`srcset`), hence
            // the two kinds.
            addSrcset(attribute(attributes, "srcset"));
        } else if (is(name, "video")) {
            with(Kind::media, "src");
            with(Kind::image, "poster");
        } else if (is(name, "audio") || is(name, "track")) {
            with(Kind::media, "src");
        } else if (is(name, "iframe") || is(name, "frame")) {
            with(Kind::frame, "src");
        } else if (is(name, "embed")) {
            with(Kind::object, "src");
        } else if (is(name, "object")) {
            with(Kind::object, "data");
        } else if (is(name, "form")) {
            with(Kind::form, "action");
        } else if (is(name, "input") && listHolds(attribute(attributes, "type"), "image")) {
            with(Kind::image, "src");
        }
    }

    // Present only while an inline script or a style element is open.
    std::optional<OpenText> text_;
};

void onStart(void* context, const xmlChar* name, const xmlChar** attributes) {
    static_cast<Reader*>(context)->start(reinterpret_cast<const char*>(name), attributes);
}
void onEnd(void* context, const xmlChar* name) { static_cast<Reader*>(context)->end(reinterpret_cast<const char*>(name)); }
// The text is not null-terminated, so `length` alone marks its end.
void onCharacters(void* context, const xmlChar* text, int length) {
    static_cast<Reader*>(context)->characters(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

}  // namespace

PageReferences PageReferences::ofHTML(std::string_view html) {
    // Value-initialised so that the callbacks not set below are null.
    htmlSAXHandler sax{};
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;  // the text of script and style elements
    Reader reader;
    HTMLSAX::parse(html, sax, &reader);
    // A member of a local is not moved implicitly on return, so without `std::move` the lists
    // would be copied.
    return std::move(reader.references);
}

PageReferences PageReferences::ofCSS(std::string_view css) {
    PageReferences result;
    appendCSS(css, result.references);
    return result;
}

}  // namespace mossferry
