#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/render/PageRenderer.h"

namespace mossferry {

/// Several page renderers, each on its own thread, so that pages render side by side (the
/// crawl makes them pages of one browser). The caller gives a task to an idle renderer and waits for tasks to
/// end; the pool knows renderers, not crawls, and keeps no list of pages.
class PageRenderPool {
public:
    using Launch = std::function<std::unique_ptr<PageRenderer>(std::stop_token)>;
    /// Work on one renderer; must not throw (it keeps its own outcome).
    using Task = std::function<void(PageRenderer&, std::stop_token)>;

    /// Launches `size` renderers at once and waits for them all. Throws the first launch
    /// failure, with every renderer that did start closed again. A stop of `stop` reaches
    /// every running task.
    PageRenderPool(int size, const Launch& launch, std::stop_token stop);
    /// Stops the running tasks and closes every renderer once its thread is done.
    ~PageRenderPool();
    PageRenderPool(const PageRenderPool&) = delete;
    PageRenderPool& operator=(const PageRenderPool&) = delete;

    /// Renderers without a task.
    int idleCount() const;
    /// Runs `task` on an idle renderer; there must be one.
    void start(Task task);
    /// Returns once a task has ended since the previous call (at once when one has).
    /// Throws `CancellationError` when `stop` is requested first.
    void waitForFinished(std::stop_token stop);
    /// Ends every renderer's network activity (at the end of a crawl, however it ends).
    void stopLoading();

private:
    struct Worker {
        std::unique_ptr<PageRenderer> renderer;
        std::optional<Task> task;  ///< set while the renderer works on it
        bool ready = false;        ///< the launch has ended, well or not
        std::exception_ptr launchError;
        std::jthread thread;
    };

    void run(Worker& worker, const Launch& launch);
    void serve(Worker& worker);
    void shutDown() noexcept;

    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::uint64_t finished_ = 0;
    std::uint64_t finishedSeen_ = 0;
};

}  // namespace mossferry
