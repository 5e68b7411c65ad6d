/*
 * Presents one audit summary in three forms: a plain text table, a JSON value and a piece of HTML
 * with charts and screens. The table and the HTML take their page order from worstFirst, while the
 * JSON keeps the order of the summary. Values that were not measured show as "unknown" in text and
 * as null in JSON. The charts share one drawing function, which receives a small function that
 * picks the two values and their label from a page. Nothing here changes the summary; the sorted
 * lists hold pointers into it.
 */
#include "core/site/AuditReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/claude/Content.h"
#include "core/common/Text.h"
#include "core/site/MigrationReport.h"
#include "core/common/HTMLText.h"

namespace mossferry::AuditReport {

namespace {

using HTMLText::escaped;

// Counted in code points, like all widths here; longer paths are cut in the table.
constexpr std::size_t longestPath = 40;

// Counts code points, not bytes: "→" takes three bytes in UTF-8 but one column, so byte counts
// would shift the columns.
std::size_t width(std::string_view text) {
    std::size_t count = 0;
    Text::forEachCodePoint(text, [&](Text::CodePoint) { ++count; });
    return count;
}

/// `text` cut to `limit` characters with "…", padded with spaces to `limit`.
std::string padded(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    const std::size_t total = width(text);
    // With limit 5, "abcdef" gives "abcd…": four characters are copied, the fifth becomes the
    // ellipsis and the rest are dropped. "abcde" fits exactly, so its fifth is copied, and "abc"
    // gets two spaces below.
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        if (++count < limit || (count == limit && total == limit)) out.append(point.bytes);
        else if (count == limit) out += "\u2026";
    });
    return out + std::string(limit > count ? limit - count : 0, ' ');
}

std::string lcp(const std::optional<double>& milliseconds) {
    return milliseconds ? AuditSummary::seconds(*milliseconds) : "unknown";
}

std::string arrow(const std::string& before, const std::string& after) { return before + " \u2192 " + after; }

// Weight after divided by weight before: 400 to 100 bytes gives 0.25, and above 1 the page became
// heavier. The divisor is at least 1, so an original of zero bytes cannot divide by zero.
double ratio(const AuditedPage& page) {
    return static_cast<double>(page.phoneBytesAfter) / static_cast<double>(std::max<std::int64_t>(page.phoneBytesBefore, 1));
}

// One decimal is enough for bar widths in the drawing: 117.46 becomes "117.5".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Keeps the key present with null, so a reader of the JSON can tell "not measured" from a measured
// 0.
JSONValue optionalNumber(const std::optional<double>& value) { return value ? JSONValue(*value) : JSONValue(nullptr); }

}  // namespace

// The pointers refer to the pages inside the summary, which must outlive the list and keep its
// pages in place. The sort is stable, so pages with equal ratios stay in summary order.
std::vector<const AuditedPage*> worstFirst(const AuditSummary& summary) {
    std::vector<const AuditedPage*> pages;
    for (const auto& page : summary.pages) pages.push_back(&page);
    std::stable_sort(pages.begin(), pages.end(), [](const AuditedPage* a, const AuditedPage* b) { return ratio(*a) > ratio(*b); });
    return pages;
}

std::string table(const AuditSummary& summary) {
    // The path column is as wide as its longest path, but at least 4 for its heading and at most
    // 40.
    std::size_t pathWidth = width("Path");
    for (const auto& page : summary.pages) pathWidth = std::max(pathWidth, std::min(width(page.path), longestPath));
    // The widths 28, 20 and 13 appear again in the row code below; change them in both places or
    // the headings no longer line up.
    std::string out = "\n" + padded("Path", pathWidth) + "  " + padded("Phone weight before \u2192 after", 28) + "  " +
                      padded("LCP before \u2192 after", 20) + "  " + padded("Accessibility", 13) + "  Likeness\n";
    for (const auto* page : worstFirst(summary)) {
        std::string line = padded(page->path, pathWidth) + "  " +
                           padded(arrow(MigrationReport::byteSize(page->phoneBytesBefore),
                                        MigrationReport::byteSize(page->phoneBytesAfter)), 28) + "  " +
                           padded(arrow(lcp(page->lcpBefore), lcp(page->lcpAfter)), 20) + "  " +
                           padded(arrow(std::to_string(page->issuesBefore), std::to_string(page->issuesAfter)), 13) +
                           "  " + (page->phoneLikeness ? MigrationReport::percent(*page->phoneLikeness) : "unknown");
        // Likeness is the last column and is not padded, so this mark can follow it without moving
        // anything.
        if (page->stale) line += " (stale)";
        out += line + "\n";
    }
    return out + summary.sentence() + "\n";
}

// Gives raw bytes and milliseconds rather than the rounded words of the table, so other programs
// can calculate with them.
JSONValue encoded(const AuditSummary& summary) {
    JSONValue::Array pages;
    for (const auto& page : summary.pages) {
        JSONValue::Array broken;
        for (const auto& address : page.brokenReferences) broken.emplace_back(address);
        pages.push_back(JSONValue::object({
            {"path", page.path},
            {"phoneBytesBefore", page.phoneBytesBefore},
            {"phoneBytesAfter", page.phoneBytesAfter},
            {"lcpMillisecondsBefore", optionalNumber(page.lcpBefore)},
            {"lcpMillisecondsAfter", optionalNumber(page.lcpAfter)},
            {"accessibilityIssuesBefore", page.issuesBefore},
            {"accessibilityIssuesAfter", page.issuesAfter},
            {"brokenReferences", JSONValue::array(std::move(broken))},
            {"phoneLikeness", optionalNumber(page.phoneLikeness)},
            {"desktopLikeness", optionalNumber(page.desktopLikeness)},
            {"heavier", page.heavier()},
            {"stale", page.stale},
        }));
    }
    return JSONValue::object({
        {"sentence", summary.sentence()},
        {"phoneBytesBefore", summary.phoneBytesBefore},
        {"phoneBytesAfter", summary.phoneBytesAfter},
        {"medianLCPMillisecondsBefore", optionalNumber(summary.medianLCPBefore)},
        {"medianLCPMillisecondsAfter", optionalNumber(summary.medianLCPAfter)},
        {"accessibilityIssuesBefore", summary.issuesBefore},
        {"accessibilityIssuesAfter", summary.issuesAfter},
        {"brokenReferences", summary.brokenReferences},
        {"pages", JSONValue::array(std::move(pages))},
    });
}

namespace {

// Drawing units of the charts: labels end at 300, bars run from 310 to at most 780, and the value
// text starts at 792, which leaves about 200 for it.
constexpr int chartWidth = 1000, labelWidth = 300, barStart = 310, barWidth = 470, row = 30, top = 8;

struct Pair {
    double before, after;
    std::string text;  ///< "400 KB → 12 KB"
};

/// One chart of two bars a page, the original's above the rebuilt page's, on one scale.
std::string pairChart(const std::vector<const AuditedPage*>& pages, const std::function<Pair(const AuditedPage&)>& pair) {
    // The tiny start value keeps the scale finite when there are no pages or all values are zero.
    double largest = 1e-9;
    for (const auto* page : pages) {
        const auto p = pair(*page);
        largest = std::max({largest, p.before, p.after});
    }
    // The largest value of either kind fills the full 470; if that is 400, a value of 100 is drawn
    // 117.5 wide. Both bars use this scale, so they can be compared across pages.
    const double scale = barWidth / largest;
    // Three pages need 8 + 90 + 8 = 106.
    const int height = top + row * static_cast<int>(pages.size()) + 8;
    std::string out = "<div class=\"chart\"><svg viewBox=\"0 0 " + std::to_string(chartWidth) + " " +
                      std::to_string(height) + "\" role=\"img\">";
    int y = top;
    for (const auto* page : pages) {
        const auto p = pair(*page);
        // The label is anchored at its end, so paths of different length line up beside the bars;
        // the title element shows the path on hover.
        out += "<text x=\"" + std::to_string(labelWidth) + "\" y=\"" + std::to_string(y + 16) +
               "\" text-anchor=\"end\"><title>" + escaped(page->path) + "</title>" + escaped(page->path) + "</text>";
        // A bar is at least 1 wide, so a zero value still leaves a visible mark. The two bars
        // cover y + 3 to y + 12 and y + 14 to y + 23, which fits the row of 30.
        const auto bar = [&](const char* kind, double value, int at) {
            return "<rect class=\"" + std::string(kind) + "\" x=\"" + std::to_string(barStart) + "\" y=\"" +
                   std::to_string(at) + "\" width=\"" + number(std::max(1.0, value * scale)) + "\" height=\"9\" rx=\"2\"/>";
        };
        out += bar("before", p.before, y + 3) + bar("after", p.after, y + 14);
        out += "<text class=\"value\" x=\"" + std::to_string(barStart + barWidth + 12) + "\" y=\"" +
               std::to_string(y + 16) + "\">" + escaped(p.text) + "</text>";
        y += row;
    }
    return out + "</svg><p class=\"legend\"><span class=\"before\"></span>original<span class=\"after\"></span>"
                 "rebuilt</p></div>\n";
}

// The picture is embedded as a data URI, so the report needs no image files beside it. Empty bytes
// give a placeholder, which keeps the pair of figures complete.
std::string image(const std::string& jpeg, const std::string& alt) {
    if (jpeg.empty()) return "<div class=\"muted\">No screen</div>";
    return "<img alt=\"" + escaped(alt) + "\" src=\"data:image/jpeg;base64," + Content::base64(jpeg) + "\">";
}

// The map key is the path, one space and the viewport, such as "/about phone"; whoever fills the
// map must use the same form. A viewport without an entry is skipped.
std::string screensOf(const AuditedPage& page, const std::map<std::string, Screens>& screens) {
    std::string out;
    for (const char* viewport : {"phone", "desktop"}) {
        const auto found = screens.find(page.path + " " + viewport);
        if (found == screens.end()) continue;
        out += "<div class=\"screens " + std::string(viewport) + "\"><figure>" +
               image(found->second.original, "The original at " + std::string(viewport) + " size") +
               "<figcaption>Original, " + viewport + "</figcaption></figure><figure>" +
               image(found->second.rebuilt, "The rebuilt page at " + std::string(viewport) + " size") +
               "<figcaption>Rebuilt, " + viewport + "</figcaption></figure></div>";
    }
    return out;
}

}  // namespace

// Returns a run of sections, not a whole document, so the caller supplies the page and styles
// around it. The order is weight, paint time, accessibility, then the screens.
std::string html(const AuditSummary& summary, const std::map<std::string, Screens>& screens) {
    const auto pages = worstFirst(summary);
    std::string out = "<h2>Audit: phone weight per page, original and rebuilt, worst first</h2>\n<p class=\"line\">" +
                      escaped(summary.sentence()) + "</p>\n";
    out += pairChart(pages, [](const AuditedPage& p) {
        return Pair{static_cast<double>(p.phoneBytesBefore), static_cast<double>(p.phoneBytesAfter),
                    arrow(MigrationReport::byteSize(p.phoneBytesBefore), MigrationReport::byteSize(p.phoneBytesAfter))};
    });
    // Sorts a copy by how much the time grew: 2000 to 3000 ms counts as 1000 and comes before 2500
    // to 1500, which counts as -1000. Ties keep the weight order of the copied list.
    auto byLCP = pages;
    std::stable_sort(byLCP.begin(), byLCP.end(), [](const AuditedPage* a, const AuditedPage* b) {
        return a->lcpAfter.value_or(0) - a->lcpBefore.value_or(0) > b->lcpAfter.value_or(0) - b->lcpBefore.value_or(0);
    });
    out += "<h2>Largest Contentful Paint on a phone, worst first</h2>\n" +
           pairChart(byLCP, [](const AuditedPage& p) {
               // A missing time is drawn as 0, the shortest bar, while the text beside it says
               // "unknown".
               return Pair{p.lcpBefore.value_or(0), p.lcpAfter.value_or(0), arrow(lcp(p.lcpBefore), lcp(p.lcpAfter))};
           });
    // Ordered by issues added, not by the total: going from 2 to 5 ranks above going from 20 to
    // 10.
    auto byIssues = pages;
    std::stable_sort(byIssues.begin(), byIssues.end(), [](const AuditedPage* a, const AuditedPage* b) {
        return a->issuesAfter - a->issuesBefore > b->issuesAfter - b->issuesBefore;
    });
    out += "<h2>Accessibility issues, worst first</h2>\n" +
           pairChart(byIssues, [](const AuditedPage& p) {
               return Pair{static_cast<double>(p.issuesBefore), static_cast<double>(p.issuesAfter),
                           arrow(std::to_string(p.issuesBefore), std::to_string(p.issuesAfter))};
           });
    out += "<h2>First screens, original and rebuilt</h2>\n";
    // Uses the weight order again, so the sections follow the first chart.
    for (const auto* page : pages) {
        out += "<details><summary><span class=\"path\">" + escaped(page->path) + "</span><span class=\"counts\">" +
               (page->phoneLikeness ? "looks " + MigrationReport::percent(*page->phoneLikeness) + " alike on a phone"
                                    : std::string("likeness unknown")) +
               (page->stale ? " \u00B7 changed since the audit" : "") + "</span></summary>" + screensOf(*page, screens) +
               "</details>\n";
    }
    return out;
}

}  // namespace mossferry::AuditReport
