#include "core/capture/CrawlFrontier.h"

#include "core/net/URLNormalizer.h"

namespace mossferry {

namespace {

URL normalizedOrSame(const URL& url) {
    auto normalized = URLNormalizer::normalize(url.absoluteString());
    return normalized ? *normalized : url;
}

}  // namespace

CrawlFrontier::CrawlFrontier(const URL& root, std::int64_t limit)
    : root_(normalizedOrSame(root)), basePath_(URLNormalizer::basePath(root_)), limit_(limit) {
    enqueue({root_});
}

void CrawlFrontier::enqueue(const std::vector<URL>& urls) {
    for (const auto& url : urls) offer(url);
}

void CrawlFrontier::offer(const URL& url) {
    if (discoveredCount() >= limit_) return;
    const auto normalized = URLNormalizer::normalize(url.absoluteString());
    if (!normalized || !URLNormalizer::isSameSite(*normalized, root_)) return;
    if (!URLNormalizer::isCrawlablePage(*normalized, basePath_)) return;
    const auto relative = URLNormalizer::relativePath(*normalized, basePath_);
    if (!relative) return;
    if (seen_.insert(URLNormalizer::sanitizedPath(*relative)).second) queue_.push_back(*normalized);
}

std::optional<URL> CrawlFrontier::next() {
    if (queue_.empty()) return std::nullopt;
    auto first = std::move(queue_.front());
    queue_.pop_front();
    return first;
}

}  // namespace mossferry
