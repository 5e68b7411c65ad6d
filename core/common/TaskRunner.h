#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace mossferry {

/// Runs tasks on at most `concurrency` threads of its own and hands their results back to the
/// thread that calls `next`, in the order the tasks were submitted, whatever order they end
/// in. Tasks start in submission order. A task's exception travels with its result and is
/// rethrown by `next`. Once a stop is requested (through the token given at construction,
/// `requestStop` or the destructor) no further task starts: running tasks see the stop
/// through the token they are given, and `next` ends after the last task that started. The
/// destructor stops and joins every thread, so no task outlives the runner.
/// `Result` may be void; `next` then yields `std::monostate`.
template <class Result>
class TaskRunner {
public:
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    using Task = std::function<Result(std::stop_token)>;

    /// At most `concurrency` tasks run at once (at least one).
    explicit TaskRunner(std::size_t concurrency, std::stop_token stop = {})
        : concurrency_(concurrency == 0 ? 1 : concurrency),
          forwardStop_(std::move(stop), StopForwarder{this}) {}

    ~TaskRunner() {
        requestStop();
        threads_.clear();  // joins
    }
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    /// Queues `task`; it starts once a thread is free and every earlier task has started.
    /// After a stop it never starts.
    void submit(Task task) {
        {
            std::lock_guard lock(mutex_);
            slots_.push_back({std::move(task), {}});
            waiting_.push_back(slots_.size() - 1);
        }
        changed_.notify_all();
        if (threads_.size() < concurrency_ && threads_.size() < slots_.size()) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                if (threads_.empty()) throw;  // fewer threads than asked for still do the work
            }
        }
    }

    /// The result of the next task in submission order, waiting until it has ended; rethrows
    /// the task's exception. Absent once every started task's result has been taken and no
    /// submitted task is left that may still start.
    std::optional<Value> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return taken_ >= slots_.size() || isDone(slots_[taken_]) || dropped(taken_); });
        if (taken_ >= slots_.size() || dropped(taken_)) return std::nullopt;
        Outcome outcome = std::move(slots_[taken_].outcome);
        ++taken_;
        lock.unlock();
        if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*failure);
        return std::get<Value>(std::move(outcome));
    }

    /// No task starts from now on; running ones see the stop through their token.
    void requestStop() {
        stop_.request_stop();
        {
            std::lock_guard lock(mutex_);
            waiting_.clear();
        }
        changed_.notify_all();
    }

    std::stop_token stopToken() const { return stop_.get_token(); }

private:
    struct Pending {};
    using Outcome = std::variant<Pending, Value, std::exception_ptr>;
    struct Slot {
        Task task;
        Outcome outcome;
        bool started = false;
    };
    struct StopForwarder {
        TaskRunner* runner;
        void operator()() const { runner->requestStop(); }
    };

    static bool isDone(const Slot& slot) { return slot.outcome.index() != 0; }
    bool dropped(std::size_t index) const { return !slots_[index].started && stop_.stop_requested(); }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !waiting_.empty() || stop_.stop_requested(); });
            // A stop may land while this thread finishes a task, before the queue is cleared.
            if (waiting_.empty() || stop_.stop_requested()) return;
            const std::size_t index = waiting_.front();
            waiting_.pop_front();
            slots_[index].started = true;
            Task task = std::move(slots_[index].task);
            lock.unlock();
            Outcome outcome = run(task);
            lock.lock();
            slots_[index].outcome = std::move(outcome);
            changed_.notify_all();
        }
    }

    Outcome run(Task& task) {
        try {
            if constexpr (std::is_void_v<Result>) {
                task(stop_.get_token());
                return Value{};
            } else {
                return Value(task(stop_.get_token()));
            }
        } catch (...) {
            return std::current_exception();
        }
    }

    const std::size_t concurrency_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Slot> slots_;            // every task ever submitted, by index
    std::deque<std::size_t> waiting_;   // indexes not yet started, in order
    std::size_t taken_ = 0;             // results handed out so far
    std::stop_callback<StopForwarder> forwardStop_;
    std::vector<std::jthread> threads_;  // last: joined before the state above goes away
};

}  // namespace mossferry
