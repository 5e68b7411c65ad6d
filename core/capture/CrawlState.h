#pragma once
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/CrawlFrontier.h"
#include "core/capture/PageOutcome.h"
#include "core/net/URL.h"
#include "core/project/Project.h"

namespace mossferry {

/// One page the frontier handed out, as the crawl settled it, in settling order.
struct CrawlStep {
    enum class Kind {
        settled,   ///< done with: captured, or skipped for good
        deferred,  ///< its first try ended at a step's bound; it is tried again at the end
        retried,   ///< the second try of a deferred page, done with either way
    };
    URL url;                              ///< as the frontier handed it out
    std::optional<std::string> key;       ///< claimed: captured, or its tiles could not be written
    std::optional<PageCapture> capture;   ///< the page as captured
    Kind kind = Kind::settled;
    /// The address answered with a file (a PDF, an image), not a page: it is downloaded
    /// with the site's files.
    bool file = false;
    /// How the page ended and why; absent in journals of earlier versions.
    std::optional<PageOutcome> outcome{};
    bool operator==(const CrawlStep&) const = default;
};

/// What claiming a page's key gave.
struct KeyClaim {
    /// Set when the page now holds its key and is to be captured.
    std::optional<std::string> key;
    /// Set when the key is held by a different address already (two addresses that end on
    /// one page of the new site); absent when the page left the site or its folder, or when
    /// the holder is this very address (a second way to a page already captured).
    std::optional<URL> takenBy;
    bool operator==(const KeyClaim&) const = default;
};

/// Where one crawl run stands: its frontier, the pages captured so far, the keys they
/// claimed, the pages waiting for their second try and the page addresses that turned out
/// to be files. A page settled without a capture gives its place under the page limit back. Pages are settled one at a time in
/// the order the frontier handed them out, so the frontier evolves as in a crawl of one page
/// at a time, however many render at once. A page whose first try ended at a step's bound
/// is tried again, alone, once the frontier has run dry, in the order the pages were first
/// handed out; its links join the frontier then, so a crawl of several views and one of a
/// single view still capture the same pages. The renderers keep no lists of their own.
class CrawlState {
public:
    explicit CrawlState(CrawlFrontier frontier) : frontier_(std::move(frontier)) {}

    /// The next page to render, in the frontier's order.
    std::optional<URL> next() { return frontier_.next(); }
    /// Claims the key under which a page whose final address is `pageURL` is captured.
    KeyClaim claim(const URL& pageURL);
    /// Keeps the capture and offers its links to the frontier, in order.
    void add(PageCapture capture);
    /// Sets aside a handed-out page whose first try ended at a step's bound.
    void defer(const URL& url) { deferred_.push_back(url); }
    /// The earliest page set aside for a second try, taken out of the waiting list.
    std::optional<URL> nextRetry();
    bool hasRetries() const { return !deferred_.empty(); }
    /// Finishes a settled step: a page that is done with and not captured gives its place
    /// under the page limit back, and an address that answered with a file is kept as one.
    /// (`add` has taken a capture in already.)
    void finish(const CrawlStep& step);
    /// Settles a journalled step again without rendering. False, with nothing changed, when
    /// the step does not follow from this state: another page comes next, its key was
    /// claimed before, or its capture is not the page of its key on this site.
    bool replay(const CrawlStep& step);
    /// Page addresses that answered with a file, in settling order.
    const std::vector<URL>& files() const { return files_; }
    /// Every settled page's latest outcome (a second try's replaces its first), by the
    /// address the frontier handed out.
    const std::map<URL, PageOutcome>& outcomes() const { return outcomes_; }

    const CrawlFrontier& frontier() const { return frontier_; }
    const std::vector<PageCapture>& captures() const { return captures_; }
    std::vector<PageCapture> takeCaptures() { return std::move(captures_); }

    /// The key of a page at `pageURL`; absent when it left the site or its folder.
    std::optional<std::string> keyOf(const URL& pageURL) const;

private:
    bool follows(const CrawlStep& step) const;

    CrawlFrontier frontier_;
    std::vector<PageCapture> captures_;
    std::map<std::string, URL> claimed_;  ///< key → the address that claimed it
    std::deque<URL> deferred_;
    std::vector<URL> files_;
    std::map<URL, PageOutcome> outcomes_;
};

}  // namespace mossferry
