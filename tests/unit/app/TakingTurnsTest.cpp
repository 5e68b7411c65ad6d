#include "app/render/TakingTurns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <future>
#include <optional>

namespace mossferry {
namespace {

using namespace std::chrono_literals;

TEST(TakingTurnsTest, OneHolderAtATimeAndAStopEndsTheWait) {
    TakingTurns turns;
    // Moved into the optional: the moved-from turn must not give it back.
    std::optional<TakingTurns::Turn> first = turns.take({});

    // A stop ends the wait of one waiter; the turn stays with its holder.
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return turns.take(stop.get_token()); });
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);  // waiting while the turn is held
    stop.request_stop();
    EXPECT_THROW(stopped.get(), CancellationError);

    // The next waiter goes once the holder drops its turn, and only then.
    std::atomic<bool> dropped = false;
    auto next = std::async(std::launch::async, [&] {
        auto turn = turns.take({});
        return dropped.load();
    });
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
    dropped = true;
    first.reset();
    EXPECT_TRUE(next.get());
}

}  // namespace
}  // namespace mossferry
