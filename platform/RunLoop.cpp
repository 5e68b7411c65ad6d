/*
 * Hands closures from posting threads to the one calling runOnce, through a queue under a mutex.
 */
#include "platform/RunLoop.h"

namespace mossferry {

void RunLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    posted_.notify_one();
}

bool RunLoop::runOnce(std::chrono::milliseconds wait) {
    std::deque<std::function<void()>> batch;
    {
        std::unique_lock lock(mutex_);
        posted_.wait_for(lock, wait, [this] { return !queue_.empty(); });
        // Taking the whole queue leaves closures posted by this batch for the next call; after a
        // time-out the batch is empty.
        batch.swap(queue_);
    }
    // Closures run without the lock, so they may post more work.
    for (auto& fn : batch) fn();
    return !batch.empty();
}

void RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds wait) {
    while (!done()) runOnce(wait);
}

}  // namespace mossferry
