#include "app/model/BackgroundQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace mossferry {
namespace {

/// Tasks that record what ran, in order.
struct Record {
    std::mutex mutex;
    std::vector<std::string> ran;
    BackgroundQueue::Task task(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    }
};

TEST(BackgroundQueueTest, RunsInOrderAndFoldsWaitingTasksOfOneKeyIntoTheLatest) {
    Record record;
    BackgroundQueue queue;
    // Holds the queue's thread so that the rest wait in line behind it.
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.post([released] { released.wait(); });
    queue.post(record.task("a v1"), "a");
    queue.post(record.task("b v1"), "b");
    queue.post(record.task("plain"));
    queue.post(record.task("a v2"), "a");  // replaces "a v1", keeping its place
    queue.post(record.task("a v3"), "a");
    release.set_value();
    queue.waitUntilDone();
    EXPECT_EQ(record.ran, (std::vector<std::string>{"a v3", "b v1", "plain"}));

    // Once a task under a key has run, a new one under it takes a new place.
    queue.post(record.task("a v4"), "a");
    queue.waitUntilDone();
    EXPECT_EQ(record.ran.back(), "a v4");
}

TEST(BackgroundQueueTest, RunsOffTheCallersThreadAndATaskThatThrowsDoesNotStopIt) {
    BackgroundQueue queue;
    std::thread::id ranOn;
    queue.post([] { throw std::runtime_error("disk full"); });
    queue.post([&ranOn] { ranOn = std::this_thread::get_id(); });
    queue.waitUntilDone();
    EXPECT_NE(ranOn, std::thread::id());
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(BackgroundQueueTest, GoingAwayRunsEveryWaitingTaskFirst) {
    Record record;
    {
        BackgroundQueue queue;
        std::promise<void> release;
        auto released = release.get_future().share();
        queue.post([released] { released.wait(); });
        for (int i = 0; i < 5; ++i) queue.post(record.task("write " + std::to_string(i)), "doc " + std::to_string(i));
        release.set_value();
    }  // the last writes are never dropped
    EXPECT_EQ(record.ran.size(), 5u);
}

}  // namespace
}  // namespace mossferry
