#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "core/net/Sleeper.h"

namespace mossferry {

/// Records each requested pause and returns at once; so that tests never wait for a retry pause.
/// `onPause`, when set, runs with the duration before the stop is checked, so a test can
/// request a stop "during" the pause.
class RecordingSleeper : public Sleeper {
public:
    void pause(std::chrono::milliseconds duration, std::stop_token stop) override;
    std::vector<std::chrono::milliseconds> pauses() const;

    std::function<void(std::chrono::milliseconds)> onPause;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace mossferry
