/*
 * Logs the duration, then runs the hook outside the lock, so the hook may call pauses(), and
 * throws if a stop was requested by then.
 */
#include "fakes/RecordingSleeper.h"

#include "core/common/Error.h"

namespace mossferry {

void RecordingSleeper::pause(std::chrono::milliseconds duration, std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
    }
    if (onPause) onPause(duration);
    if (stop.stop_requested()) throw CancellationError();
}

std::vector<std::chrono::milliseconds> RecordingSleeper::pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
}

}  // namespace mossferry
