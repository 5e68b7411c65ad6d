#include "app/model/CoalescingPoster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

TEST(CoalescingPosterTest, StreamingUpdatesFoldIntoTheLatestAndArriveBeforeTheNextChange) {
    RunLoop loop;
    std::vector<std::string> seen;
    {
        CoalescingPoster poster(loop);
        poster.post([&] { seen.push_back("start"); });
        for (int i = 1; i <= 500; ++i) {
            poster.coalesce("chars /a", [&, i] { seen.push_back("/a " + std::to_string(i)); });
            poster.coalesce("chars /b", [&, i] { seen.push_back("/b " + std::to_string(i)); });
        }
        poster.post([&] { seen.push_back("/a done"); });
        loop.runOnce(0ms);
    }
    // The fewest possible arrivals are "start", "/a 500", "/b 500" and "/a done"; stopping below
    // four keeps the index size() - 3 from wrapping.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "start");
    // Whatever was flushed meanwhile, the last value of each key comes before the change
    // posted after it, and far fewer updates than were made reach the main thread.
    EXPECT_EQ(seen[seen.size() - 3], "/a 500");
    EXPECT_EQ(seen[seen.size() - 2], "/b 500");
    EXPECT_EQ(seen.back(), "/a done");
    EXPECT_LT(seen.size(), 100u);
}

TEST(CoalescingPosterTest, AKeptUpdateArrivesOnItsOwnWithoutALaterChange) {
    RunLoop loop;
    CoalescingPoster poster(loop);
    std::string last;
    poster.coalesce("detail", [&] { last = "Asking Claude (120 chars)"; });
    // No change follows: the timer flushes it.
    loop.runUntil([&] { return !last.empty(); }, 10ms);
    EXPECT_EQ(last, "Asking Claude (120 chars)");
}

TEST(CoalescingPosterTest, UpdatesFromManyThreadsKeepEachThreadsOrder) {
    RunLoop loop;
    std::vector<int> counts(4, 0);
    bool ordered = true;
    {
        CoalescingPoster poster(loop);
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 1; i <= 200; ++i)
                    poster.coalesce("thread " + std::to_string(t), [&, t, i] {
                        // Gaps are allowed, going back is not: 3 then 7 passes, 7 then 3 clears
                        // the flag for good.
                        ordered = ordered && i > counts[t];
                        counts[t] = i;
                    });
                poster.post([] {});
            });
        // Destroying the jthreads joins them, so every update has been handed over before the loop
        // runs.
        threads.clear();
        loop.runOnce(0ms);
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(counts, (std::vector<int>(4, 200)));
}

}  // namespace
}  // namespace mossferry
