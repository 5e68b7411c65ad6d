/*
 * Boils each page's stored audit down to one row of figures, then adds the rows up into project
 * totals and a verdict in words. AuditSummary::of() joins captures to rebuilt pages by path, has
 * figures() fill one row per match and sums as it goes; the medians wait until all rows are in.
 * sentence() works from those totals and the rows' own weights and never goes back to the project.
 */
#include "core/site/AuditSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace mossferry {

namespace {

std::int64_t issues(const PageAudit& audit, bool rebuilt) {
    // Pairs of rule and target from both sizes share one set, so an element breaking a rule on
    // phone and desktop counts once: targets a, b on the phone and b, c on the desktop give 3. A
    // finding without targets goes in with an empty one, or it would not count at all.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto* viewport : {&audit.phone, &audit.desktop}) {
        const auto& load = rebuilt ? viewport->rebuilt : viewport->original;
        for (const auto& finding : load.findings) {
            if (finding.targets.empty()) seen.emplace(finding.rule, "");
            for (const auto& target : finding.targets) seen.emplace(finding.rule, target);
        }
    }
    return static_cast<std::int64_t>(seen.size());
}

std::vector<std::string> broken(const PageAudit& audit) {
    std::vector<std::string> all;
    for (const auto* viewport : {&audit.phone, &audit.desktop}) {
        const auto& load = viewport->rebuilt;
        // The linear search keeps addresses in the order first met: phone before desktop, failed
        // before outside.
        for (const auto* list : {&load.failedRequests, &load.outsideRequests})
            for (const auto& address : *list)
                if (std::find(all.begin(), all.end(), address) == all.end()) all.push_back(address);
    }
    return all;
}

AuditedPage figures(const PageCapture& capture, const BuiltPage& built) {
    // The audit must be present; of() skips captures without one before calling. The values below
    // are positional and must follow the order in which AuditedPage declares its fields, as two
    // swapped neighbours of one type would still compile.
    const PageAudit& audit = *capture.audit;
    return {capture.path,
            audit.phone.original.totalBytes(),
            audit.phone.rebuilt.totalBytes(),
            audit.phone.original.lcpMilliseconds,
            audit.phone.rebuilt.lcpMilliseconds,
            issues(audit, false),
            issues(audit, true),
            broken(audit),
            audit.phone.likeness,
            audit.desktop.likeness,
            audit.isStale(capture.contentHash(), built.contentHash())};
}

std::optional<double> median(std::vector<double> values) {
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    // An even count takes the mean of the middle two: 1200 and 3000 give 2100.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string weightClause(std::int64_t before, std::int64_t after) {
    if (before <= 0) return "the new site weighs " + std::to_string(after) + " bytes on a phone";
    // From 1000 to 420 bytes the change is 0.58, hence 58% lighter; a negative change means
    // heavier. The return above keeps zero out of the divisor.
    const double change = 1.0 - static_cast<double>(after) / static_cast<double>(before);
    const auto percent = static_cast<long long>(std::llround(std::abs(change) * 100));
    // A change under half a percent either way rounds to 0 and is called neither lighter nor
    // heavier.
    if (percent == 0) return "the new site weighs about the same on a phone";
    return "the new site is " + std::to_string(percent) + "% " + (change > 0 ? "lighter" : "heavier") + " on a phone";
}

std::string issuesClause(std::int64_t before, std::int64_t after) {
    if (before == after) return "as many accessibility issues as before (" + std::to_string(after) + ")";
    const auto difference = before > after ? before - after : after - before;
    return plural(difference, "accessibility issue", "accessibility issues") + (before > after ? " fewer" : " more");
}

}  // namespace

std::optional<AuditSummary> AuditSummary::of(const Project& project) {
    AuditSummary summary;
    std::vector<double> before, after;
    for (const auto& capture : project.captures) {
        const auto built = project.builtPages.find(capture.path);
        if (!capture.audit || built == project.builtPages.end()) continue;
        auto page = figures(capture, built->second);
        summary.phoneBytesBefore += page.phoneBytesBefore;
        summary.phoneBytesAfter += page.phoneBytesAfter;
        // A side without an LCP adds nothing, not a zero, so the two medians may rest on different
        // numbers of pages.
        if (page.lcpBefore) before.push_back(*page.lcpBefore);
        if (page.lcpAfter) after.push_back(*page.lcpAfter);
        summary.issuesBefore += page.issuesBefore;
        summary.issuesAfter += page.issuesAfter;
        // Repeats are dropped within a page only: one address broken on two pages adds 2.
        summary.brokenReferences += static_cast<std::int64_t>(page.brokenReferences.size());
        // Moved last, since the sums above still read the row.
        summary.pages.push_back(std::move(page));
    }
    if (summary.pages.empty()) return std::nullopt;
    summary.medianLCPBefore = median(std::move(before));
    summary.medianLCPAfter = median(std::move(after));
    return summary;
}

std::vector<std::string> AuditSummary::heavierPaths() const {
    std::vector<std::string> paths;
    for (const auto& page : pages)
        if (page.heavier()) paths.push_back(page.path);
    return paths;
}

std::string AuditSummary::seconds(double milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", milliseconds / 1000);
    return text;
}

std::string AuditSummary::sentence() const {
    std::string line = "Audit: " + weightClause(phoneBytesBefore, phoneBytesAfter) + ", LCP ";
    line += medianLCPAfter ? seconds(*medianLCPAfter) : "unknown";
    line += " instead of " + (medianLCPBefore ? seconds(*medianLCPBefore) : "unknown") + " (median), ";
    line += plural(brokenReferences, "broken reference", "broken references") + ", " +
            issuesClause(issuesBefore, issuesAfter);
    const auto heavier = heavierPaths();
    if (heavier.empty()) return line + ".";
    line += "; " + plural(static_cast<std::int64_t>(heavier.size()), "page is", "pages are") + " heavier than before: ";
    for (std::size_t i = 0; i < heavier.size(); ++i) line += (i ? ", " : "") + heavier[i];
    return line + ".";
}

}  // namespace mossferry
