#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/preview/PreviewConnection.h"

namespace mossferry {

/// Answers the preview server's requests, each connection on a thread of this pool, started
/// when no idle one is free, up to `maxThreads`; beyond those, a connection waits its turn.
/// Threads stay for later requests and are joined when the pool stops.
class PreviewWorkers {
public:
    /// Answers the request `connection` carries, on a worker thread.
    using Serve = std::function<void(PreviewConnection connection)>;

    PreviewWorkers(std::size_t maxThreads, Serve serve);
    /// Stops, as `stop` does.
    ~PreviewWorkers();
    PreviewWorkers(const PreviewWorkers&) = delete;
    PreviewWorkers& operator=(const PreviewWorkers&) = delete;

    /// Queues `connection` for the next free thread. Any thread; once stopped, the connection is
    /// closed unanswered.
    void enqueue(PreviewConnection connection);
    /// Lets each thread finish the request in hand, joins them all and closes the connections
    /// still queued.
    void stop();

private:
    void work(std::stop_token stop);

    const std::size_t maxThreads_;
    const Serve serve_;
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<PreviewConnection> queue_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace mossferry
