/*
 * Rewrites HTML and CSS as text so that images are offered in several sizes and formats. First
 * `measures` reads from the captures how wide each image was shown, keyed by local asset path;
 * `images` and `backgrounds` then combine those widths with the prepared variants. Both walk their
 * input once, copying the text between replaced spans unchanged and keeping in `copied` how far
 * they have got. Image tags are found by `eachTag`, split by `attributesOf` and written anew by
 * one `ImageWriter` per call, which remembers whether its first content image has passed.
 */
#include "core/site/ResponsiveMarkup.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace mossferry::ResponsiveMarkup {

namespace {

// An absent value marks a bare attribute such as `hidden`, written back without "="; `alt=""` has
// an empty value and keeps its quotes. Entities in values stay undecoded.
struct Attribute {
    std::string name;  ///< lower case
    std::optional<std::string> value;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// `word` must be in lower case, since only the text's side is lowered before comparing.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    return true;
}

/// Where the tag that starts at `at` ends (just past its ">"), quotes respected; npos when it
/// never ends.
std::size_t tagEnd(std::string_view html, std::size_t at) {
    char quote = 0;
    for (std::size_t i = at; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

/// The attributes of a start tag's text ("<img a=b c>"), in order.
std::vector<Attribute> attributesOf(std::string_view tag, std::size_t nameLength) {
    std::vector<Attribute> out;
    // Skips "<" and the name: for "img" with length 3, reading starts at index 4.
    std::size_t i = nameLength + 1;
    const std::size_t end = tag.size() - 1;  // the ">"
    while (i < end) {
        while (i < end && (isSpace(tag[i]) || tag[i] == '/')) ++i;
        const std::size_t nameStart = i;
        while (i < end && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '>' && tag[i] != '/') ++i;
        // No name could be read, at the tag's end or at a stray "=". Without this exit the loop
        // would stay on the same character for ever.
        if (i == nameStart) break;
        Attribute attribute{lowered(tag.substr(nameStart, i - nameStart)), std::nullopt};
        // `j` looks past spaces for an "=", while `i` stays at the name's end, so that a bare
        // attribute does not swallow the one after it.
        std::size_t j = i;
        while (j < end && isSpace(tag[j])) ++j;
        if (j < end && tag[j] == '=') {
            ++j;
            while (j < end && isSpace(tag[j])) ++j;
            if (j < end && (tag[j] == '"' || tag[j] == '\'')) {
                const char quote = tag[j];
                const std::size_t close = tag.find(quote, j + 1);
                const std::size_t stop = close == std::string_view::npos ? end : close;
                attribute.value = std::string(tag.substr(j + 1, stop - j - 1));
                i = std::min(stop + 1, end);
            } else {
                // An unquoted value runs to the next space, so the slashes of an address stay part
                // of it.
                const std::size_t start = j;
                while (j < end && !isSpace(tag[j])) ++j;
                attribute.value = std::string(tag.substr(start, j - start));
                i = j;
            }
        }
        out.push_back(std::move(attribute));
    }
    return out;
}

// The first attribute of that name with a value wins. The pointer leads into `attributes` and must
// not be used after the vector is changed.
const std::string* valueOf(const std::vector<Attribute>& attributes, std::string_view name) {
    for (const auto& attribute : attributes)
        if (attribute.name == name && attribute.value) return &*attribute.value;
    return nullptr;
}

// Reads leading digits, so "640px" gives 640; a null pointer, text without a number or one too
// large for an int gives 0, which callers take as unknown.
int number(const std::string* text) {
    int value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc()) return 0;
    return value;
}

// Turns "?a=1&amp;b=2" into "?a=1&b=2", as asset map keys are compared with plain ampersands. The
// search resumes after the kept "&", so each entity is decoded just once.
std::string decodedAmpersands(std::string text) {
    for (auto at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1)) text.erase(at + 1, 4);
    return text;
}

/// A value written back inside double quotes; values keep their entities as written.
std::string quoted(std::string_view value) {
    // A double quote can occur in a value that was single-quoted: `alt='5" pot'` becomes
    // `alt="5&quot; pot"`. "&" is left alone, or existing entities would be escaped twice.
    std::string out;
    for (char c : value) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

std::string attributeText(const Attribute& attribute) {
    return " " + attribute.name + (attribute.value ? "=\"" + quoted(*attribute.value) + "\"" : "");
}

// An image shown at several widths keeps the largest, so the size chosen suffices wherever it
// appears. A first sighting starts from 0.
void widen(std::map<std::string, int>& widths, const std::string& path, int width) {
    auto& known = widths[path];
    known = std::max(known, width);
}

const std::string* localPath(const std::map<std::string, std::string>& assetMap, const std::string* address) {
    if (!address) return nullptr;
    const auto found = assetMap.find(decodedAmpersands(*address));
    return found == assetMap.end() ? nullptr : &found->second;
}

/// Calls `visit(tagText, start, end)` for every start tag named `name` in `html`.
template <class Visit>
void eachTag(std::string_view html, std::string_view name, Visit visit) {
    const std::string open = "<" + std::string(name);
    for (std::size_t at = 0; (at = html.find('<', at)) != std::string_view::npos;) {
        const std::size_t after = at + open.size();
        // The name must be followed by a space, ">" or "/", so that "<img" does not match
        // "<imgbox>".
        if (!startsWithNoCase(html, at, open) || after >= html.size() ||
            !(isSpace(html[after]) || html[after] == '>' || html[after] == '/')) {
            ++at;
            continue;
        }
        const std::size_t end = tagEnd(html, after);
        // An unfinished tag ends the walk without a visit; `images` then copies it through with
        // the remaining text.
        if (end == std::string_view::npos) return;
        visit(html.substr(at, end - at), at, end);
        at = end;
    }
}

class ImageWriter {
public:
    ImageWriter(const std::map<std::string, ResponsiveImage>& images, const Measures& measures, Loading loading)
        : images_(images), measures_(measures), loading_(loading) {}

    // `src` is looked up as a key of `images_`, so it must already be a site path. An unknown
    // image still gets its loading and decoding attributes, but keeps its own address, `srcset`
    // and `sizes`.
    std::string write(std::string_view tag, bool insidePicture) {
        auto attributes = attributesOf(tag, 3);
        const std::string* src = valueOf(attributes, "src");
        const auto found = src ? images_.find(*src) : images_.end();
        const ResponsiveImage* image = found == images_.end() ? nullptr : &found->second;
        // The width noted on this tag comes first; the widest one measured over all captures only
        // stands in when it is missing or 0.
        int rendered = number(valueOf(attributes, "data-w"));
        if (image && rendered == 0)
            if (auto measured = measures_.imageWidths.find(image->original); measured != measures_.imageWidths.end())
                rendered = measured->second;
        const bool responsive = image && image->hasVariants();
        // Asked once per tag, since in content mode the call itself marks the first image as seen.
        auto hint = loadingHint();
        // A lazy image is laid out before it loads, so the browser can take its real width
        // ("auto"); the captured width is the answer of browsers that cannot.
        const bool lazy = hint && hint->name == "loading";
        const std::string sizes = (lazy ? "auto, " : "") + sizesFor(rendered);
        // Must be read before the attributes are changed below.
        const bool hasSize = valueOf(attributes, "width") && valueOf(attributes, "height");
        // Removes what is written again further down, so that no attribute appears twice, and
        // `data-w`, which only serves this calculation.
        std::erase_if(attributes, [&](const Attribute& a) {
            return a.name == "data-w" || a.name == "loading" || a.name == "fetchpriority" || a.name == "decoding" ||
                   (responsive && (a.name == "srcset" || a.name == "sizes"));
        });
        if (responsive)
            for (auto& attribute : attributes)
                if (attribute.name == "src") attribute.value = image->fallback();
        if (responsive) {
            attributes.push_back({"srcset", image->srcset(image->fallbackFormat)});
            attributes.push_back({"sizes", sizes});
        }
        // The intrinsic size lets the browser reserve the space before the image arrives. Both
        // attributes are replaced together, as one kept beside a new one could give a false ratio.
        if (image && !hasSize && image->width > 0 && image->height > 0) {
            std::erase_if(attributes, [](const Attribute& a) { return a.name == "width" || a.name == "height"; });
            attributes.push_back({"width", std::to_string(image->width)});
            attributes.push_back({"height", std::to_string(image->height)});
        }
        attributes.push_back({"decoding", "async"});
        if (hint) attributes.push_back(*hint);
        std::string out = "<img";
        for (const auto& attribute : attributes) out += attributeText(attribute);
        out += ">";
        // An image already in a `<picture>` is not wrapped again, as these elements do not nest.
        if (!responsive || insidePicture) return out;
        // A browser takes the first source whose type it supports, so AVIF comes before WebP and
        // the `<img>` comes last.
        return "<picture>" + source(*image, "avif", sizes) + source(*image, "webp", sizes) + out + "</picture>";
    }

private:
    std::optional<Attribute> loadingHint() {
        switch (loading_) {
            case Loading::eager: return std::nullopt;
            case Loading::lazy: return Attribute{"loading", "lazy"};
            // The first image is probably visible at once and is fetched with high priority; those
            // after it wait until they are needed.
            case Loading::content:
                if (seenContent_) return Attribute{"loading", "lazy"};
                seenContent_ = true;
                return Attribute{"fetchpriority", "high"};
        }
        return std::nullopt;
    }

    static std::string source(const ResponsiveImage& image, std::string_view format, const std::string& sizes) {
        // The `<img>` itself already offers the fallback format, so a WebP original gets no second
        // WebP list.
        if (format == image.fallbackFormat) return {};
        const std::string srcset = image.srcset(format);
        if (srcset.empty()) return {};
        return "<source type=\"image/" + std::string(format) + "\" srcset=\"" + quoted(srcset) + "\" sizes=\"" + sizes +
               "\">";
    }

    const std::map<std::string, ResponsiveImage>& images_;
    const Measures& measures_;
    Loading loading_;
    bool seenContent_ = false;
};

/// Whether `<picture>` elements are open at `at`, counted from `from` with `depth` open there.
int pictureDepth(std::string_view html, std::size_t from, std::size_t at, int depth) {
    for (std::size_t i = html.find('<', from); i != std::string_view::npos && i < at; i = html.find('<', i + 1)) {
        if (startsWithNoCase(html, i, "<picture")) ++depth;
        else if (startsWithNoCase(html, i, "</picture") && depth > 0) --depth;
    }
    return depth;
}

}  // namespace

Measures measures(const std::vector<PageCapture>& captures, const std::map<std::string, std::string>& assetMap) {
    Measures out;
    for (const auto& capture : captures) {
        const std::string_view html = capture.reducedHTML;
        eachTag(html, "img", [&](std::string_view tag, std::size_t, std::size_t) {
            const auto attributes = attributesOf(tag, 3);
            if (const std::string* local = localPath(assetMap, valueOf(attributes, "src")))
                widen(out.imageWidths, *local, number(valueOf(attributes, "data-w")));
        });
        // Background boxes are found by the exact text `data-bg="..." data-bw="..."`, with one
        // space between; the offsets 9 and 10 are the lengths of the two openings. A box without
        // the width directly after it is skipped.
        for (std::size_t at = html.find("data-bg=\""); at != std::string_view::npos; at = html.find("data-bg=\"", at + 1)) {
            const std::size_t close = html.find('"', at + 9);
            if (close == std::string_view::npos) break;
            const std::string address(html.substr(at + 9, close - at - 9));
            const std::string_view rest = html.substr(close + 1, 24);
            if (!rest.starts_with(" data-bw=\"")) continue;
            const std::string width(rest.substr(10, rest.find('"', 10) - 10));
            if (const std::string* local = localPath(assetMap, &address)) widen(out.boxWidths, *local, number(&width));
        }
    }
    return out;
}

// An unknown width, or one of at least nine tenths of the capture viewport, counts as full width.
// Below that, 400 gives "(max-width: 767px) 100vw, 400px".
std::string sizesFor(int renderedWidth) {
    if (renderedWidth <= 0 || renderedWidth * 10 >= captureViewportWidth * 9) return "100vw";
    // Narrow screens stack the columns, so an image there takes the whole width.
    return "(max-width: 767px) 100vw, " + std::to_string(renderedWidth) + "px";
}

std::string images(std::string_view html, const std::map<std::string, ResponsiveImage>& images,
                   const Measures& measures, Loading loading) {
    ImageWriter writer(images, measures, loading);
    std::string out;
    out.reserve(html.size() + html.size() / 4);
    std::size_t copied = 0;
    int depth = 0;
    eachTag(html, "img", [&](std::string_view tag, std::size_t start, std::size_t end) {
        // Counts only the text since the previous image and carries the depth on, so it must run
        // before `copied` moves.
        depth = pictureDepth(html, copied, start, depth);
        out.append(html.substr(copied, start - copied));
        out += writer.write(tag, depth > 0);
        copied = end;
    });
    out.append(html.substr(copied));
    return out;
}

std::string backgrounds(std::string_view css, const std::map<std::string, ResponsiveImage>& images,
                        const Measures& measures) {
    std::string out;
    std::size_t copied = 0;
    // Replaces just the address, leaving quotes and brackets in place. An address without variants
    // is skipped without moving `copied`, so its text goes out with the next copy.
    for (std::size_t at = css.find("url("); at != std::string_view::npos; at = css.find("url(", at + 4)) {
        std::size_t start = at + 4;
        while (start < css.size() && (isSpace(css[start]) || css[start] == '"' || css[start] == '\'')) ++start;
        std::size_t stop = start;
        while (stop < css.size() && !isSpace(css[stop]) && css[stop] != '"' && css[stop] != '\'' && css[stop] != ')') ++stop;
        const auto found = images.find(std::string(css.substr(start, stop - start)));
        if (found == images.end() || !found->second.hasVariants()) continue;
        const auto box = measures.boxWidths.find(found->first);
        const int width = box == measures.boxWidths.end() || box->second <= 0 ? captureViewportWidth : box->second;
        out.append(css.substr(copied, start - copied));
        // Twice the box's width keeps the background sharp on screens with two device pixels per
        // CSS pixel: a 600 px box asks for at least 1200.
        out += found->second.atLeast(2 * width);
        copied = stop;
    }
    out.append(css.substr(copied));
    return out;
}

}  // namespace mossferry::ResponsiveMarkup
