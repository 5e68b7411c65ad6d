/*
 * Defines the answer format for Claude's two kinds of rebuild answer, and turns each answer text
 * into a project type. The schemas describe what a request asks for, and the parsers check again
 * on receipt, because they throw on a missing essential text instead of building half a page. Head
 * HTML from the design answer passes through the link filter before it is stored. The schemas and
 * the link pattern are function-local statics, built once and then only read.
 */
#include "core/rebuild/RebuildSchemas.h"

#include <memory>
#include <vector>

#include "core/claude/ClaudeError.h"
#include "core/common/Error.h"
#include "core/common/Regex.h"
#include "core/common/Settings.h"

namespace mossferry::RebuildSchemas {

namespace {

// Without a description the key is left out altogether, so the schema never holds an empty or null
// one.
JSONValue stringProperty(std::optional<std::string_view> description = std::nullopt) {
    JSONValue::Object property{{"type", "string"}};
    if (description) property["description"] = *description;
    return property;
}

// Extra keys are ruled out, so a new field must be added both to the properties and to the
// required names passed in.
JSONValue objectSchema(JSONValue::Object properties, JSONValue::Array required) {
    return JSONValue::object({
        {"type", "object"},
        {"properties", std::move(properties)},
        {"required", std::move(required)},
        {"additionalProperties", false},
    });
}

/// Every match of "<link\b[^>]*>", case-insensitively, in document order.
std::vector<std::string_view> linkTags(std::string_view html) {
    // The tags are views, not copies, so the HTML passed in must outlive the returned list.
    static const Regex pattern(R"(<link\b[^>]*>)", Regex::caseless);
    Regex::Search search(pattern);
    std::vector<std::string_view> tags;
    // A match always has at least "<link>", so each one advances.
    for (std::size_t start = 0; search.find(html, start); start = search.end()) tags.push_back(search.group(0));
    return tags;
}

}  // namespace

const JSONValue& design() {
    static const JSONValue schema = objectSchema(
        {{"css", stringProperty()},
         {"headerHTML", stringProperty()},
         {"footerHTML", stringProperty()},
         {"headHTML", stringProperty()},
         {"notes", stringProperty()}},
        {"css", "headerHTML", "footerHTML", "headHTML", "notes"});
    return schema;
}

const JSONValue& page() {
    static const JSONValue schema = objectSchema(
        {{"title", stringProperty()},
         {"metaDescription", stringProperty()},
         {"bodyHTML", stringProperty("Contents of <main> only, without header/footer.")},
         {"pageCSS", stringProperty("Page-specific CSS, or empty.")},
         {"notes", stringProperty("Anything that could not be migrated faithfully, or empty.")}},
        {"title", "metaDescription", "bodyHTML", "pageCSS", "notes"});
    return schema;
}

// Two font links with a script between them come back as two lines: the newline goes in only
// before a second or later tag, so there is none at the end.
std::string headFilter(std::string_view headHTML) {
    std::string kept;
    for (std::string_view tag : linkTags(headHTML)) {
        if (tag.find(Settings::googleFontsCSSHost) == std::string_view::npos &&
            tag.find(Settings::googleFontsFileHost) == std::string_view::npos)
            continue;
        if (!kept.empty()) kept += '\n';
        kept += tag;
    }
    return kept;
}

}  // namespace mossferry::RebuildSchemas

namespace mossferry::Rebuilder {

namespace {

/// The answer as JSON; `failure` is thrown when it is not JSON at all.
JSONValue parsed(std::string_view text, const std::string& failure) {
    // Only a JSON error is translated; any other exception passes through unchanged.
    try {
        return JSONValue::parse(text);
    } catch (const JSONError&) {
        throw ClaudeError::badOutput(failure);
    }
}

// For texts a page can do without: a value that is not a string becomes empty rather than failing
// the whole answer.
std::string stringOrEmpty(const JSONValue& answer, std::string_view key) {
    const std::string* value = answer[key].string();
    return value ? *value : std::string();
}

// Checks the type only, so an empty string is accepted; a design without a footer may thus answer
// with "".
std::string requiredString(const JSONValue& answer, std::string_view key,
                           const std::string& failure) {
    const std::string* value = answer[key].string();
    if (!value) throw ClaudeError::badOutput(failure);
    return *value;
}

}  // namespace

DesignSystem parseDesign(std::string_view text) {
    const std::string failure = "design system JSON";
    const JSONValue answer = parsed(text, failure);
    DesignSystem design;
    design.css = requiredString(answer, "css", failure);
    design.headerHTML = requiredString(answer, "headerHTML", failure);
    design.footerHTML = requiredString(answer, "footerHTML", failure);
    design.headHTML = RebuildSchemas::headFilter(stringOrEmpty(answer, "headHTML"));
    design.notes = stringOrEmpty(answer, "notes");
    return design;
}

// The caller's hash is stored because RebuildPlanner later compares it with the capture's content
// hash to decide whether this page is current.
BuiltPage parsePage(std::string_view text, std::string_view path, std::string_view sourceHash) {
    const std::string failure = "page JSON for " + std::string(path);
    const JSONValue answer = parsed(text, failure);
    BuiltPage page;
    page.path = path;
    page.bodyHTML = requiredString(answer, "bodyHTML", failure);
    page.title = stringOrEmpty(answer, "title");
    page.metaDescription = stringOrEmpty(answer, "metaDescription");
    page.pageCSS = stringOrEmpty(answer, "pageCSS");
    page.notes = stringOrEmpty(answer, "notes");
    page.sourceHash = sourceHash;
    return page;
}

}  // namespace mossferry::Rebuilder
