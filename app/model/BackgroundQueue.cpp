#include "app/model/BackgroundQueue.h"

#include <algorithm>

namespace mossferry {

BackgroundQueue::BackgroundQueue() : thread_([this] { run(); }) {}

BackgroundQueue::~BackgroundQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundQueue::post(Task task, std::optional<std::string> key) {
    {
        std::lock_guard lock(mutex_);
        auto same = key ? std::find_if(waiting_.begin(), waiting_.end(),
                                       [&](const Entry& entry) { return entry.key == key; })
                        : waiting_.end();
        if (same != waiting_.end()) {
            same->task = std::move(task);
        } else {
            waiting_.push_back({std::move(task), std::move(key)});
            ++posted_;
        }
    }
    changed_.notify_all();
}

void BackgroundQueue::waitUntilDone() {
    std::unique_lock lock(mutex_);
    const std::size_t target = posted_;
    changed_.wait(lock, [&] { return finished_ >= target; });
}

void BackgroundQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Whatever is waiting still runs when the queue goes away: a document write is never dropped.
        changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
        if (waiting_.empty()) return;
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        try {
            entry.task();
        } catch (...) {
            // A task reports its own failure; one that throws must not end the queue.
        }
        lock.lock();
        ++finished_;
        changed_.notify_all();
    }
}

}  // namespace mossferry
