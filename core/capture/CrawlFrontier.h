#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common/JSONValue.h"
#include "core/net/URL.h"

namespace mossferry {

/// The pages a crawl still has to capture, plus every page it has accepted so far.
/// Accepts only same-site ordinary pages under the site's base path, each once (keyed by
/// its sanitised relative path). The limit counts captured pages: the frontier holds at most
/// `limit` pages beyond those the crawl gave back with `release` (pages that failed or were
/// no pages), and the first pages the limit left out wait in order to take their places.
/// Pages are handed out first in, first out, so feeding it each captured page's links walks
/// the site breadth-first. Not safe for concurrent use.
class CrawlFrontier {
public:
    /// Normalises `root` (kept unchanged when that fails) and accepts it as the first page.
    CrawlFrontier(const URL& root, std::int64_t limit);
    static CrawlFrontier create(const URL& root, std::int64_t limit) { return CrawlFrontier(root, limit); }

    /// Offers each URL in list order; once the limit is filled, further new pages are only
    /// counted, and the first of them kept to take the place of a page given back.
    void enqueue(const std::vector<URL>& urls);
    /// Gives back the place of a handed-out page that was not captured: the earliest page the
    /// limit left out, if one is kept, is accepted in its place.
    void release();
    /// Whether the frontier holds as many pages as the limit allows.
    bool isFull() const { return room() <= 0; }
    /// Removes and returns the earliest accepted page not yet handed out.
    std::optional<URL> next();
    /// The page `next` would hand out, left in place.
    std::optional<URL> peek() const;
    /// Whether a link to `url` found on a page would be a page of this crawl: http(s), the
    /// same site as the root, an ordinary page under the base path. The limit and pages seen
    /// before do not count.
    bool accepts(const URL& url) const;
    /// Whether a page of this key was accepted at some time.
    bool knows(const std::string& key) const { return seen_.contains(key); }
    /// Removes the queued pages that are not in normalised form or that `accepts` refuses,
    /// for a queue read back from outside data; returns how many went.
    std::int64_t dropForeignQueued();

    /// Accepted pages not yet handed out.
    std::int64_t pendingCount() const { return static_cast<std::int64_t>(queue_.size()); }
    /// Pages accepted so far, handed out or not; never falls.
    std::int64_t discoveredCount() const { return static_cast<std::int64_t>(seen_.size()); }
    /// Distinct pages offered once the limit was reached that would otherwise have been
    /// accepted (same site, under the base path, ordinary, not seen): what the limit left out.
    std::int64_t overLimitCount() const { return static_cast<std::int64_t>(overLimit_.size()); }
    /// Handed-out pages given back with `release`.
    std::int64_t releasedCount() const { return released_; }

    /// The whole state as JSON (root, limit, queue in order, seen and over-limit keys, the
    /// pages kept for places given back and how many were), so that an interrupted crawl can
    /// carry on from it.
    JSONValue toJSON() const;
    /// The frontier `toJSON` wrote; throws `JSONError` naming the key when the shape is wrong.
    static CrawlFrontier fromJSON(const JSONValue& json);

    const URL& root() const { return root_; }
    const std::string& basePath() const { return basePath_; }
    std::int64_t limit() const { return limit_; }

private:
    CrawlFrontier(URL root, std::int64_t limit, std::string basePath);
    void offer(const URL& url);
    /// Pages that may still be accepted.
    std::int64_t room() const { return limit_ + released_ - discoveredCount(); }
    /// Accepts kept pages while there is room.
    void promote();

    URL root_;
    std::string basePath_;
    std::int64_t limit_;
    std::deque<URL> queue_;
    std::unordered_set<std::string> seen_;
    std::unordered_set<std::string> overLimit_;
    /// The first pages the limit left out, in offering order, at most `limit` of them.
    std::deque<URL> reserve_;
    std::int64_t released_ = 0;
};

}  // namespace mossferry
