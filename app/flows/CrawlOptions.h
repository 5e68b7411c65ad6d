#pragma once

namespace mossferry {

/// How one crawl runs.
struct CrawlOptions {
    static constexpr int defaultViews = 3;
    static constexpr int maxViews = 8;
    /// Pages rendered at once, as pages of one browser; 1 renders one page after another.
    /// The captures are the same either way.
    int views = defaultViews;
    /// Carries on from the journal of an interrupted crawl (starting over when there is none
    /// that fits the project); otherwise any such journal is discarded.
    bool resume = false;
};

}  // namespace mossferry
