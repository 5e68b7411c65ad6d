#include "core/common/TaskRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace mossferry {
namespace {

using namespace std::chrono_literals;

/// A gate the test opens when it wants the tasks waiting on it to go on.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
    void open() { opened.set_value(); }
};

TEST(TaskRunnerTest, ResultsComeBackInSubmissionOrderWhateverOrderTasksEnd) {
    TaskRunner<int> runner(4);
    Gate first;
    // The first task ends last: every other result must still wait for it.
    runner.submit([&](std::stop_token) {
        first.wait.wait();
        return 0;
    });
    for (int i = 1; i < 8; ++i) runner.submit([i](std::stop_token) { return i; });
    std::this_thread::sleep_for(20ms);
    first.open();
    std::vector<int> results;
    while (auto result = runner.next()) results.push_back(*result);
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(runner.next(), std::nullopt);
}

TEST(TaskRunnerTest, NeverRunsMoreTasksAtOnceThanItsBound) {
    for (int bound : {1, 3}) {
        TaskRunner<void> runner(static_cast<std::size_t>(bound));
        std::atomic<int> running{0}, most{0};
        for (int i = 0; i < 12; ++i)
            runner.submit([&, bound](std::stop_token) {
                int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
                // Hold on until the bound was reached once, so that a runner that allows more
                // gets every chance to show it.
                for (auto until = std::chrono::steady_clock::now() + 5s;
                     most < bound && std::chrono::steady_clock::now() < until;)
                    std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(2ms);
                --running;
            });
        int taken = 0;
        while (runner.next()) ++taken;
        EXPECT_EQ(taken, 12);
        EXPECT_EQ(most, bound);
    }
}

TEST(TaskRunnerTest, AFailedTaskRethrowsAtItsTurnAndTheOthersStillDeliver) {
    TaskRunner<std::string> runner(2);
    runner.submit([](std::stop_token) { return std::string("a"); });
    runner.submit([](std::stop_token) -> std::string { throw std::runtime_error("disk full"); });
    runner.submit([](std::stop_token) { return std::string("c"); });
    EXPECT_EQ(runner.next(), "a");
    try {
        runner.next();
        FAIL() << "the second task's error was not rethrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
    EXPECT_EQ(runner.next(), "c");
}

TEST(TaskRunnerTest, AStopLetsRunningTasksSeeItAndStartsNoOther) {
    std::stop_source outer;
    std::atomic<int> started{0};
    Gate bothRunning;
    std::atomic<int> waiting{0};
    TaskRunner<bool> runner(2, outer.get_token());
    for (int i = 0; i < 6; ++i)
        runner.submit([&](std::stop_token stop) {
            ++started;
            if (++waiting == 2) bothRunning.open();
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            return true;  // ended by the stop
        });
    bothRunning.wait.wait();
    outer.request_stop();
    int delivered = 0;
    while (auto result = runner.next()) {
        EXPECT_TRUE(*result);
        ++delivered;
    }
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(started, 2);
    runner.submit([&](std::stop_token) { ++started; return false; });  // after the stop: never runs
    EXPECT_EQ(runner.next(), std::nullopt);
    EXPECT_EQ(started, 2);
}

TEST(TaskRunnerTest, ATaskEndingAsTheStopLandsStartsNoQueuedOne) {
    // A slow stop callback holds the stopping call after the stop is visible, so the running
    // task ends and its thread looks for more work before the queue is cleared.
    std::stop_source outer;
    std::atomic<int> started{0};
    Gate running;
    TaskRunner<int> runner(1, outer.get_token());
    std::stop_callback slowListener(runner.stopToken(), [] { std::this_thread::sleep_for(200ms); });
    runner.submit([&](std::stop_token stop) {
        ++started;
        running.open();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return 1;
    });
    for (int i = 0; i < 3; ++i) runner.submit([&](std::stop_token) { return ++started; });
    running.wait.wait();
    outer.request_stop();
    while (runner.next()) {}
    EXPECT_EQ(started, 1);
}

TEST(TaskRunnerTest, DestroyingTheRunnerStopsAndJoinsItsTasks) {
    auto ended = std::make_shared<std::atomic<int>>(0);
    {
        TaskRunner<void> runner(3);
        for (int i = 0; i < 3; ++i)
            runner.submit([ended](std::stop_token stop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(10ms);  // still working after the stop
                ++*ended;
            });
        std::this_thread::sleep_for(10ms);
    }  // must wait for all three, not leave them running
    EXPECT_EQ(*ended, 3);
}

TEST(TaskRunnerTest, NothingSubmittedMeansNoResult) {
    TaskRunner<int> runner(2);
    EXPECT_EQ(runner.next(), std::nullopt);
}

}  // namespace
}  // namespace mossferry
