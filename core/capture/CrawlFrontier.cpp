/*
 * Decides which links a crawl will visit and in what order. A URL is normalised, checked by
 * `accepts` and reduced to a key; a new key goes into `seen_` and its URL to the back of `queue_`,
 * or, when `room` is used up, the key goes into `overLimit_` and the URL may be kept in
 * `reserve_`. `release` adds one place and `promote` moves kept pages into the queue. `toJSON` and
 * `fromJSON` carry this state across an interruption.
 */
#include "core/capture/CrawlFrontier.h"

#include <algorithm>

#include "core/capture/SiteFileLinks.h"
#include "core/common/Error.h"
#include "core/net/URLNormalizer.h"
#include "core/project/JSONReader.h"

namespace mossferry {

namespace {

URL normalizedOrSame(const URL& url) {
    auto normalized = URLNormalizer::normalize(url.absoluteString());
    return normalized ? *normalized : url;
}

// The set has no fixed order, so sorting makes equal states encode to the same list.
JSONValue sortedKeys(const std::unordered_set<std::string>& keys) {
    std::vector<std::string> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    JSONValue::Array array(sorted.begin(), sorted.end());
    return JSONValue(std::move(array));
}

}  // namespace

// `basePath_` is worked out from `root_`, which relies on `root_` being declared first. The root
// goes through `offer` like any link and so takes one place of the limit.
CrawlFrontier::CrawlFrontier(const URL& root, std::int64_t limit)
    : root_(normalizedOrSame(root)), basePath_(URLNormalizer::basePath(root_)), limit_(limit) {
    enqueue({root_});
}

// Does not offer the root: `fromJSON` fills in the saved queue and keys, and the root may have
// been handed out already.
CrawlFrontier::CrawlFrontier(URL root, std::int64_t limit, std::string basePath)
    : root_(std::move(root)), basePath_(std::move(basePath)), limit_(limit) {}

JSONValue CrawlFrontier::toJSON() const {
    JSONValue::Array queue, reserve;
    for (const auto& url : queue_) queue.emplace_back(url.absoluteString());
    for (const auto& url : reserve_) reserve.emplace_back(url.absoluteString());
    return JSONValue::object({{"root", root_.absoluteString()},
                              {"basePath", basePath_},
                              {"limit", limit_},
                              {"queue", JSONValue(std::move(queue))},
                              {"seen", sortedKeys(seen_)},
                              {"overLimit", sortedKeys(overLimit_)},
                              {"reserve", JSONValue(std::move(reserve))},
                              {"released", released_}});
}

CrawlFrontier CrawlFrontier::fromJSON(const JSONValue& json) {
    using namespace JSONReader;
    const Node root{json, Location{}};
    CrawlFrontier frontier(asURL(member(root, "root")), asInteger(member(root, "limit")),
                           asString(member(root, "basePath")));
    for (auto& url : decodeList(member(root, "queue"), asURL)) frontier.queue_.push_back(std::move(url));
    for (auto& key : decodeList(member(root, "seen"), asString)) frontier.seen_.insert(std::move(key));
    for (auto& key : decodeList(member(root, "overLimit"), asString)) frontier.overLimit_.insert(std::move(key));
    // Journals of earlier versions kept no pages for given-back places.
    if (const auto reserve = optionalMember(root, "reserve"))
        for (auto& url : decodeList(*reserve, asURL)) frontier.reserve_.push_back(std::move(url));
    if (const auto released = optionalMember(root, "released")) {
        frontier.released_ = asInteger(*released);
        // A negative count would make `room` smaller than the limit allows.
        if (frontier.released_ < 0) fail(released->where, "is negative");
    }
    return frontier;
}

void CrawlFrontier::enqueue(const std::vector<URL>& urls) {
    for (const auto& url : urls) offer(url);
}

bool CrawlFrontier::accepts(const URL& url) const {
    const auto normalized = URLNormalizer::normalize(url.absoluteString());
    // A file the site links to is downloaded with the images, never loaded as a page.
    return normalized && URLNormalizer::isSameSite(*normalized, root_) &&
           URLNormalizer::isCrawlablePage(*normalized, basePath_) &&
           URLNormalizer::relativePath(*normalized, basePath_).has_value() && !SiteFileLinks::isFileLink(url, root_);
}

// The keys stay in `seen_` and `overLimit_`, so a dropped page still takes up its place and is not
// accepted again.
std::int64_t CrawlFrontier::dropForeignQueued() {
    const auto foreign = [this](const URL& url) {
        // A failed normalisation gives an empty optional, which is unequal to every URL, so such a
        // page goes too.
        return URLNormalizer::normalize(url.absoluteString()) != url || !accepts(url);
    };
    const auto before = queue_.size() + reserve_.size();
    std::erase_if(queue_, foreign);
    std::erase_if(reserve_, foreign);
    return static_cast<std::int64_t>(before - queue_.size() - reserve_.size());
}

void CrawlFrontier::offer(const URL& url) {
    const auto normalized = URLNormalizer::normalize(url.absoluteString());
    if (!normalized || !accepts(*normalized)) return;
    auto key = URLNormalizer::sanitizedPath(*URLNormalizer::relativePath(*normalized, basePath_));
    // Checked before the limit, so a repeated link to an accepted page is not counted as left out.
    if (seen_.contains(key)) return;
    // Past the limit nothing more is accepted, but new pages are still counted, and the
    // first of them kept for a place a page that fails gives back.
    if (room() <= 0) {
        // Only the first offer of a key inserts it, so a page is kept at most once.
        if (overLimit_.insert(std::move(key)).second && static_cast<std::int64_t>(reserve_.size()) < limit_)
            reserve_.push_back(*normalized);
        return;
    }
    seen_.insert(std::move(key));
    queue_.push_back(*normalized);
}

// With a limit of 3 and 3 pages seen, `room` is 0; one release makes it 3 + 1 - 3 = 1, the first
// kept page is accepted as the fourth key, and `room` is 0 again.
void CrawlFrontier::release() {
    ++released_;
    promote();
}

void CrawlFrontier::promote() {
    while (room() > 0 && !reserve_.empty()) {
        URL url = std::move(reserve_.front());
        reserve_.pop_front();
        const auto relative = URLNormalizer::relativePath(url, basePath_);
        if (!relative) continue;  // read back from outside data, and not a page of this site
        auto key = URLNormalizer::sanitizedPath(*relative);
        overLimit_.erase(key);
        // A key already seen uses no room, so the loop goes on to the next kept page.
        if (seen_.insert(std::move(key)).second) queue_.push_back(std::move(url));
    }
}

std::optional<URL> CrawlFrontier::peek() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.front();
}

std::optional<URL> CrawlFrontier::next() {
    if (queue_.empty()) return std::nullopt;
    auto first = std::move(queue_.front());
    queue_.pop_front();
    return first;
}

}  // namespace mossferry
