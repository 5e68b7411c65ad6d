#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "core/common/Error.h"
#include "platform/MainQueue.h"

namespace mossferry {

class AppModel;

/// Shared by the model and its job: once the model starts to go away it closes the gate,
/// and every pending or later call to the main thread ends with `CancellationError`
/// instead of waiting for a loop that no longer runs.
struct MainGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool isClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }
};

/// What a job's work receives: its stop token and the only way back to the model.
class JobContext {
public:
    JobContext(AppModel& model, MainQueue& queue, std::shared_ptr<MainGate> gate,
               std::stop_token stop)
        : model_(model), queue_(queue), gate_(std::move(gate)), stop_(std::move(stop)) {}

    std::stop_token stopToken() const { return stop_; }
    bool isCancelled() const { return stop_.stop_requested(); }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }

    /// Runs `fn(model)` on the main thread, waits for it and returns its result (or rethrows
    /// its error). Throws `CancellationError` when the model is going away.
    template <class F>
    auto onMain(F&& fn) -> std::invoke_result_t<F&, AppModel&> {
        using Result = std::invoke_result_t<F&, AppModel&>;
        if constexpr (std::is_void_v<Result>) {
            runOnMain([&](AppModel& model) { fn(model); });
        } else {
            std::optional<Result> result;
            runOnMain([&](AppModel& model) { result.emplace(fn(model)); });
            return std::move(*result);
        }
    }

    /// The job bar's detail line and progress; skipped when no job is present.
    void setDetail(std::string detail);
    void setProgress(std::optional<double> progress);

private:
    void runOnMain(std::function<void(AppModel&)> fn);
    void postToMain(std::function<void(AppModel&)> fn);

    AppModel& model_;
    MainQueue& queue_;
    std::shared_ptr<MainGate> gate_;
    std::stop_token stop_;
};

}  // namespace mossferry
