/*
 * Tracks what a crawl has done with each page and can rebuild that from recorded steps. New links
 * flow from a capture into the frontier, deferred pages wait in their own queue, and `claimed_`
 * ties each key to one URL. `replay` checks a step with `follows`, takes its page from the
 * matching queue, then applies key, capture and outcome.
 */
#include "core/capture/CrawlState.h"

#include "core/net/URLNormalizer.h"

namespace mossferry {

std::optional<std::string> CrawlState::keyOf(const URL& pageURL) const {
    if (!URLNormalizer::isSameSite(pageURL, frontier_.root())) return std::nullopt;
    auto relative = URLNormalizer::relativePath(pageURL, frontier_.basePath());
    if (!relative) return std::nullopt;
    return URLNormalizer::sanitizedPath(*relative);
}

// The first URL to claim a key gets the key. The same URL again gets an empty result, and a
// different URL gets the holder's URL instead.
KeyClaim CrawlState::claim(const URL& pageURL) {
    auto key = keyOf(pageURL);
    if (!key) return {};
    const auto [holder, claimed] = claimed_.try_emplace(*key, pageURL);
    if (claimed) return {key, std::nullopt};
    if (holder->second == pageURL) return {};
    return {std::nullopt, holder->second};
}

void CrawlState::add(PageCapture capture) {
    captures_.push_back(std::move(capture));
    // Reads the links from the stored capture, since `capture` has been moved from.
    frontier_.enqueue(captures_.back().links);
}

std::optional<URL> CrawlState::nextRetry() {
    if (deferred_.empty()) return std::nullopt;
    auto url = std::move(deferred_.front());
    deferred_.pop_front();
    return url;
}

void CrawlState::finish(const CrawlStep& step) {
    if (step.file) files_.push_back(step.url);
    if (step.outcome) outcomes_.insert_or_assign(step.url, *step.outcome);
    // A deferred page keeps its place for the retry and a captured page uses it up; any other
    // ending gives it back.
    if (step.kind != CrawlStep::Kind::deferred && !step.capture) frontier_.release();
}

bool CrawlState::follows(const CrawlStep& step) const {
    if (step.kind == CrawlStep::Kind::retried) {
        if (deferred_.empty() || deferred_.front() != step.url) return false;
    } else {
        // An empty frontier gives an empty optional, which equals no URL, so the step is refused.
        if (frontier_.peek() != step.url) return false;
        if (step.kind == CrawlStep::Kind::deferred && (step.key || step.capture)) return false;
    }
    if (step.file && (step.key || step.capture || step.kind == CrawlStep::Kind::deferred)) return false;
    if (step.key && claimed_.contains(*step.key)) return false;
    if (!step.capture) return true;
    // A capture stands for the page of its key, at an address of this site.
    return step.key && step.capture->path == *step.key && keyOf(step.capture->url) == step.key;
}

bool CrawlState::replay(const CrawlStep& step) {
    // Checked before anything changes, so a refused step leaves the state as it was.
    if (!follows(step)) return false;
    if (step.kind == CrawlStep::Kind::retried) deferred_.pop_front();
    else frontier_.next();
    if (step.kind == CrawlStep::Kind::deferred) deferred_.push_back(step.url);
    // The key is held by the captured address, which may differ from the one queued.
    if (step.key) claimed_.emplace(*step.key, step.capture ? step.capture->url : step.url);
    if (step.capture) add(*step.capture);
    finish(step);
    return true;
}

}  // namespace mossferry
