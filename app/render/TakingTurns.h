#pragma once
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "core/common/Error.h"

namespace mossferry {

/// Lets one holder at a time through, the others waiting for their turn. Shared by the
/// threads that take turns; safe to use from any of them.
class TakingTurns {
public:
    /// One holder's turn; the next waiter goes when it is dropped.
    class Turn {
    public:
        explicit Turn(TakingTurns* turns) : turns_(turns) {}
        Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (turns_) turns_->release();
        }

    private:
        TakingTurns* turns_;
    };

    /// Waits for the turn; throws `CancellationError` when `stop` is requested first.
    Turn take(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!free_.wait(lock, stop, [this] { return !taken_; })) throw CancellationError();
        taken_ = true;
        return Turn(this);
    }

private:
    void release() {
        {
            std::lock_guard lock(mutex_);
            taken_ = false;
        }
        free_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable_any free_;
    bool taken_ = false;
};

}  // namespace mossferry
