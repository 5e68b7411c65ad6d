#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "app/model/AppModelOptions.h"
#include "app/model/CoalescingPoster.h"
#include "app/model/FlowSink.h"
#include "app/model/MainGate.h"
#include "app/model/SaveError.h"
#include "core/common/Error.h"
#include "core/common/UUID.h"
#include "platform/MainQueue.h"

namespace mossferry {

class JobRunner;

/// What a job's work receives: its stop token, the model's fixed options, and the only ways
/// back to the model, calls on the main thread with its `FlowSink`. Changes go to the main
/// thread in the order they are made; only `onMain` waits for the main thread. Callable from
/// the job's thread and from the threads the job starts.
class JobContext {
public:
    /// `project`: the project the job holds, whose failed writes are the job's.
    JobContext(JobRunner& runner, FlowSink& sink, MainQueue& queue, std::shared_ptr<MainGate> gate,
               std::stop_token stop, std::optional<UUID> project = std::nullopt);

    std::stop_token stopToken() const { return stop_; }
    bool isCancelled() const { return stop_.stop_requested(); }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancellationError();
    }

    /// The services the model was made with (transport, browser, credentials...). Fixed for
    /// the model's life, so any thread may read them.
    const AppModelOptions& options() const;

    /// Runs `fn(sink)` on the main thread, waits for it and returns its result (or rethrows
    /// its error). Throws `CancellationError` when the model is going away. For reading the
    /// model; changes need not wait: `post` them.
    template <class F>
    auto onMain(F&& fn) -> std::invoke_result_t<F&, FlowSink&> {
        using Result = std::invoke_result_t<F&, FlowSink&>;
        if constexpr (std::is_void_v<Result>) {
            runOnMain([&](FlowSink& sink) { fn(sink); });
        } else {
            std::optional<Result> result;
            runOnMain([&](FlowSink& sink) { result.emplace(fn(sink)); });
            return std::move(*result);
        }
    }

    /// Runs `change(sink)` on the main thread later, in order with every other change and
    /// step of the job; does not wait. Dropped when the model is going away.
    void post(std::function<void(FlowSink&)> change);
    /// A streaming update: kept as the latest under `key` and run on the main thread at most
    /// about 20 times a second, and always before the job's next change.
    void coalesce(const std::string& key, std::function<void(FlowSink&)> update);

    /// The job bar's detail line and progress for a new step; skipped when no job is present.
    void setDetail(std::string detail);
    void setProgress(std::optional<double> progress);
    void setStep(std::string detail, std::optional<double> progress);
    /// A step that only moves a counter or a count ("Uploading 3/40 changed files…"):
    /// coalesced, so that only the latest of a quick burst is shown.
    void setStreamingStep(std::string detail, std::optional<double> progress);

    /// Waits until every project change the job posted so far is written to disk. Throws
    /// `SaveError` when a write of the job's project failed (since the job began), and
    /// `CancellationError` when the model is going away.
    void waitForSaves();
    /// Why a write of the job's project failed since the job began, as far as the writes done
    /// so far tell; absent while none did. Does not wait.
    std::optional<std::string> saveFailure() const;

private:
    void runOnMain(std::function<void(FlowSink&)> fn);
    std::function<void()> guarded(std::function<void(FlowSink&)> fn) const;

    JobRunner& runner_;
    FlowSink& sink_;
    std::shared_ptr<MainGate> gate_;
    std::stop_token stop_;
    std::optional<UUID> project_;
    CoalescingPoster poster_;
};

}  // namespace mossferry
