/*
 * Builds the three kinds of request a rebuild sends: the shared design, one page, and a revision
 * of one page. Each puts fixed prompts in the system blocks and everything that varies by page in
 * a single user message, screenshots first. The small text builders turn captured data into lines,
 * which the request builders join under headings. Page and revision requests share their system
 * blocks and their schema, so one parser reads both answers. The two head-keeping functions work
 * afterwards, on the parsed answer.
 */
#include "core/rebuild/Rebuilder.h"

#include "core/capture/AssetResolver.h"
#include "core/claude/Content.h"
#include "core/rebuild/Prompts.h"

namespace mossferry::Rebuilder {

namespace {

// The separator goes before each line except the first, so one line comes back unchanged and no
// lines give an empty string.
std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += separator;
        out += lines[i];
    }
    return out;
}

// The result points into the map, so it is valid only while that entry exists; null means neither
// address is known.
const std::string* localPathOf(const URL& asset, const AssetMap& assetMap) {
    if (auto found = assetMap.find(asset.absoluteString()); found != assetMap.end())
        return &found->second;
    // The crawl may have stored the full-resolution file under its own address.
    auto original = assetMap.find(AssetResolver::originalURL(asset).absoluteString());
    return original == assetMap.end() ? nullptr : &original->second;
}

// A required field labelled "Email" of type "email" gives "Email [email, required]"; the field's
// name stands in when the label is empty.
std::string fieldDescription(const FormField& field) {
    return (field.label.empty() ? field.name : field.label) + " [" + field.type +
           (field.required ? ", required" : "") + "]";
}

/// One user message: the screenshots first, then the text without a cache marker.
JSONValue::Array userMessage(const Screenshots& screenshots, std::string_view text) {
    // The request texts say "Above: screenshots", so the images must stay ahead of the text block.
    JSONValue::Array blocks;
    blocks.reserve(screenshots.size() + 1);
    for (const auto& tile : screenshots) blocks.push_back(Content::jpeg(tile));
    blocks.push_back(Content::text(text));
    return {Content::user(std::move(blocks))};
}

// The instruction in originalHead refers to this exact word, so the two must change together.
std::string orNone(const std::string& text) { return text.empty() ? "(none)" : text; }

/// The original's title and description, which search engines know the page by.
std::string originalHead(const PageCapture& page) {
    return "Original title: " + orNone(page.title) + "\nOriginal description: " + orNone(page.metaDescription) +
           "\nReturn them unchanged as title and metaDescription; write your own only where one is (none).";
}

std::string currentHead(const BuiltPage& built) {
    return "Current title: " + orNone(built.title) + "\nCurrent description: " + orNone(built.metaDescription) +
           "\nKeep them unless the requested change is about them.";
}

}  // namespace

// The prompt already asks for the original texts; this makes it certain by overwriting whatever
// the answer said. The answer's own words survive only where the capture had none.
BuiltPage keepingOriginalHead(BuiltPage page, const PageCapture& capture) {
    if (!capture.title.empty()) page.title = capture.title;
    if (!capture.metaDescription.empty()) page.metaDescription = capture.metaDescription;
    return page;
}

// Here the answer wins, the reverse of keepingOriginalHead. An empty text means "not changed", so
// a revision cannot clear a title.
BuiltPage keepingCurrentHead(BuiltPage revised, const BuiltPage& current) {
    if (revised.title.empty()) revised.title = current.title;
    if (revised.metaDescription.empty()) revised.metaDescription = current.metaDescription;
    return revised;
}

std::string pageList(const std::vector<PageCapture>& pages) {
    std::vector<std::string> lines;
    for (const auto& page : pages)
        lines.push_back("- " + page.path + "  (" + page.title + ")  was " + page.url.absoluteString());
    return joined(lines, "\n");
}

// Assets without a local file are left out, so Claude is given no mapping for them.
std::string assetLines(const PageCapture& page, const AssetMap& assetMap) {
    std::vector<std::string> lines;
    for (const auto& asset : page.assetURLs) {
        if (const std::string* local = localPathOf(asset, assetMap))
            lines.push_back("- " + asset.absoluteString() + " \u2192 " + *local);
    }
    return lines.empty() ? "(none)" : joined(lines, "\n");
}

// Forms are numbered from 1 in capture order, and the fields of one form share a line.
std::string formLines(const PageCapture& page) {
    if (page.forms.empty()) return "(none)";
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < page.forms.size(); ++i) {
        std::vector<std::string> fields;
        for (const auto& field : page.forms[i].fields) fields.push_back(fieldDescription(field));
        lines.push_back("Form " + std::to_string(i + 1) + ": " + joined(fields, "; "));
    }
    return joined(lines, "\n");
}

std::string navigationLines(const PageCapture& page) {
    std::vector<std::string> lines;
    for (const auto& item : page.nav) lines.push_back("- " + item.text + ": " + item.href);
    return joined(lines, "\n");
}

std::string pageContentBlock(const PageCapture& page) {
    std::string block = "<page_content url=\"" + page.url.absoluteString() + "\" title=\"" +
                        page.title + "\">\n" + page.reducedHTML + "\n</page_content>";
    // Added after the closing tag, because the sentence speaks of the content above it.
    if (page.truncated) block += truncationSentence;
    return block;
}

// The marker sits on the last system block, so the cached prefix covers both blocks. It is reused
// only while they stay identical from call to call, so anything specific to a page belongs in the
// user message.
JSONValue::Array pageSystem(const DesignSystem& design) {
    return {Content::text(Prompts::rebuildSystem()),
            Content::text(Prompts::designBlock(design), true)};
}

ClaudeRequest designRequest(const PageCapture& home, const Screenshots& screenshots,
                            std::string_view siteName, SitePlatform platform,
                            const std::vector<PageCapture>& pages, const AssetMap& assetMap) {
    // Only the home page supplies content, navigation and assets; the other pages appear just as a
    // list, so that the new navigation can link to their new paths.
    const std::string text =
        "Site: " + std::string(siteName) + " (migrating from " +
        std::string(SitePlatforms::displayName(platform)) +
        "). Above: screenshots of the home page, top to bottom.\n\nOriginal navigation:\n" +
        navigationLines(home) + "\n\nNew site pages (use these paths in the nav):\n" +
        pageList(pages) + "\n\nAsset map (original \u2192 local):\n" + assetLines(home, assetMap) +
        "\n\n" + pageContentBlock(home);
    // This call has its own system prompt and no cache marker, and its schema is the one
    // parseDesign expects.
    return {{Content::text(Prompts::designSystem())}, userMessage(screenshots, text),
            RebuildSchemas::design()};
}

ClaudeRequest pageRequest(const PageCapture& page, const Screenshots& screenshots,
                          const DesignSystem& design, const std::vector<PageCapture>& pages,
                          const AssetMap& assetMap) {
    // The full page list is included so that links between pages can be rewritten to the new
    // paths, while assets and forms are those of this page alone.
    const std::string text =
        "Rebuild this page. Its new path is " + page.path +
        ". Above: screenshots of the original page, top to bottom.\n\n" + originalHead(page) +
        "\n\nAll pages on the new site:\n" +
        pageList(pages) + "\n\nAsset map for this page (original \u2192 local):\n" +
        assetLines(page, assetMap) + "\n\nForms on this page:\n" + formLines(page) + "\n\n" +
        pageContentBlock(page);
    return {pageSystem(design), userMessage(screenshots, text), RebuildSchemas::page()};
}

ClaudeRequest tweakRequest(const PageCapture& page, const BuiltPage& built,
                           std::string_view instruction, const Screenshots& screenshots,
                           const DesignSystem& design, const std::vector<PageCapture>& pages,
                           const AssetMap& assetMap) {
    // Sends both the original content and the current rebuild, since the change applies to the
    // latter but may need something from the former. The owner's instruction comes near the end,
    // after all the material it refers to.
    const std::string text =
        "Revise the rebuilt page at " + page.path +
        ". Above: screenshots of the original page.\n\n" + currentHead(built) +
        "\n\nAll pages on the new site:\n" +
        pageList(pages) + "\n\nAsset map for this page (original \u2192 local):\n" +
        assetLines(page, assetMap) + "\n\n" + pageContentBlock(page) +
        "\n\n<current_rebuild>\n<page_css>" + built.pageCSS + "</page_css>\n<body_html>\n" +
        built.bodyHTML + "\n</body_html>\n</current_rebuild>\n\nRequested change from the site owner: " +
        std::string(instruction) + "\n\nApply the change and return the complete revised page.";
    // The same system blocks as in pageRequest let a revision reuse the cached prefix when the
    // design is unchanged.
    return {pageSystem(design), userMessage(screenshots, text), RebuildSchemas::page()};
}

}  // namespace mossferry::Rebuilder
