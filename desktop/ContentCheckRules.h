#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/site/MigrationReport.h"
#include "core/site/PageReport.h"

namespace mossferry {

/// How the desktop shows the content check: the badge of each page in the preview's list, the
/// list of what the selected page lacks with its revision instructions, and the deploy view's
/// warning. The views only bind to these.
namespace ContentCheckRules {

/// Below this share of its text kept, a page's badge is orange (from `PageReport::allTextKept`
/// on it is green).
constexpr double warningBelow = PageReport::allTextKept;
/// Below this share, a page's badge is red.
constexpr double badBelow = 0.80;
/// Below this share, a page is named in the deploy view's warning.
constexpr double deployWarningBelow = 0.90;
/// The deploy view's warning names at most this many pages, then "and N more".
constexpr std::size_t pagesNamedInWarning = 3;

/// A badge's colour: none for a page that was not rebuilt or not checked.
enum class Level { none, good, warning, bad };

Level level(const PageReport& page);
/// "none", "good", "warning" or "bad", as the views name the colours.
std::string levelName(Level level);
/// The page's share of text kept ("97%"); "not rebuilt" for a page the check found without
/// a rebuilt version.
std::string badgeText(const PageReport& page);

/// One thing the page lacks, as the list under the panes shows it.
struct MissingItem {
    std::string kind;         ///< "Text", "Link", "Image", "Form" or "Head"
    std::string text;         ///< the passage, the address, the form's fields or the issue
    std::string instruction;  ///< the revision that asks for this one thing back
    bool operator==(const MissingItem&) const = default;
};

/// Everything the page lacks: passages, links, images, forms, then head issues.
std::vector<MissingItem> missingItems(const PageReport& page);
/// The line above the list: "Missing from /menu (71% of its text kept)", "Nothing missing
/// from /about", or for a page without a rebuilt version "/team has no rebuilt version to check".
std::string missingTitle(const PageReport& page);

/// "3 pages lost text in the rebuild: /menu, /about, /team. Revise them or deploy anyway.",
/// naming the rebuilt pages below `deployWarningBelow` worst first; absent when there are none.
std::optional<std::string> deployWarning(const MigrationReport& report);

}  // namespace ContentCheckRules

}  // namespace mossferry
