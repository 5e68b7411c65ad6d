/*
 * Parses a page in one pass of SAX events and collects its visible text, addresses, forms and head
 * data. The callbacks at the end forward parser events to a `Reader`, which pushes a record for an
 * element when it starts and undoes that record's effects when it ends. Counters and flags derived
 * from the open elements decide where incoming characters go. `parse` must call `finish` after the
 * last event, since labels can only be matched to controls by id once the whole page is read.
 */
#include "core/site/PageContent.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "core/common/Regex.h"
#include "core/common/Text.h"
#include "core/site/HTMLSAX.h"
#include "core/site/LinkRewriter.h"

namespace mossferry {

namespace {

using Attributes = const xmlChar**;

const char* attribute(Attributes attributes, const char* name) { return HTMLSAX::attribute(attributes, name); }

// Merges an absent attribute with an empty one. Where the difference matters, as for a link
// without href, callers use `attribute` and test for null.
std::string attributeText(Attributes attributes, const char* name) {
    const char* value = attribute(attributes, name);
    return value ? value : "";
}

// Changes A to Z only and ignores the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), asciiLower);
    return out;
}

/// Whether the space-separated list `value` holds `token`, ignoring ASCII case.
bool hasToken(std::string_view value, std::string_view token) {
    // Only the list is lower-cased, so `token` must already be in lower case.
    const std::string lower = asciiLowercased(value);
    for (std::size_t start = 0; start < lower.size();) {
        // The clamp matters for the last token: without it, `end + 1` would wrap from npos to 0
        // and the loop would start over. For "preload Stylesheet" the tokens are bytes 0 to 7 and
        // 8 to 18.
        const auto end = std::min(lower.find_first_of(" \t\n\f\r", start), lower.size());
        if (std::string_view(lower).substr(start, end - start) == token) return true;
        start = end + 1;
    }
    return false;
}

// A space is only noted when seen and is written before the next visible character, so a run of
// any length gives one space: " About \n us " becomes "About us".
std::string collapsedAndTrimmed(std::string_view text) {
    std::string out;
    bool space = false;
    Text::forEachCodePoint(Text::trimmed(text), [&](Text::CodePoint point) {
        if (Text::isWhiteSpace(point.value)) {
            space = true;
            return;
        }
        if (space) out += ' ';
        space = false;
        out.append(point.bytes);
    });
    return out;
}

// Compares exactly, which suffices for element names because libxml2's HTML parser gives them in
// lower case. Attribute values must be lower-cased first.
template <std::size_t N>
bool isOneOf(const char* name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), std::string_view(name)) != names.end();
}

/// Elements that flow within a line: no line break at their edges.
constexpr std::array<std::string_view, 28> inlineElements = {
    "a", "abbr", "b", "bdi", "bdo", "cite", "code", "data", "del", "dfn", "em", "font", "i", "ins",
    "kbd", "label", "mark", "nobr", "q", "s", "samp", "small", "span", "strong", "sub", "sup", "time", "u"};

/// Elements whose content is never shown as text of the page.
constexpr std::array<std::string_view, 7> textlessElements = {"head", "noscript", "script", "style",
                                                               "svg", "template", "title"};

/// Input types that hold no value of the visitor's.
constexpr std::array<std::string_view, 5> valuelessInputs = {"button", "hidden", "image", "reset", "submit"};

// ---- CSS url(...) addresses, found with the link rewriter's own pattern ----

const Regex& cssURLPattern() {
    // Compiled once, on first use, and shared by later calls.
    static const Regex pattern(LinkRewriter::cssURLPatternText);
    return pattern;
}

void appendCSSAddresses(std::string_view css, std::vector<std::string>& out) {
    // A cheap test that spares the regular expression for CSS without addresses, which is common
    // in style attributes.
    if (css.find("url(") == std::string_view::npos) return;
    Regex::Search search(cssURLPattern());
    // The next search starts at the end of the match but at least one byte further on, so the loop
    // advances even if a match is empty.
    for (std::size_t at = 0; at < css.size() && search.find(css, at); at = std::max(search.end(), at + 1))
        out.emplace_back(search.group(2));
}

// ---- The SAX handler ----

/// What a label element holds while it is open.
struct OpenLabel {
    std::string forID;
    std::string text;
    // Indices and not pointers, because the vectors they lead into may move their elements as they
    // grow.
    std::optional<std::pair<std::size_t, std::size_t>> control;  // form and control index
};

/// One open element: what closing it undoes.
struct OpenElement {
    bool lineBreak = false;  // not inline: a line feed at its end
    bool hidesText = false;
    bool svg = false;
    bool title = false;
    bool style = false;
    bool form = false;
    bool label = false;
    // Set only if this element really opened a link. An anchor without href leaves it false, so
    // its end does not close a link.
    bool link = false;
};

// Serves a single parse: the title is taken once and `content` is moved out at the end. Starts and
// ends are paired by the stack alone, without comparing element names.
class Reader {
public:
    PageContent content;

    void start(const char* name, Attributes attributes) {
        OpenElement open;
        open.lineBreak = !isOneOf(name, inlineElements);
        open.svg = std::strcmp(name, "svg") == 0;
        open.hidesText = isOneOf(name, textlessElements) || hiddenByAttribute(attributes);
        // Comes before `readElement` so that a link's text range begins after the line feed. A
        // hidden block breaks the line too, although its text is left out.
        if (open.lineBreak) breakLine();
        // A counter and not a flag, because hiding elements nest: after a script inside a hidden
        // div ends, the count falls from 2 to 1 and the rest of the div stays hidden.
        if (open.hidesText) ++hidden_;
        if (open.svg) ++svg_;
        if (const char* style = attribute(attributes, "style")) appendCSSAddresses(style, content.images);
        // Runs for hidden elements as well: their links, images and forms are recorded and only
        // their text is withheld. It also sets the flags that `end` acts on, so the record is
        // pushed afterwards.
        readElement(name, attributes, open);
        stack_.push_back(open);
    }

    void end() {
        // An end without a matching start is ignored.
        if (stack_.empty()) return;
        const OpenElement open = stack_.back();
        stack_.pop_back();
        if (open.hidesText) --hidden_;
        if (open.svg) --svg_;
        if (open.title) finishTitle();
        if (open.style) finishStyle();
        if (open.form) openForms_.pop_back();
        if (open.label) finishLabel();
        if (open.link) finishLink();
        // Must follow `finishLink`, or the line feed would count as part of the link's text.
        if (open.lineBreak) breakLine();
    }

    void characters(std::string_view text) {
        // Title and style text is taken before the hidden test, because both elements hide their
        // content and the test would drop it. Text is appended since one run may arrive in several
        // pieces.
        if (inTitle_) title_.append(text);
        if (inStyle_) style_.append(text);
        if (hidden_ > 0) return;
        content.text.append(text);
        if (label_) label_->text.append(text);
    }

    // Closes what a cut-off page left open. The id matching comes last so that a label closed here
    // takes part in it.
    void finish() {
        finishLink();
        finishLabel();
        attachLabelsByID();
    }

private:
    // The mere presence of "hidden" counts, whatever its value, while "aria-hidden" counts only
    // when it is "true".
    static bool hiddenByAttribute(Attributes attributes) {
        const char* ariaHidden = attribute(attributes, "aria-hidden");
        return attribute(attributes, "hidden") || (ariaHidden && asciiLowercased(ariaHidden) == "true");
    }

    // Adds no line feed at the start of the text or after another one, so nested blocks do not
    // pile up empty lines: a div holding a paragraph "a", followed by a paragraph "b", gives
    // "a\nb".
    void breakLine() {
        if (!content.text.empty() && content.text.back() != '\n') content.text += '\n';
    }

    void readElement(const char* name, Attributes attributes, OpenElement& open) {
        const std::string_view tag(name);
        if (tag == "a" || tag == "area") open.link = startLink(attributes);
        else if (tag == "img") readImage(attributes);
        else if (tag == "source") readSource(attributes);
        else if (tag == "video") readPoster(attributes);
        else if (tag == "link") readStylesheet(attributes);
        else if (tag == "script") readAddress(attributes, "src", content.scripts);
        else if (tag == "meta") readMeta(attributes);
        else if (tag == "h1" && svg_ == 0) ++content.h1Count;
        else if (tag == "title") open.title = startTitle();
        else if (tag == "style") open.style = inStyle_ = true;
        else if (tag == "form") open.form = startForm();
        else if (tag == "label") open.label = startLabel(attributes);
        else if (tag == "input" || tag == "textarea" || tag == "select") readControl(tag, attributes);
    }

    static void readAddress(Attributes attributes, const char* name, std::vector<std::string>& out) {
        if (const char* value = attribute(attributes, name)) out.emplace_back(value);
    }

    bool startLink(Attributes attributes) {
        const char* href = attribute(attributes, "href");
        if (!href) return false;
        finishLink();  // links do not nest
        // The range is in bytes of `content.text` and starts out empty; `finishLink` sets its end.
        // After "Hi ", a link reading "café" spans 3 to 8, as "é" takes two bytes.
        content.links.push_back({href, content.text.size(), content.text.size()});
        openLink_ = content.links.size() - 1;
        return true;
    }

    // Does nothing when no link is open, so a new link, an end tag and `finish` may all call it.
    void finishLink() {
        if (!openLink_) return;
        content.links[*openLink_].textEnd = content.text.size();
        openLink_.reset();
    }

    void readImage(Attributes attributes) {
        const char* src = attribute(attributes, "src");
        const auto candidates = PageContent::srcsetAddresses(attributeText(attributes, "srcset"));
        // An empty src falls through to the srcset. With no src and "a.jpg 1x, b.jpg 2x", only
        // a.jpg counts as fetched, while both go into `images`.
        if (src && *src) content.fetchedImages.emplace_back(src);
        else if (!candidates.empty()) content.fetchedImages.push_back(candidates.front());
        if (src) content.images.emplace_back(src);
        content.images.insert(content.images.end(), candidates.begin(), candidates.end());
    }

    // Adds nothing to `fetchedImages`: a source only offers alternatives, and the img beside it
    // has its own entry there.
    void readSource(Attributes attributes) {
        readAddress(attributes, "src", content.images);
        const auto candidates = PageContent::srcsetAddresses(attributeText(attributes, "srcset"));
        content.images.insert(content.images.end(), candidates.begin(), candidates.end());
    }

    void readPoster(Attributes attributes) {
        const char* poster = attribute(attributes, "poster");
        if (!poster || !*poster) return;
        content.images.emplace_back(poster);
        content.fetchedImages.emplace_back(poster);
    }

    void readStylesheet(Attributes attributes) {
        if (hasToken(attributeText(attributes, "rel"), "stylesheet")) readAddress(attributes, "href", content.stylesheets);
    }

    void readMeta(Attributes attributes) {
        // The first description wins even if it is empty. One without a content attribute is
        // stored as an empty string, which differs from no description at all.
        if (content.metaDescription || asciiLowercased(attributeText(attributes, "name")) != "description") return;
        content.metaDescription = attributeText(attributes, "content");
    }

    bool startTitle() {
        // An SVG may hold title elements of its own, and these must not be taken for the page's.
        // `start` has already counted an enclosing svg at this point.
        if (titleSeen_ || svg_ > 0) return false;
        titleSeen_ = inTitle_ = true;
        return true;
    }

    void finishTitle() {
        inTitle_ = false;
        content.title = collapsedAndTrimmed(title_);
    }

    void finishStyle() {
        inStyle_ = false;
        appendCSSAddresses(style_, content.images);
        // Without this, the next style element would add the same addresses again.
        style_.clear();
    }

    bool startForm() {
        openForms_.push_back(content.forms.size());
        content.forms.emplace_back();
        return true;
    }

    bool startLabel(Attributes attributes) {
        finishLabel();  // labels do not nest
        label_ = OpenLabel{attributeText(attributes, "for"), {}, std::nullopt};
        return true;
    }

    // A label goes to the control nested in it, or else is kept under its "for" id until `finish`.
    // One with neither is dropped. The stored indices stay valid because forms and controls are
    // only ever appended.
    void finishLabel() {
        if (!label_) return;
        const std::string text = collapsedAndTrimmed(label_->text);
        if (label_->control) content.forms[label_->control->first].controls[label_->control->second].label = text;
        else if (!label_->forID.empty()) labelsByID_.emplace_back(label_->forID, text);
        label_.reset();
    }

    void readControl(std::string_view tag, Attributes attributes) {
        // Controls outside a form are not recorded.
        if (openForms_.empty()) return;
        // An input without a type gives an empty string here, which is not in the list, so it is
        // kept as a control that takes a value.
        if (tag == "input" && isOneOf(asciiLowercased(attributeText(attributes, "type")).c_str(), valuelessInputs))
            return;
        const std::size_t form = openForms_.back();
        auto& controls = content.forms[form].controls;
        controls.push_back({attributeText(attributes, "name"), attributeText(attributes, "id"), {},
                            attributeText(attributes, "placeholder"), attributeText(attributes, "aria-label")});
        // Only the first control inside a label gets its text. A label with a "for" is matched by
        // id alone, even when it encloses a control.
        if (label_ && !label_->control && label_->forID.empty())
            label_->control = std::pair(form, controls.size() - 1);
    }

    /// Gives controls the text of the labels that name them by id.
    void attachLabelsByID() {
        for (auto& form : content.forms)
            for (auto& control : form.controls) {
                // Text from an enclosing label takes precedence over a label that names the id.
                if (!control.label.empty() || control.id.empty()) continue;
                // Labels are tried in the order they were closed, and the first one for an id
                // wins. They may stand before or after the control and outside its form.
                for (const auto& [id, text] : labelsByID_)
                    if (id == control.id) {
                        control.label = text;
                        break;
                    }
            }
    }

    std::vector<OpenElement> stack_;
    // The number of open elements that hide text; characters are kept only while it is 0.
    int hidden_ = 0;
    int svg_ = 0;
    std::vector<std::size_t> openForms_;  // indices in content.forms, innermost last
    bool titleSeen_ = false;
    bool inTitle_ = false;
    bool inStyle_ = false;
    std::string title_;
    std::string style_;
    std::optional<OpenLabel> label_;
    std::optional<std::size_t> openLink_;  // index in content.links
    std::vector<std::pair<std::string, std::string>> labelsByID_;
};

Reader& readerOf(void* context) { return *static_cast<Reader*>(context); }

void onStart(void* context, const xmlChar* name, const xmlChar** attributes) {
    readerOf(context).start(reinterpret_cast<const char*>(name), attributes);
}

// The name is not needed, as the top of the stack tells what is being closed.
void onEnd(void* context, const xmlChar*) { readerOf(context).end(); }

void onCharacters(void* context, const xmlChar* text, int length) {
    readerOf(context).characters(std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)));
}

// Events left null are skipped, so comments add nothing to the text. White space the parser deems
// ignorable is still passed on, so that words it separates do not run together.
htmlSAXHandler handler() {
    htmlSAXHandler sax{};
    sax.startElement = onStart;
    sax.endElement = onEnd;
    sax.characters = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.cdataBlock = onCharacters;  // the text of script and style elements
    return sax;
}

}  // namespace

PageContent PageContent::parse(std::string_view html) {
    htmlSAXHandler sax = handler();
    Reader reader;
    HTMLSAX::parse(html, sax, &reader);
    // Must run before `content` is moved out, as it still changes links and form labels.
    reader.finish();
    return std::move(reader.content);
}

// In "a,b.jpg 1x, c.jpg" the first address runs to the space and keeps its inner comma, "1x" is
// passed over up to the next comma, and c.jpg follows.
std::vector<std::string> PageContent::srcsetAddresses(std::string_view srcset) {
    constexpr std::string_view space = " \t\n\f\r";
    std::vector<std::string> addresses;
    std::size_t at = 0;
    while (at < srcset.size()) {
        at = srcset.find_first_not_of(" \t\n\f\r,", at);
        if (at == std::string_view::npos) break;
        auto end = std::min(srcset.find_first_of(space, at), srcset.size());
        std::string_view address = srcset.substr(at, end - at);
        // A comma directly after the address ends the candidate without descriptors. If the scan
        // below ran anyway, it would swallow the next one: in "a.jpg, b.jpg 2x", b.jpg would be
        // lost.
        const bool endsCandidate = address.ends_with(',');
        while (address.ends_with(',')) address.remove_suffix(1);
        if (!address.empty()) addresses.emplace_back(address);
        at = end;
        if (endsCandidate) continue;
        // Descriptors run to the next comma outside parentheses.
        for (int depth = 0; at < srcset.size() && (depth > 0 || srcset[at] != ','); ++at)
            depth += srcset[at] == '(' ? 1 : srcset[at] == ')' ? -1 : 0;
    }
    return addresses;
}

}  // namespace mossferry
