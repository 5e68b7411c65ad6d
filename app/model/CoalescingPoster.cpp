/*
 * Batches keyed updates into single closures for the main queue. `post` flushes at once on the
 * caller's thread, while `coalesce` only stores the update and wakes the ticker thread, which
 * flushes later.
 */
#include "app/model/CoalescingPoster.h"

#include <algorithm>

namespace mossferry {

CoalescingPoster::CoalescingPoster(MainQueue& queue)
    : queue_(queue), ticker_([this](std::stop_token stop) { tick(stop); }) {}

CoalescingPoster::~CoalescingPoster() {
    // Both waits in `tick` take the stop token, so this wakes them and the join need not sit out
    // the interval.
    ticker_.request_stop();
    ticker_.join();
}

void CoalescingPoster::post(Update change) {
    std::lock_guard lock(mutex_);
    flushLocked(std::move(change));
}

void CoalescingPoster::coalesce(const std::string& key, Update update) {
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.first == key; });
        if (found != kept_.end())
            found->second = std::move(update);
        else
            kept_.emplace_back(key, std::move(update));
    }
    changed_.notify_all();
}

void CoalescingPoster::flushLocked(Update change) {
    if (kept_.empty() && !change) return;
    std::vector<Update> updates;
    updates.reserve(kept_.size() + 1);
    for (auto& [key, update] : kept_) updates.push_back(std::move(update));
    kept_.clear();
    if (change) updates.push_back(std::move(change));
    // Flushes from `post` count too: after one at 0 ms, an update kept at 20 ms leaves the ticker
    // waiting until 50 ms.
    lastFlush_ = Clock::now();
    queue_.post([updates = std::move(updates)] {
        for (const auto& update : updates) update();
    });
}

void CoalescingPoster::tick(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!changed_.wait(lock, stop, [this] { return !kept_.empty(); })) return;
        // At most one flush per interval, counting the ones that posts made meanwhile.
        changed_.wait_until(lock, stop, lastFlush_ + interval, [] { return false; });
        if (stop.stop_requested()) return;
        // A `post` during the timed wait may have emptied `kept_`; this call then posts nothing.
        flushLocked({});
    }
}

}  // namespace mossferry
