/*
 * Turns a finished `MigrationReport` into one HTML document, with the styles and page thumbnails
 * embedded in it. Small functions each return a fragment as a string, and `render` joins them in
 * reading order: head, summary cards, log line, charts, page sections, then broken addresses in
 * other files and pages not rebuilt. The report's own order is kept, so both charts and the page
 * sections run from worst to best. Fragment functions return an empty string when they have
 * nothing to show, and callers rely on that to leave out headings.
 */
#include "core/site/MigrationReportHTML.h"

#include <algorithm>

#include "core/claude/Content.h"
#include "core/common/HTMLText.h"

namespace mossferry::MigrationReportHTML {

namespace {

// Dark mode redefines the variables alone, so the rules below must take their colours from them.
// The classes good, warn and bad set both `fill` and `color`, because `rating` is used for SVG
// bars as well as for HTML text.
constexpr std::string_view styles = R"css(
:root{color-scheme:light dark;--bg:#f5f4ef;--card:#fff;--text:#1c2220;--muted:#5b6561;--line:#dcdfda;
--good:#2e8655;--warn:#b97c0c;--bad:#c0412c;--before:#a2aca7;--after:#2d6e8e;--track:#ebede8;--quote:#fbf1ee}
@media (prefers-color-scheme:dark){:root{--bg:#121614;--card:#1b201e;--text:#e4e9e6;--muted:#9aa5a0;
--line:#2d3431;--good:#52c084;--warn:#e3ab3c;--bad:#f06d55;--before:#66716c;--after:#5eaed4;--track:#252b28;
--quote:#2a1f1c}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);
font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,Ubuntu,Cantarell,"Noto Sans",sans-serif}
main{max-width:1040px;margin:0 auto;padding:32px 24px 64px}
h1{font-size:28px;margin:0 0 4px;letter-spacing:-.01em}
h2{font-size:19px;margin:40px 0 12px}
h3{font-size:14px;margin:14px 0 4px;color:var(--muted);font-weight:600}
.muted{color:var(--muted)}
.line{margin:18px 0 0;font-weight:600}
.cards{display:grid;grid-template-columns:repeat(auto-fit,minmax(220px,1fr));gap:12px;margin-top:20px}
.card{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:14px 16px}
.card .label{font-size:13px;color:var(--muted)}
.card .big{font-size:26px;font-weight:650;line-height:1.3}
.chart{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:12px 16px}
.chart svg{display:block;width:100%;height:auto}
.chart text{fill:var(--text);font-size:12px;font-family:inherit}
.chart text.value{font-variant-numeric:tabular-nums}
.chart text.tick{fill:var(--muted);font-size:11px}
.chart .axis{stroke:var(--line);stroke-width:1}
.chart .track{fill:var(--track)}
.good{fill:var(--good);color:var(--good)}.warn{fill:var(--warn);color:var(--warn)}.bad{fill:var(--bad);color:var(--bad)}
.before{fill:var(--before)}.after{fill:var(--after)}
.legend{font-size:13px;color:var(--muted);margin:8px 0 0}
.legend span{display:inline-block;width:10px;height:10px;border-radius:2px;margin:0 6px 0 14px}
.legend span.before{background:var(--before)}.legend span.after{background:var(--after)}
details{background:var(--card);border:1px solid var(--line);border-radius:10px;margin:10px 0;padding:0 16px}
summary{cursor:pointer;padding:12px 0;list-style-position:outside}
summary .path{font-weight:650;overflow-wrap:anywhere}
summary .kept{font-weight:650;margin-left:8px}
summary .counts{color:var(--muted);margin-left:8px;font-size:14px}
.page{display:grid;grid-template-columns:200px minmax(0,1fr);gap:20px;padding:0 0 16px}
.page.plain{grid-template-columns:minmax(0,1fr)}
.thumb{width:200px;border:1px solid var(--line);border-radius:6px;display:block}
blockquote{margin:6px 0;padding:6px 12px;border-left:3px solid var(--bad);background:var(--quote);border-radius:0 6px 6px 0}
ul{margin:4px 0;padding-left:20px}
code{font:13px/1.4 ui-monospace,"SFMono-Regular","DejaVu Sans Mono",Menlo,monospace;overflow-wrap:anywhere}
.none{color:var(--good);font-weight:600}
.screens{display:grid;grid-template-columns:1fr 1fr;gap:16px;padding:0 0 16px}
.screens figure{margin:0}.screens img{width:100%;border:1px solid var(--line);border-radius:6px;display:block}
.screens.phone{grid-template-columns:repeat(2,minmax(0,240px))}
figcaption{font-size:13px;color:var(--muted);margin-top:4px}
@media (max-width:640px){main{padding:20px 14px 40px}.page{grid-template-columns:minmax(0,1fr)}.thumb{width:160px}}
)css";

// Chart measures are in viewBox units and scale with the page, as the style sheet gives the SVG
// its full width. Labels end at 300 and bars start at 310; a full text bar ends at 870, which
// leaves 130 units for its percentage.
constexpr int chartWidth = 1000;
constexpr int labelWidth = 300;
constexpr int barStart = 310;
constexpr int barWidth = 560;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The result is a CSS class name, so it has to match the style sheet. The 0.9 limit is the one
// that the 90% tick in `textChart` marks.
std::string rating(double kept) {
    return kept >= PageReport::allTextKept ? "good" : kept >= 0.9 ? "warn" : "bad";
}

/// A path short enough for the chart's label column, cut with "…" (whole code points).
std::string label(std::string_view path) {
    constexpr std::size_t limit = 40;
    std::size_t characters = 0, at = 0;
    for (; at < path.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the limit
        // applies to code points and not to bytes.
        if ((static_cast<unsigned char>(path[at]) & 0xC0) == 0x80) continue;
        // Stops on the first byte of the 41st character, so the cut never splits one. A path of 40
        // characters runs to the end and is returned whole; one of 41 keeps 40 and gets the
        // ellipsis.
        if (++characters > limit) break;
    }
    if (at >= path.size()) return std::string(path);
    return std::string(path.substr(0, at)) + "\u2026";
}

// The width is fixed and the height grows with the rows, so the proportions of a row stay the same
// however many pages there are.
std::string svgOpen(int height) {
    return "<svg viewBox=\"0 0 " + std::to_string(chartWidth) + " " + std::to_string(height) +
           "\" role=\"img\">";
}

// The `title` holds the full path, which browsers show on hover when the label is cut. Cutting
// comes before escaping; the other way round, an entity such as &amp; could be cut in half.
std::string rowLabel(const PageReport& page, int y) {
    return "<text x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y) +
           "\" text-anchor=\"end\"><title>" + HTMLText::escaped(page.path) + "</title>" + HTMLText::escaped(label(page.path)) + "</text>";
}

std::string textChart(const MigrationReport& report) {
    constexpr int row = 24, top = 8;
    // Ten pages give 8 + 240 + 26 = 274 units.
    const int height = top + row * static_cast<int>(report.pages.size()) + 26;  // and the scale below
    std::string out = "<div class=\"chart\">" + svgOpen(height);
    // The scale lines are written before the bars, because SVG paints in document order and the
    // bars should lie on top. The tick for 90 lands at 310 + 560 * 0.9 = 814.0.
    for (int tick : {0, 50, 90, 100}) {
        const auto x = number(barStart + barWidth * tick / 100.0);
        out += "<line class=\"axis\" x1=\"" + x + "\" x2=\"" + x + "\" y1=\"0\" y2=\"" + std::to_string(height - 18) +
               "\"/><text class=\"tick\" x=\"" + x + "\" y=\"" + std::to_string(height - 4) + "\" text-anchor=\"middle\">" +
               std::to_string(tick) + "%</text>";
    }
    int y = top;
    for (const auto& page : report.pages) {
        const double kept = page.textKept.value_or(0);
        out += rowLabel(page, y + 15);
        // The grey track has the full width and comes first, so the part left uncovered shows the
        // share that was lost.
        out += "<rect class=\"track\" x=\"" + std::to_string(barStart) + "\" y=\"" + std::to_string(y + 4) +
               "\" width=\"" + std::to_string(barWidth) + "\" height=\"14\" rx=\"3\"/>";
        // A share of 0.71 gives a bar 397.6 units wide.
        out += "<rect class=\"" + rating(kept) + "\" x=\"" + std::to_string(barStart) + "\" y=\"" +
               std::to_string(y + 4) + "\" width=\"" + number(barWidth * kept) + "\" height=\"14\" rx=\"3\"/>";
        out += "<text class=\"value\" x=\"" + std::to_string(barStart + barWidth + 10) + "\" y=\"" +
               std::to_string(y + 15) + "\">" + MigrationReport::percent(kept) + "</text>";
        y += row;
    }
    return out + "</svg></div>";
}

// Returns plain text, not markup; both callers escape it.
std::string weightText(const PageReport& page) {
    const auto before = page.bytesBefore ? MigrationReport::byteSize(*page.bytesBefore) : std::string("unknown");
    const auto after = page.bytesAfter ? MigrationReport::byteSize(*page.bytesAfter) : std::string("unknown");
    return before + " \u2192 " + after;
}

// An unknown size draws no bar, while a known one is at least 1 unit wide, so a tiny or zero size
// can still be told apart from an unknown one.
std::string weightBar(const char* kind, std::optional<std::int64_t> bytes, double scale, int y) {
    if (!bytes) return "";
    return "<rect class=\"" + std::string(kind) + "\" x=\"" + std::to_string(barStart) + "\" y=\"" + std::to_string(y) +
           "\" width=\"" + number(std::max(1.0, static_cast<double>(*bytes) * scale)) + "\" height=\"9\" rx=\"2\"/>";
}

std::string weightChart(const MigrationReport& report) {
    // The bars are shorter than in the text chart because two sizes with an arrow need more room
    // than a percentage: the value starts at 310 + 470 + 12 = 792.
    constexpr int row = 30, top = 8, weightBarWidth = 470;
    // Starts at 1 so that the division below works even when no page has a known size.
    std::int64_t largest = 1;
    for (const auto& page : report.pages)
        largest = std::max({largest, page.bytesBefore.value_or(0), page.bytesAfter.value_or(0)});
    // One scale serves both kinds of bar across the chart, so lengths can be compared between
    // pages. If the largest size is 2000000 bytes, a page of 500000 gets 117.5 units.
    const double scale = weightBarWidth / static_cast<double>(largest);
    const int height = top + row * static_cast<int>(report.pages.size()) + 8;
    std::string out = "<div class=\"chart\">" + svgOpen(height);
    int y = top;
    for (const auto& page : report.pages) {
        out += rowLabel(page, y + 16);
        // Both bars are 9 units high, at 3 to 12 and 14 to 23 within the row, so they do not
        // touch.
        out += weightBar("before", page.bytesBefore, scale, y + 3);
        out += weightBar("after", page.bytesAfter, scale, y + 14);
        out += "<text class=\"value\" x=\"" + std::to_string(barStart + weightBarWidth + 12) + "\" y=\"" +
               std::to_string(y + 16) + "\">" + HTMLText::escaped(weightText(page)) + "</text>";
        y += row;
    }
    return out + "</svg><p class=\"legend\"><span class=\"before\"></span>original<span class=\"after\"></span>"
                 "rebuilt</p></div>";
}

// `big` and `detail` are inserted as markup, so callers must escape text that comes from the site.
std::string card(std::string_view labelText, const std::string& big, const std::string& detail) {
    return "<div class=\"card\"><div class=\"label\">" + std::string(labelText) + "</div><div class=\"big\">" + big +
           "</div><div class=\"muted\">" + detail + "</div></div>";
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string summaryCards(const MigrationReport& report) {
    const auto& s = report.summary;
    std::string out = "<section class=\"cards\">";
    out += card("Text kept, median", s.medianTextKept ? MigrationReport::percent(*s.medianTextKept) : "\u2014",
                s.lowestPath ? "lowest " + MigrationReport::percent(*s.lowestTextKept) + " on " + HTMLText::escaped(*s.lowestPath)
                             : "no page rebuilt yet");
    out += card("Kept all their text", std::to_string(s.keptAllText) + " of " + plural(s.rebuilt, "page", "pages"),
                plural(s.pages, "page", "pages") + " captured, " + std::to_string(s.notRebuilt) + " not rebuilt");
    out += card("Missing links \u00B7 images \u00B7 forms",
                std::to_string(s.linksMissing) + " \u00B7 " + std::to_string(s.imagesMissing) + " \u00B7 " +
                    std::to_string(s.formsMissing),
                "head issues on " + plural(s.pagesWithHeadIssues, "page", "pages"));
    // The second figure covers the site's other files too, since `make` adds their broken
    // addresses to the summary.
    out += card("Pages not migrated, linked", std::to_string(s.unmigratedPages),
                plural(s.unmigratedLinks, "link", "links") + " to them; " +
                    plural(s.brokenReferences, "other address", "other addresses") + " not answered");
    // Sizes and request counts share this so that a missing total reads "unknown" and not 0.
    const auto figure = [](const std::optional<std::int64_t>& value, bool bytes) {
        if (!value) return std::string("unknown");
        return bytes ? MigrationReport::byteSize(*value) : std::to_string(*value);
    };
    out += card("Weight of the rebuilt pages", s.bytesAfter ? HTMLText::escaped(MigrationReport::byteSize(*s.bytesAfter)) : "\u2014",
                "was " + figure(s.bytesBefore, true) + "; requests " + figure(s.requestsBefore, false) + " \u2192 " +
                    figure(s.requestsAfter, false));
    return out + "</section>";
}

std::string list(std::string_view heading, const std::vector<std::string>& items, bool asCode) {
    // Without items the heading disappears as well; `findings` needs this empty result to see that
    // nothing is missing.
    if (items.empty()) return "";
    std::string out = "<h3>" + std::string(heading) + "</h3><ul>";
    for (const auto& item : items)
        out += asCode ? "<li><code>" + HTMLText::escaped(item) + "</code></li>" : "<li>" + HTMLText::escaped(item) + "</li>";
    return out + "</ul>";
}

std::string formsList(const std::vector<MissingForm>& forms) {
    std::vector<std::string> lines;
    for (const auto& form : forms) {
        std::string fields;
        for (const auto& field : form.missingFields) fields += (fields.empty() ? "" : ", ") + field;
        // Equal counts mean that no field of the form was found, so it is described as absent. The
        // lines stay unescaped here because `list` escapes its items, and doing it twice would
        // show the entities.
        lines.push_back((form.missingFields.size() == form.fields.size() ? "No form with the fields " : "The form lacks ") +
                        fields);
    }
    return list("Forms", lines, false);
}

std::string unmigratedList(const std::vector<SiteLinkCheck::Unmigrated>& links) {
    std::vector<std::string> lines;
    for (const auto& link : links)
        lines.push_back(link.path + " (" + (link.links == 1 ? std::string("once") : plural(link.links, "time", "times")) + ")");
    return list("Links to pages that were not migrated", lines, true);
}

std::string brokenList(std::string_view heading, const std::vector<SiteLinkCheck::Broken>& references) {
    std::vector<std::string> lines;
    for (const auto& reference : references)
        lines.push_back(reference.address + " \u2192 " + std::to_string(reference.status) +
                        (reference.location.empty() ? "" : " " + reference.location));
    return list(heading, lines, true);
}

std::string findings(const PageReport& page) {
    std::string out;
    if (!page.missingText.empty()) {
        out += "<h3>Missing text</h3>";
        for (const auto& passage : page.missingText) out += "<blockquote>" + HTMLText::escaped(passage) + "</blockquote>";
    }
    out += list("Missing links", page.linksMissing, true);
    out += list("Missing images", page.imagesMissing, true);
    out += formsList(page.formsMissing);
    out += list("Head", page.headIssues, false);
    out += unmigratedList(page.linksToUnmigratedPages);
    out += brokenList("Addresses the site does not answer", page.brokenReferences);
    // This test must stay ahead of the weight line, which is always added and would make the text
    // non-empty.
    if (out.empty()) out = "<p class=\"none\">Nothing missing.</p>";
    return out + "<p class=\"muted\">Weight: " + HTMLText::escaped(weightText(page)) + "</p>";
}

// Missing text is not counted here, since `pageSection` shows the share kept right beside it.
std::string counts(const PageReport& page) {
    std::vector<std::string> parts;
    if (!page.linksMissing.empty()) parts.push_back(plural(page.linksMissing.size(), "link", "links"));
    if (!page.imagesMissing.empty()) parts.push_back(plural(page.imagesMissing.size(), "image", "images"));
    if (!page.formsMissing.empty()) parts.push_back(plural(page.formsMissing.size(), "form", "forms"));
    if (!page.headIssues.empty()) parts.push_back(plural(page.headIssues.size(), "head issue", "head issues"));
    if (!page.brokenReferences.empty()) parts.push_back(plural(page.brokenReferences.size(), "address", "addresses"));
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " \u00B7 ") + part;
    // Added before the unmigrated pages so that it refers to the earlier parts only, as in "2
    // links · 1 image missing or wrong · 3 pages not migrated".
    if (!out.empty()) out += " missing or wrong";
    if (!page.linksToUnmigratedPages.empty())
        out += (out.empty() ? "" : " \u00B7 ") + plural(page.linksToUnmigratedPages.size(), "page", "pages") + " not migrated";
    return out;
}

std::string pageSection(const PageReport& page, const Context& context) {
    const double kept = page.textKept.value_or(0);
    // Pages with something to look at start unfolded, the others folded. Unmigrated links and
    // broken addresses are tested on their own, next to `hasFindings`.
    const bool open = page.hasFindings() || !page.linksToUnmigratedPages.empty() || !page.brokenReferences.empty();
    std::string out = open ? "<details open>" : "<details>";
    out += "<summary><span class=\"path\">" + HTMLText::escaped(page.path) + "</span><span class=\"kept " + rating(kept) + "\">" +
           MigrationReport::percent(kept) + " of the text</span><span class=\"counts\">" + counts(page) +
           "</span></summary>";
    const auto thumbnail = context.thumbnails.find(page.path);
    // Without a thumbnail the "plain" class switches to a single column; otherwise the findings
    // would be squeezed into the narrow image column.
    if (thumbnail == context.thumbnails.end()) return out + "<div class=\"page plain\"><div>" + findings(page) + "</div></div></details>";
    // The data URI declares JPEG, so the thumbnail bytes are expected to be in that format.
    out += "<div class=\"page\"><img class=\"thumb\" alt=\"The original page\" src=\"data:image/jpeg;base64," +
           Content::base64(thumbnail->second) + "\"><div>" + findings(page) + "</div></div>";
    return out + "</details>";
}

std::string notRebuiltSection(const MigrationReport& report) {
    if (report.notRebuilt.empty()) return "";
    std::string out = "<h2>Not rebuilt yet</h2><ul>";
    for (const auto& page : report.notRebuilt) out += "<li><code>" + HTMLText::escaped(page.path) + "</code></li>";
    return out + "</ul>";
}

// The style sheet goes in unescaped, because browsers do not decode entities inside a style
// element. It must therefore never contain a closing style tag.
std::string head(const Context& context) {
    return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>Content check \u2014 " +
           HTMLText::escaped(context.siteName) + "</title>\n<style>" + std::string(styles) + "</style>\n</head>\n";
}

}  // namespace

std::string render(const MigrationReport& report, const Context& context) {
    std::string out = head(context) + "<body>\n<main>\n<header><h1>Content check</h1><p class=\"muted\">" +
                      HTMLText::escaped(context.siteName) + " \u00B7 " + HTMLText::escaped(context.sourceAddress) + " \u00B7 made " +
                      HTMLText::escaped(context.madeAt) + "</p></header>\n";
    out += summaryCards(report) + "\n<p class=\"line\">" + HTMLText::escaped(report.logLine()) + "</p>\n";
    // With no rebuilt page the charts would be bare axes, so this whole block is left out, the
    // audit section included.
    if (!report.pages.empty()) {
        out += "<h2>Text kept per page, worst first</h2>\n" + textChart(report) + "\n";
        out += "<h2>Weight per page, original and rebuilt</h2>\n" + weightChart(report) + "\n";
        // Inserted as it stands, so it has to be finished HTML already.
        out += context.auditSection;
        out += "<h2>Pages</h2>\n";
        for (const auto& page : report.pages) out += pageSection(page, context) + "\n";
    }
    // Lies outside the block above, so broken addresses in files such as site.css are listed even
    // when no page was rebuilt.
    for (const auto& [file, references] : report.brokenInOtherFiles)
        out += brokenList("Addresses in " + file + " the site does not answer", references);
    out += notRebuiltSection(report);
    return out + "\n</main>\n</body>\n</html>\n";
}

}  // namespace mossferry::MigrationReportHTML
