#pragma once
#include <condition_variable>
#include <mutex>

namespace mossferry {

/// Shared by the model, its parts and its job: once the model starts to go away it closes
/// the gate, and every pending or later call to the main thread ends with
/// `CancellationError` (or is dropped) instead of waiting for a loop that no longer runs.
struct MainGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool isClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
};

}  // namespace mossferry
