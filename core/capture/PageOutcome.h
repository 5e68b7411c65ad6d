#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace mossferry {

/// How far a page of the crawl got, in order: a page at one state passed every one before it.
enum class PageProgress {
    queued,    ///< handed out, not yet loading
    loading,   ///< its load began
    loaded,    ///< its document arrived (or was still loading at the bound) and is a page
    reduced,   ///< the reduction read it
    captured,  ///< kept, with its tiles
};

/// How a page's part in the crawl ended, how far it got, and why it was not captured.
struct PageOutcome {
    enum class Ending {
        captured,  ///< a page of the new site
        file,      ///< a file of the site, downloaded with the others
        skipped,   ///< not a page of its own here (it moved away, or repeats another)
        deferred,  ///< its first try ran into a bound; tried again at the end
        failed,    ///< it could not be taken; `reason` says why
    };
    Ending ending = Ending::captured;
    PageProgress reached = PageProgress::captured;
    std::string reason;  ///< as the crawl's log says it; empty when captured
    bool operator==(const PageOutcome&) const = default;
};

namespace PageOutcomes {
std::string_view raw(PageProgress progress);  ///< "loading"
std::string_view raw(PageOutcome::Ending ending);  ///< "skipped"
std::optional<PageProgress> progressFromRaw(std::string_view raw);
std::optional<PageOutcome::Ending> endingFromRaw(std::string_view raw);
}  // namespace PageOutcomes

}  // namespace mossferry
