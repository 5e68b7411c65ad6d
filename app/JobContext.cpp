/*
 * Carries a job's calls to the main thread through the queue, either waiting for the call to end
 * or posting it and moving on; both test the shared gate inside the queued task, before touching
 * the model.
 */
#include "app/JobContext.h"

#include "app/AppModel.h"

namespace mossferry {

void JobContext::runOnMain(std::function<void(AppModel&)> fn) {
    struct Call {
        std::function<void(AppModel&)> fn;
        bool done = false;
        std::exception_ptr error;
    };
    // Shared, because a closing gate can end the wait below while the queued task still holds the
    // call.
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    if (gate_->isClosed()) throw CancellationError();

    queue_.post([gate = gate_, call, &model = model_] {
        // The model is destroyed on this same thread after closing the gate, so an open
        // gate here means the model stays alive while `fn` runs.
        if (gate->isClosed()) return;
        try {
            call->fn(model);
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            // Set under the waiter's mutex, or the notification could fall between its check and
            // its sleep and be lost.
            std::lock_guard lock(gate->mutex);
            call->done = true;
        }
        gate->changed.notify_all();
    });

    std::unique_lock lock(gate_->mutex);
    gate_->changed.wait(lock, [&] { return call->done || gate_->closed; });
    // A finished call still delivers its result or error, even if the gate has closed since.
    if (!call->done) throw CancellationError();
    lock.unlock();
    if (call->error) std::rethrow_exception(call->error);
}

void JobContext::postToMain(std::function<void(AppModel&)> fn) {
    queue_.post([gate = gate_, fn = std::move(fn), &model = model_] {
        if (!gate->isClosed()) fn(model);
    });
}

void JobContext::setDetail(std::string detail) {
    // The task owns the text, since nothing here waits for it to run.
    postToMain([detail = std::move(detail)](AppModel& model) { model.setJobDetail(detail); });
}

void JobContext::setProgress(std::optional<double> progress) {
    postToMain([progress](AppModel& model) { model.setJobProgress(progress); });
}

}  // namespace mossferry
