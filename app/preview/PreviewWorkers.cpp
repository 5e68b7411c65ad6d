/*
 * Serves connections on threads started on demand. `enqueue` passes each one through `queue_` to
 * the loop in `work`, which calls `serve_` with `mutex_` released. Once `stop` has set `stopped_`,
 * no thread is added.
 */
#include "app/preview/PreviewWorkers.h"

#include <utility>

namespace mossferry {

PreviewWorkers::PreviewWorkers(std::size_t maxThreads, Serve serve)
    : maxThreads_(maxThreads), serve_(std::move(serve)) {}

PreviewWorkers::~PreviewWorkers() {
    stop();
}

void PreviewWorkers::enqueue(PreviewConnection connection) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;  // the connection closes as it goes
    queue_.push_back(std::move(connection));
    // `idle_` still counts a woken thread until it retakes the lock, so lengths are compared: with
    // one idle, two quick connections give 2 > 1 and a second thread.
    if (queue_.size() > idle_ && threads_.size() < maxThreads_)
        threads_.emplace_back([this](std::stop_token stop) { work(stop); });
    ready_.notify_one();
}

void PreviewWorkers::stop() {
    std::vector<std::jthread> threads;
    {
        // Joining must happen without the lock, which a waiting worker needs in order to return.
        std::lock_guard lock(mutex_);
        stopped_ = true;
        threads.swap(threads_);
    }
    threads.clear();  // each is asked to stop and joined
    std::lock_guard lock(mutex_);
    queue_.clear();
}

void PreviewWorkers::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool queued = ready_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_;
        if (!queued || stop.stop_requested()) return;
        PreviewConnection connection = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        serve_(std::move(connection));
        lock.lock();
    }
}

}  // namespace mossferry
