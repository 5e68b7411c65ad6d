#include "app/model/JobContext.h"

#include <future>

#include "app/model/JobRunner.h"

namespace mossferry {

JobContext::JobContext(JobRunner& runner, FlowSink& sink, MainQueue& queue, std::shared_ptr<MainGate> gate,
                       std::stop_token stop, std::optional<UUID> project)
    : runner_(runner), sink_(sink), gate_(std::move(gate)), stop_(std::move(stop)), project_(project), poster_(queue) {}

const AppModelOptions& JobContext::options() const { return runner_.options(); }

std::function<void()> JobContext::guarded(std::function<void(FlowSink&)> fn) const {
    // The model is destroyed on the main thread after closing the gate, so an open gate
    // there means the model stays alive while `fn` runs.
    return [gate = gate_, fn = std::move(fn), &sink = sink_] {
        if (!gate->isClosed()) fn(sink);
    };
}

void JobContext::runOnMain(std::function<void(FlowSink&)> fn) {
    struct Call {
        std::function<void(FlowSink&)> fn;
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    if (gate_->isClosed()) throw CancellationError();

    poster_.post([gate = gate_, call, &sink = sink_] {
        if (gate->isClosed()) return;
        try {
            call->fn(sink);
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard lock(gate->mutex);
            call->done = true;
        }
        gate->changed.notify_all();
    });

    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [&] { return call->done || gate_->closed; });
    if (!call->done) throw CancellationError();
    lock.unlock();
    if (call->error) std::rethrow_exception(call->error);
}

void JobContext::post(std::function<void(FlowSink&)> change) { poster_.post(guarded(std::move(change))); }

void JobContext::coalesce(const std::string& key, std::function<void(FlowSink&)> update) {
    poster_.coalesce(key, guarded(std::move(update)));
}

void JobContext::setDetail(std::string detail) {
    post([&runner = runner_, detail = std::move(detail)](FlowSink&) { runner.setDetail(detail); });
}

void JobContext::setProgress(std::optional<double> progress) {
    post([&runner = runner_, progress](FlowSink&) { runner.setProgress(progress); });
}

void JobContext::setStep(std::string detail, std::optional<double> progress) {
    post([&runner = runner_, detail = std::move(detail), progress](FlowSink&) { runner.setStep(detail, progress); });
}

void JobContext::setStreamingStep(std::string detail, std::optional<double> progress) {
    coalesce("job step", [&runner = runner_, detail = std::move(detail), progress](FlowSink&) {
        runner.setStep(detail, progress);
    });
}

void JobContext::waitForSaves() {
    std::promise<void> written;
    // Behind every change posted so far, so that each of their writes is queued before this.
    onMain([&](FlowSink&) { runner_.repository().afterSaves([&written] { written.set_value(); }); });
    written.get_future().wait();
    if (auto failure = saveFailure()) throw SaveError(*failure);
}

std::optional<std::string> JobContext::saveFailure() const {
    return project_ ? runner_.repository().jobSaveFailure(*project_) : std::nullopt;
}

}  // namespace mossferry
