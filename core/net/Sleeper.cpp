#include "core/net/Sleeper.h"

#include <condition_variable>

#include "core/common/Error.h"

namespace mossferry {

void MonotonicSleeper::pause(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // steady_clock keeps the pause its length when the wall clock is changed.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    wakeUp.wait_until(lock, stop, deadline, [] { return false; });
    if (stop.stop_requested()) throw CancellationError();
}

std::shared_ptr<MonotonicSleeper> MonotonicSleeper::shared() {
    static const auto instance = std::make_shared<MonotonicSleeper>();
    return instance;
}

}  // namespace mossferry
