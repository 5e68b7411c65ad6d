#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mossferry {

/// Runs small tasks (document writes, credential reads) one at a time, in order, on one thread
/// of its own, away from the main thread. A task posted under a key replaces a task under the
/// same key that has not started yet, keeping that one's place in the line, so that a burst
/// of writes of one document becomes one write of its latest content. The destructor runs
/// every task still waiting, then joins the thread.
class BackgroundQueue {
public:
    using Task = std::function<void()>;

    BackgroundQueue();
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    /// Queues `task`; with a key, in place of a waiting task posted under the same key.
    void post(Task task, std::optional<std::string> key = std::nullopt);
    /// Waits until every task posted before this call has run.
    void waitUntilDone();
    /// Calls `then` on the queue's thread once every task posted before this call has run.
    void afterPending(Task then) { post(std::move(then)); }

private:
    struct Entry {
        Task task;
        std::optional<std::string> key;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> waiting_;
    std::size_t posted_ = 0;    // tasks queued so far, replaced ones counted once
    std::size_t finished_ = 0;  // of those, the ones that ran
    bool stopping_ = false;
    std::jthread thread_;  // last: joined before the state above goes away
};

}  // namespace mossferry
