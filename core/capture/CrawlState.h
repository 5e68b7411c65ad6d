#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/capture/CrawlFrontier.h"
#include "core/net/URL.h"
#include "core/project/Project.h"

namespace mossferry {

/// One page the frontier handed out, as the crawl settled it, in hand-out order.
struct CrawlStep {
    URL url;                              ///< as the frontier handed it out
    std::optional<std::string> key;       ///< claimed: captured, or its tiles could not be written
    std::optional<PageCapture> capture;   ///< the page as captured
    bool operator==(const CrawlStep&) const = default;
};

/// Where one crawl run stands: its frontier, the pages captured so far and the keys they
/// claimed. Pages are settled one at a time in the order the frontier handed them out, so
/// the frontier evolves as in a crawl of one page at a time, however many render at once.
/// The renderers keep no lists of their own.
class CrawlState {
public:
    explicit CrawlState(CrawlFrontier frontier) : frontier_(std::move(frontier)) {}

    /// The next page to render, in the frontier's order.
    std::optional<URL> next() { return frontier_.next(); }
    /// The key under which a page whose final address is `pageURL` is captured, now claimed;
    /// absent when that address left the site or its folder, or its key was claimed before.
    std::optional<std::string> claim(const URL& pageURL);
    /// Keeps the capture and offers its links to the frontier, in order.
    void add(PageCapture capture);
    /// Settles a journalled step again without rendering: hands out the next page, claims the
    /// step's key and adds its capture. False when the step does not follow from this state
    /// (another page comes next, or its key was claimed before); the state is then unusable.
    bool replay(const CrawlStep& step);

    const CrawlFrontier& frontier() const { return frontier_; }
    const std::vector<PageCapture>& captures() const { return captures_; }
    std::vector<PageCapture> takeCaptures() { return std::move(captures_); }

private:
    CrawlFrontier frontier_;
    std::vector<PageCapture> captures_;
    std::set<std::string> claimed_;
};

}  // namespace mossferry
