#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"

namespace mossferry {

/// A job's line to the main thread. Changes are posted in order and never waited for.
/// Streaming updates (a growing character count, a moving counter) are kept by key, the
/// latest replacing the one before, and go to the main thread together at most once per
/// `interval`, and always before the next posted change, so that nothing arrives out of
/// order and the last value of every key arrives. Callable from any thread.
class CoalescingPoster {
public:
    using Update = std::function<void()>;
    static constexpr std::chrono::milliseconds interval{50};

    explicit CoalescingPoster(MainQueue& queue);
    /// Stops its timer thread; updates still kept are dropped (post a change to flush them).
    ~CoalescingPoster();
    CoalescingPoster(const CoalescingPoster&) = delete;
    CoalescingPoster& operator=(const CoalescingPoster&) = delete;

    /// Posts `change` to the main thread behind every update kept so far.
    void post(Update change);
    /// Keeps `update` as the latest under `key`.
    void coalesce(const std::string& key, Update update);

private:
    using Clock = std::chrono::steady_clock;
    /// Posts the kept updates, then `change` if any, as one closure. Called with the lock
    /// held, so that posts leave in the order their callers took the lock.
    void flushLocked(Update change);
    void tick(std::stop_token stop);

    MainQueue& queue_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::pair<std::string, Update>> kept_;  // in the order the keys first came
    Clock::time_point lastFlush_{};
    std::jthread ticker_;  // last: stopped and joined before the state above goes away
};

}  // namespace mossferry
