/*
 * Compares captured pages with their rebuilt files and reduces the results to counts, a log line
 * and revision instructions. `make` gathers page paths, file sizes and link-check results, then
 * hands one `PageReport` per captured path to `of`, which splits, sorts and summarises them. The
 * summary depends on that order, because the lowest figure is read from the front of the sorted
 * list. `logLine` and `unmigratedSentence` work from the summary alone, while `restoreInstruction`
 * needs a single page.
 */
#include "core/site/MigrationReport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <set>

#include "core/site/SitePages.h"

namespace mossferry {

namespace {

// The other sizes go in first, so an assembled file replaces an entry with the same path and its
// own byte count wins.
std::map<std::string, std::int64_t> siteFileSizes(const std::map<std::string, std::string>& assembledFiles,
                                                  const std::map<std::string, std::int64_t>& otherFileSizes) {
    auto sizes = otherFileSizes;
    for (const auto& [path, bytes] : assembledFiles) sizes[path] = static_cast<std::int64_t>(bytes.size());
    return sizes;
}

// A page without a `textKept` figure counts as 0 and sorts among the worst. The path settles ties,
// since `std::sort` does not keep equal elements in their input order.
void sortWorstFirst(std::vector<PageReport>& pages) {
    std::sort(pages.begin(), pages.end(), [](const PageReport& a, const PageReport& b) {
        const double keptA = a.textKept.value_or(0), keptB = b.textKept.value_or(0);
        return keptA != keptB ? keptA < keptB : a.path < b.path;
    });
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // With an even count the two middle values are averaged: 0.5, 0.7, 0.9 and 1.0 give `middle` =
    // 2 and (0.7 + 0.9) / 2 = 0.8.
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// The sum of one figure over the pages; absent as soon as one page lacks it.
std::optional<std::int64_t> total(const std::vector<PageReport>& pages,
                                  std::optional<std::int64_t> PageReport::*figure) {
    // An empty list would give 0 here, not an absent total. `summarise` therefore calls this for
    // non-empty lists, and without rebuilt pages the totals stay absent.
    std::int64_t sum = 0;
    for (const auto& page : pages) {
        if (!(page.*figure)) return std::nullopt;
        sum += *(page.*figure);
    }
    return sum;
}

// Expects `pages` sorted worst first, as `of` leaves them.
MigrationReport::Summary summarise(const std::vector<PageReport>& pages, std::size_t notRebuilt) {
    MigrationReport::Summary summary;
    // A set, so that a target linked from several pages counts once while its links add up: two
    // pages linking to /a 2 and 3 times give 1 unmigrated page and 5 links.
    std::set<std::string> unmigrated;
    summary.rebuilt = pages.size();
    summary.notRebuilt = notRebuilt;
    summary.pages = pages.size() + notRebuilt;
    std::vector<double> kept;
    for (const auto& page : pages) {
        kept.push_back(page.textKept.value_or(0));
        summary.keptAllText += page.keptAllText() ? 1 : 0;
        summary.linksMissing += page.linksMissing.size();
        summary.imagesMissing += page.imagesMissing.size();
        summary.formsMissing += page.formsMissing.size();
        summary.pagesWithHeadIssues += page.headIssues.empty() ? 0 : 1;
        summary.brokenReferences += page.brokenReferences.size();
        for (const auto& link : page.linksToUnmigratedPages) {
            unmigrated.insert(link.path);
            summary.unmigratedLinks += link.links;
        }
    }
    summary.unmigratedPages = unmigrated.size();
    summary.medianTextKept = median(kept);
    if (!pages.empty()) {
        summary.lowestTextKept = pages.front().textKept.value_or(0);
        summary.lowestPath = pages.front().path;
        summary.bytesBefore = total(pages, &PageReport::bytesBefore);
        summary.bytesAfter = total(pages, &PageReport::bytesAfter);
        summary.requestsBefore = total(pages, &PageReport::requestsBefore);
        summary.requestsAfter = total(pages, &PageReport::requestsAfter);
    }
    return summary;
}

std::string pageCount(std::size_t count) { return std::to_string(count) + (count == 1 ? " page" : " pages"); }

/// “a”, “b” and “c”
std::string quotedList(const std::vector<std::string>& items, std::string_view open = "", std::string_view close = "") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The last separator is " and ", even between just two items; the earlier ones are commas.
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out.append(open).append(items[i]).append(close);
    }
    return out;
}

/// The first `limit` items, and how many more there are.
std::string listed(const std::vector<std::string>& items, std::size_t limit = 20) {
    // The `min` keeps the end iterator inside `items` when there are fewer than `limit`. With 23
    // items and a limit of 20, the text ends in " and 3 more".
    std::vector<std::string> shown(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(limit, items.size())));
    std::string out = quotedList(shown);
    if (items.size() > limit) out += " and " + std::to_string(items.size() - limit) + " more";
    return out;
}

std::string formSentence(const MissingForm& form) {
    // Equal counts mean that not one field was found again, so the whole form is asked for instead
    // of single fields.
    if (form.missingFields.size() == form.fields.size())
        return "Restore the form of the original with the fields " + quotedList(form.fields) + ".";
    return "Give the form the fields of the original that it lacks: " + quotedList(form.missingFields) + ".";
}

/// "this problem: no title" or "these problems: no title; no h1 heading", each issue
/// starting in lower case to run on in the sentence.
std::string headProblems(const std::vector<std::string>& issues) {
    std::string out = issues.size() == 1 ? "this problem: " : "these problems: ";
    for (std::size_t i = 0; i < issues.size(); ++i) {
        std::string issue = issues[i];
        // Changes ASCII capitals only; a first byte of a multi-byte UTF-8 character falls outside
        // the range and stays intact.
        if (!issue.empty() && issue[0] >= 'A' && issue[0] <= 'Z') issue[0] = static_cast<char>(issue[0] - 'A' + 'a');
        out += (i > 0 ? "; " : "") + issue;
    }
    return out;
}

}  // namespace

MigrationReport MigrationReport::make(const Project& project, const std::map<std::string, std::string>& assembledFiles,
                                      const std::map<std::string, std::int64_t>& otherFileSizes) {
    std::vector<std::string> builtPaths;
    for (const auto& [path, page] : project.builtPages) builtPaths.push_back(path);
    const SitePages pages(builtPaths, project.captures);
    const LinkRewriter rewriter(project.sourceURL, project.assetMap, pages);
    const auto sizes = siteFileSizes(assembledFiles, otherFileSizes);
    // `captured` holds the captured paths whether or not they were built, which is a wider set
    // than `builtPaths`.
    std::set<std::string> captured, others;
    for (const auto& capture : project.captures) captured.insert(capture.path);
    for (const auto& [relative, size] : otherFileSizes) others.insert(relative);
    const auto links = SiteLinkCheck::of(assembledFiles, others, pages, captured);
    std::vector<PageReport> reports;
    std::set<std::string> seen;
    for (const auto& capture : project.captures) {
        // Later captures of a path are skipped here, before either kind of report is made, so a
        // path cannot be counted twice.
        if (!seen.insert(capture.path).second) continue;
        const auto file = assembledFiles.find(pages.file(capture.path));
        // Both conditions are needed: a built page whose file is not among the assembled ones has
        // nothing to compare and is listed as not rebuilt.
        if (project.builtPages.contains(capture.path) && file != assembledFiles.end()) {
            auto report = PageReport::compare(capture, file->second, rewriter, sizes);
            if (const auto found = links.pages.find(capture.path); found != links.pages.end()) {
                report.linksToUnmigratedPages = found->second.unmigrated;
                report.brokenReferences = found->second.broken;
            }
            reports.push_back(std::move(report));
        } else {
            reports.push_back(PageReport::notRebuilt(capture));
        }
    }
    // `of` sees pages alone, so its summary counts the broken references found on them. The ones
    // in other files must be added afterwards: 3 on pages and 2 in site.css give 5.
    auto report = of(std::move(reports));
    report.brokenInOtherFiles = links.files;
    for (const auto& [file, broken] : links.files) report.summary.brokenReferences += broken.size();
    return report;
}

MigrationReport MigrationReport::of(std::vector<PageReport> all) {
    MigrationReport report;
    // Pushing in input order is what keeps `notRebuilt` in capture order; only the rebuilt pages
    // are sorted.
    for (auto& page : all) (page.rebuilt ? report.pages : report.notRebuilt).push_back(std::move(page));
    sortWorstFirst(report.pages);
    report.summary = summarise(report.pages, report.notRebuilt.size());
    return report;
}

std::string MigrationReport::percent(double share) {
    const double clamped = std::clamp(share, 0.0, 1.0);
    // A hair below a whole number is that number: 0.29 * 100 is 28.999999999999996.
    return std::to_string(static_cast<int>(std::floor(clamped * 100 + 1e-9))) + "%";
}

std::string MigrationReport::byteSize(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    constexpr std::array<std::string_view, 4> units = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // The first division always happens and gives KB. The limit is 999.5 because "%.0f" would
    // round anything from there up to 1000: 999600 bytes become 999.6, then 0.9996, and read "1.0
    // MB" instead of "1000 KB". TB is the last unit, so larger values just keep growing in it.
    for (value /= 1000; value >= 999.5 && unit + 1 < units.size(); value /= 1000) ++unit;
    char text[32];
    // Below 9.95 one decimal is shown; from there on it would round to "10.0", so 9960 bytes read
    // "10 KB" and 9940 read "9.9 KB". The unit is copied into a string because "%s" needs a
    // terminated one, which a `string_view` does not promise.
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, std::string(units[unit]).c_str());
    return text;
}

std::string MigrationReport::logLine() const {
    if (summary.rebuilt == 0) return "Content check: no page has been rebuilt yet.";
    std::string line = "Content check: ";
    const std::string its = summary.rebuilt == 1 ? "its" : "their";
    if (summary.keptAllText == summary.rebuilt)
        line += (summary.rebuilt == 1 ? "the page" : "all " + pageCount(summary.rebuilt)) + " kept all " + its + " text";
    else
        line += std::to_string(summary.keptAllText) + " of " + pageCount(summary.rebuilt) + " kept all " + its + " text";
    // `summarise` sets `lowestPath` together with `lowestTextKept`, so checking one is enough to
    // read both.
    if (summary.lowestTextKept && *summary.lowestTextKept < 1)
        line += "; lowest: " + *summary.lowestPath + " " + percent(*summary.lowestTextKept);
    if (summary.notRebuilt > 0) line += "; " + pageCount(summary.notRebuilt) + " not rebuilt yet";
    if (const auto unmigrated = unmigratedSentence(); !unmigrated.empty()) line += "; " + unmigrated;
    return line + ".";
}

// Ends without a full stop, because `logLine` puts it after "; " and closes the line itself.
std::string MigrationReport::unmigratedSentence() const {
    if (summary.unmigratedPages == 0) return "";
    const bool one = summary.unmigratedPages == 1;
    // Pages and links take their plurals separately: one page with three links reads "1 page that
    // was not migrated is linked 3 times".
    std::string times = summary.unmigratedLinks == 1 ? "once" : std::to_string(summary.unmigratedLinks) + " times";
    return pageCount(summary.unmigratedPages) + (one ? " that was not migrated is linked " : " that were not migrated are linked ") +
           times;
}

// Missing passages are quoted in full, whereas links and images go through `listed` and stop at
// 20. Links to unmigrated pages and broken references produce no sentence.
std::string MigrationReport::restoreInstruction(const PageReport& page) {
    std::vector<std::string> sentences;
    if (page.missingText.size() == 1)
        sentences.push_back("Restore this text that the original had: \u201C" + page.missingText.front() + "\u201D.");
    else if (!page.missingText.empty())
        sentences.push_back("Restore these passages that the original had: " +
                            quotedList(page.missingText, "\u201C", "\u201D") + ".");
    if (!page.linksMissing.empty())
        sentences.push_back("Restore the original's " + std::string(page.linksMissing.size() == 1 ? "link" : "links") +
                            " to " + listed(page.linksMissing) + ".");
    if (!page.imagesMissing.empty())
        sentences.push_back("Restore the original's " +
                            std::string(page.imagesMissing.size() == 1 ? "image " : "images ") +
                            listed(page.imagesMissing) + ".");
    for (const auto& form : page.formsMissing) sentences.push_back(formSentence(form));
    // Has to come last: the choice between "Fix" and "Also fix" depends on whether an earlier
    // sentence was added.
    if (!page.headIssues.empty())
        sentences.push_back(std::string(sentences.empty() ? "Fix " : "Also fix ") + headProblems(page.headIssues) + ".");
    std::string instruction;
    for (const auto& sentence : sentences) instruction += (instruction.empty() ? "" : " ") + sentence;
    return instruction;
}

}  // namespace mossferry
