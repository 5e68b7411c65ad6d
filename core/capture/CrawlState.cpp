#include "core/capture/CrawlState.h"

#include "core/net/URLNormalizer.h"

namespace mossferry {

std::optional<std::string> CrawlState::claim(const URL& pageURL) {
    if (!URLNormalizer::isSameSite(pageURL, frontier_.root())) return std::nullopt;
    auto relative = URLNormalizer::relativePath(pageURL, frontier_.basePath());
    if (!relative) return std::nullopt;
    auto key = URLNormalizer::sanitizedPath(*relative);
    if (!claimed_.insert(key).second) return std::nullopt;
    return key;
}

void CrawlState::add(PageCapture capture) {
    captures_.push_back(std::move(capture));
    frontier_.enqueue(captures_.back().links);
}

bool CrawlState::replay(const CrawlStep& step) {
    auto handedOut = frontier_.next();
    if (!handedOut || *handedOut != step.url) return false;
    if (step.capture && !step.key) return false;
    if (step.key && !claimed_.insert(*step.key).second) return false;
    if (step.capture) add(*step.capture);
    return true;
}

}  // namespace mossferry
