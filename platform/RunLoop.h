#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/MainQueue.h"

namespace mossferry {

/// The plain main-thread loop of the command-line tool and the tests: whoever calls `run…`
/// is the main thread while it runs.
class RunLoop : public MainQueue {
public:
    void post(std::function<void()> fn) override;

    /// Runs every closure queued now; if none is queued, waits up to `wait` for one.
    /// Returns whether any closure ran.
    bool runOnce(std::chrono::milliseconds wait = std::chrono::milliseconds(100));

    /// Runs closures until `done()` holds. `done` is checked before each wait, so it may
    /// also watch something outside the loop (a signal flag) at the wait's granularity.
    void runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds wait = std::chrono::milliseconds(100));

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace mossferry
