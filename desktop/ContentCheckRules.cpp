/*
 * Derives the wording and colour levels of the content check from finished page reports, without
 * keeping any state. The functions for a single page treat one that was not rebuilt, or has no
 * measured share of text, as unchecked before they look at numbers. Instructions for missing
 * things come from the migration report's own wording, applied to a page report that holds a
 * single finding.
 */
#include "desktop/ContentCheckRules.h"

namespace mossferry {

namespace {

/// "a", "a and b", "a, b and c"
std::string joined(const std::vector<std::string>& items) {
    // For three items the separators are ", " before the second and " and " before the third, the
    // last; two items get only " and ".
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

// When every field is missing the form as a whole is named. Otherwise the missing fields come
// first, as in "Phone (of the form with Name and Phone)".
std::string formText(const MissingForm& form) {
    if (form.missingFields.size() == form.fields.size()) return "The form with " + joined(form.fields);
    return joined(form.missingFields) + " (of the form with " + joined(form.fields) + ")";
}

/// The item, with the instruction of a page that lacks only `lack`.
template <class Fill>
ContentCheckRules::MissingItem item(const PageReport& page, std::string kind, std::string text, Fill lack) {
    // A fresh report carries none of the page's other findings, so the instruction asks for this
    // one thing only. It is marked rebuilt because it stands for a page that exists but lacks
    // something.
    PageReport alone;
    alone.path = page.path;
    alone.rebuilt = true;
    lack(alone);
    return {std::move(kind), std::move(text), MigrationReport::restoreInstruction(alone)};
}

}  // namespace

ContentCheckRules::Level ContentCheckRules::level(const PageReport& page) {
    if (!page.rebuilt || !page.textKept) return Level::none;
    // Both limits are inclusive from above: a share equal to a limit gets the better level. The
    // order matters, since the second test assumes the share is already below `warningBelow`.
    if (*page.textKept >= warningBelow) return Level::good;
    return *page.textKept >= badBelow ? Level::warning : Level::bad;
}

std::string ContentCheckRules::levelName(Level level) {
    switch (level) {
    case Level::none: return "none";
    case Level::good: return "good";
    case Level::warning: return "warning";
    case Level::bad: return "bad";
    }
    return "none";
}

std::string ContentCheckRules::badgeText(const PageReport& page) {
    if (!page.rebuilt || !page.textKept) return "not rebuilt";
    return MigrationReport::percent(*page.textKept);
}

// The order of the loops is the order of the list in the view.
std::vector<ContentCheckRules::MissingItem> ContentCheckRules::missingItems(const PageReport& page) {
    std::vector<MissingItem> items;
    for (const auto& passage : page.missingText)
        items.push_back(item(page, "Text", passage, [&](PageReport& p) { p.missingText = {passage}; }));
    for (const auto& link : page.linksMissing)
        items.push_back(item(page, "Link", link, [&](PageReport& p) { p.linksMissing = {link}; }));
    for (const auto& image : page.imagesMissing)
        items.push_back(item(page, "Image", image, [&](PageReport& p) { p.imagesMissing = {image}; }));
    for (const auto& form : page.formsMissing)
        items.push_back(item(page, "Form", formText(form), [&](PageReport& p) { p.formsMissing = {form}; }));
    for (const auto& issue : page.headIssues)
        items.push_back(item(page, "Head", issue, [&](PageReport& p) { p.headIssues = {issue}; }));
    return items;
}

std::string ContentCheckRules::missingTitle(const PageReport& page) {
    if (!page.rebuilt || !page.textKept) return page.path + " has no rebuilt version to check";
    if (!page.hasFindings()) return "Nothing missing from " + page.path;
    return "Missing from " + page.path + " (" + MigrationReport::percent(*page.textKept) + " of its text kept)";
}

std::optional<std::string> ContentCheckRules::deployWarning(const MigrationReport& report) {
    std::vector<std::string> paths;
    // Pages without a measured share are skipped, and a share of exactly 0.90 is not named. The
    // paths keep the report's order, which decides which ones are named below.
    for (const auto& page : report.pages)
        if (page.textKept && *page.textKept < deployWarningBelow) paths.push_back(page.path);
    if (paths.empty()) return std::nullopt;
    const bool one = paths.size() == 1;
    std::string named;
    // With five paths /a to /e this gives "/a, /b, /c", and the next step adds " and 2 more" from
    // 5 - 3.
    for (std::size_t i = 0; i < paths.size() && i < pagesNamedInWarning; ++i) named += (i > 0 ? ", " : "") + paths[i];
    if (paths.size() > pagesNamedInWarning)
        named += " and " + std::to_string(paths.size() - pagesNamedInWarning) + " more";
    return std::to_string(paths.size()) + (one ? " page" : " pages") + " lost text in the rebuild: " + named +
           (one ? ". Revise it or deploy anyway." : ". Revise them or deploy anyway.");
}

}  // namespace mossferry
