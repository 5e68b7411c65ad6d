#pragma once
#include <chrono>
#include <memory>
#include <stop_token>

namespace mossferry {

/// The pause between retries, injectable so that tests need not wait for it.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    /// Waits `duration`; throws `CancellationError` as soon as `stop` is requested (also when
    /// it already was on entry).
    virtual void pause(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

/// The real pause, on the monotonic clock, woken at once by a stop request.
class MonotonicSleeper : public Sleeper {
public:
    void pause(std::chrono::milliseconds duration, std::stop_token stop) override;
    /// The instance production clients share (it holds no state).
    static std::shared_ptr<MonotonicSleeper> shared();
};

}  // namespace mossferry
