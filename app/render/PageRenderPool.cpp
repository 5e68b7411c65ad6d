/*
 * Keeps one thread per renderer, which launches it, runs its tasks and closes it. Callers and
 * workers meet in each worker's `task` slot and the `finished_` count, both guarded by `mutex_`,
 * and all of them wait on `changed_`. A stop from the caller or from `shutDown` goes through
 * `stop_`, whose token every launch and task receives.
 */
#include "app/render/PageRenderPool.h"

#include "core/common/Error.h"

namespace mossferry {

PageRenderPool::PageRenderPool(int size, const Launch& launch, std::stop_token stop)
    : forwardStop_(stop, [this] { stop_.request_stop(); }) {
    // The list is complete before any thread starts, and each `Worker` has its own allocation, so
    // the references the threads hold stay valid.
    for (int i = 0; i < size; ++i) workers_.push_back(std::make_unique<Worker>());
    // Browsers start side by side: each takes about as long as the others.
    for (auto& worker : workers_)
        worker->thread = std::jthread([this, &worker = *worker, &launch] { run(worker, launch); });
    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // The threads use `launch` by reference, so the constructor may not leave before each has
        // set `ready`, even after a failure or a stop.
        changed_.wait(lock, [&] {
            for (const auto& worker : workers_)
                if (!worker->ready) return false;
            return true;
        });
        for (const auto& worker : workers_)
            if (worker->launchError && !failure) failure = worker->launchError;
    }
    if (failure) {
        // A constructor that throws gets no destructor call, so the threads are joined here.
        shutDown();
        std::rethrow_exception(failure);
    }
}

PageRenderPool::~PageRenderPool() { shutDown(); }

void PageRenderPool::shutDown() noexcept {
    stop_.request_stop();
    changed_.notify_all();
    for (auto& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

void PageRenderPool::run(Worker& worker, const Launch& launch) {
    std::unique_ptr<PageRenderer> renderer;
    std::exception_ptr error;
    try {
        renderer = launch(stop_.get_token());
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        worker.renderer = std::move(renderer);
        worker.launchError = error;
        worker.ready = true;
    }
    changed_.notify_all();
    if (!error) serve(worker);
    // Closed here, so that the browsers of a pool close side by side.
    std::unique_ptr<PageRenderer> closing;
    {
        // Only the move needs the lock: `closing` is destroyed after it is released, and other
        // methods then find a null renderer.
        std::lock_guard lock(mutex_);
        closing = std::move(worker.renderer);
    }
}

void PageRenderPool::serve(Worker& worker) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop_.get_token(), [&] { return worker.task.has_value(); }))
                return;
            // Copied rather than moved out: the filled slot marks the worker as busy until the
            // task has ended.
            task = *worker.task;
        }
        task(*worker.renderer, stop_.get_token());
        {
            std::lock_guard lock(mutex_);
            worker.task.reset();
            ++finished_;
        }
        changed_.notify_all();
    }
}

int PageRenderPool::idleCount() const {
    std::lock_guard lock(mutex_);
    int idle = 0;
    for (const auto& worker : workers_)
        if (worker->renderer && !worker->task) ++idle;
    return idle;
}

void PageRenderPool::start(Task task) {
    {
        std::lock_guard lock(mutex_);
        for (auto& worker : workers_) {
            if (worker->renderer && !worker->task) {
                worker->task = std::move(task);
                break;
            }
        }
    }
    // Workers and callers share one condition, so waking a single waiter could pick one with
    // nothing to do.
    changed_.notify_all();
}

void PageRenderPool::waitForFinished(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return finished_ != finishedSeen_; }))
        throw CancellationError();
    // Catches up with the count instead of adding one: if it went from 3 to 5, one call covers
    // both tasks and the next waits for a sixth.
    finishedSeen_ = finished_;
}

void PageRenderPool::stopLoading() {
    // Held throughout, so that no worker can take its renderer away to close it during the call.
    std::lock_guard lock(mutex_);
    for (auto& worker : workers_)
        if (worker->renderer) worker->renderer->stopLoading();
}

}  // namespace mossferry
