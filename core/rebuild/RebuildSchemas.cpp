/*
 * Defines the JSON shape of design and page answers and turns such answers into DesignSystem and
 * BuiltPage values. The schemas are built once and shared; the parsers read the answer text as
 * JSON and copy fields out under the same key names, so schema and parser must change together.
 * Fields a result cannot do without raise a bad-output error when they are no string, while the
 * others fall back to an empty one. The head HTML is cut down to font links on the way.
 */
#include "core/rebuild/RebuildSchemas.h"

// Must come before pcre2.h: it selects the 8-bit functions that unsuffixed names such as
// pcre2_compile stand for.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <vector>

#include "core/claude/ClaudeError.h"
#include "core/common/Error.h"
#include "core/common/Settings.h"

namespace mossferry::RebuildSchemas {

namespace {

JSONValue stringProperty(std::optional<std::string_view> description = std::nullopt) {
    JSONValue::Object property{{"type", "string"}};
    if (description) property["description"] = *description;
    return property;
}

// Both schemas name each of their properties as required and refuse others, so an answer that fits
// has exactly those keys; a new property belongs in both arguments.
JSONValue objectSchema(JSONValue::Object properties, JSONValue::Array required) {
    return JSONValue::object({
        {"type", "object"},
        {"properties", std::move(properties)},
        {"required", std::move(required)},
        {"additionalProperties", false},
    });
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

/// Every match of "<link\b[^>]*>", case-insensitively, in document order.
std::vector<std::string_view> linkTags(std::string_view html) {
    // Compiled on the first call and kept. Matching does not modify it, so calls can share it,
    // while each call creates match data of its own.
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        static constexpr std::string_view pattern = R"(<link\b[^>]*>)";
        int error = 0;
        PCRE2_SIZE offset = 0;
        return std::unique_ptr<pcre2_code, CodeDeleter>(
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_CASELESS, &error, &offset, nullptr));
    }();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    std::vector<std::string_view> tags;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(html.data());
    PCRE2_SIZE start = 0;
    // A result that is not positive, an error as well as no match, ends the search with the tags
    // found so far.
    while (start <= html.size() &&
           pcre2_match(code.get(), subject, html.size(), start, 0, data.get(), nullptr) > 0) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        // The tags are views into html, so they last only as long as the caller's text.
        tags.push_back(html.substr(ovector[0], ovector[1] - ovector[0]));
        start = ovector[1];  // a match always has at least "<link>", so this advances
    }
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

// Text outside link tags is dropped, and so is a link tag that names neither font host. The rest
// are copied unchanged, one per line; with none left the result is empty.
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
    try {
        return JSONValue::parse(text);
    } catch (const JSONError&) {
        // Only a JSON error is translated; other exceptions pass through as they are.
        throw ClaudeError::badOutput(failure);
    }
}

std::string stringOrEmpty(const JSONValue& answer, std::string_view key) {
    const std::string* value = answer[key].string();
    return value ? *value : std::string();
}

std::string requiredString(const JSONValue& answer, std::string_view key,
                           const std::string& failure) {
    const std::string* value = answer[key].string();
    // Only the type is tested: an empty string passes, while a number throws.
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

// Path and source hash come from the caller, not from the answer. RebuildPlanner later compares
// the hash with the capture's contentHash, so it must belong to the content this answer was made
// from, or a changed page would count as current.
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
