/*
 * Checks the wording of a batch rebuild's progress line, with the time zone fixed so that the
 * expected clock times hold on every machine.
 */
#include "app/flows/BatchCollectFlow.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace mossferry {
namespace {

using namespace std::chrono;

/// Local time as UTC for its lifetime, whatever the machine's zone.
class UTCZone {
public:
    UTCZone() {
        if (const char* zone = std::getenv("TZ")) previous_ = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UTCZone() {
        if (previous_) setenv("TZ", previous_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set, so that the destructor removes it again instead of leaving an
    // empty value.
    std::optional<std::string> previous_;
};

TEST(BatchCollectFlowTest, TheProgressLineSaysHowFarAndByWhenAtTheLatest) {
    UTCZone zone;
    const system_clock::time_point started = sys_days(2027y / January / 4) + 14h + 2min + 30s;
    // The total is the sum of the counts, 55 + 143 + 1 + 0 + 1 = 200, and errored and expired
    // pages make the 2 failed. A deadline on the next day adds "tomorrow".
    EXPECT_EQ(BatchCollectFlow::progressLine({.processing = 55, .succeeded = 143, .errored = 1, .canceled = 0, .expired = 1},
                                             started, started + 24h),
              "Economy rebuild: 143 of 200 pages done, 2 failed; started 14:02, at the latest done by 14:02 tomorrow");
    EXPECT_EQ(BatchCollectFlow::progressLine({.processing = 3}, started, started + 5h),
              "Economy rebuild: 0 of 3 pages done, 0 failed; started 14:02, at the latest done by 19:02");
}

}  // namespace
}  // namespace mossferry
