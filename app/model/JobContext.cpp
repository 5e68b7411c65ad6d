#include "app/model/JobContext.h"

#include <future>

#include "app/model/AppModel.h"

namespace mossferry {

JobContext::JobContext(AppModel& model, MainQueue& queue, std::shared_ptr<MainGate> gate, std::stop_token stop,
                       std::optional<UUID> project)
    : model_(model), gate_(std::move(gate)), stop_(std::move(stop)), project_(project), poster_(queue) {}

const AppModelOptions& JobContext::options() const { return model_.options(); }

std::function<void()> JobContext::guarded(std::function<void(AppModel&)> fn) const {
    // The model is destroyed on the main thread after closing the gate, so an open gate
    // there means the model stays alive while `fn` runs.
    return [gate = gate_, fn = std::move(fn), &model = model_] {
        if (!gate->isClosed()) fn(model);
    };
}

void JobContext::runOnMain(std::function<void(AppModel&)> fn) {
    struct Call {
        std::function<void(AppModel&)> fn;
        bool done = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    if (gate_->isClosed()) throw CancellationError();

    poster_.post([gate = gate_, call, &model = model_] {
        if (gate->isClosed()) return;
        try {
            call->fn(model);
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

void JobContext::post(std::function<void(AppModel&)> change) { poster_.post(guarded(std::move(change))); }

void JobContext::coalesce(const std::string& key, std::function<void(AppModel&)> update) {
    poster_.coalesce(key, guarded(std::move(update)));
}

void JobContext::setDetail(std::string detail) {
    post([detail = std::move(detail)](AppModel& model) { model.setJobDetail(detail); });
}

void JobContext::setProgress(std::optional<double> progress) {
    post([progress](AppModel& model) { model.setJobProgress(progress); });
}

void JobContext::setStep(std::string detail, std::optional<double> progress) {
    post([detail = std::move(detail), progress](AppModel& model) { model.setJobStep(detail, progress); });
}

void JobContext::setStreamingStep(std::string detail, std::optional<double> progress) {
    coalesce("job step", [detail = std::move(detail), progress](AppModel& model) {
        model.setJobStep(detail, progress);
    });
}

void JobContext::waitForSaves() {
    std::promise<void> written;
    // Behind every change posted so far, so that each of their writes is queued before this.
    onMain([&](AppModel& model) { model.afterSaves([&written] { written.set_value(); }); });
    written.get_future().wait();
    if (auto failure = saveFailure()) throw SaveError(*failure);
}

std::optional<std::string> JobContext::saveFailure() const {
    return project_ ? model_.jobSaveFailure(*project_) : std::nullopt;
}

}  // namespace mossferry
