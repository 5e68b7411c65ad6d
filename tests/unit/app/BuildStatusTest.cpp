#include "app/model/BuildStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mossferry {
namespace {

TEST(BuildStatusTest, AStoppedRebuildPutsBackOnlyThePagesItHadNotStarted) {
    const BuildStatuses before{{"/", BuildStatus::done()}, {"/about", BuildStatus::failed("overloaded")}};
    struct Case {
        std::string name;
        BuildStatuses after;
        BuildStatuses expected;
    };
    const std::vector<Case> cases{
        {"queued pages show their earlier status again",
         {{"/", BuildStatus::queued()}, {"/about", BuildStatus::queued()}},
         before},
        {"a queued page without an earlier status leaves the list",
         {{"/", BuildStatus::queued()}, {"/new", BuildStatus::queued()}},
         {{"/", BuildStatus::done()}}},
        {"pages that started keep what they reached",
         {{"/", BuildStatus::running(120)}, {"/about", BuildStatus::done()}, {"/new", BuildStatus::failed("cut off")}},
         {{"/", BuildStatus::running(120)}, {"/about", BuildStatus::done()}, {"/new", BuildStatus::failed("cut off")}}},
    };
    for (const auto& c : cases) EXPECT_EQ(withUnstartedPutBack(c.after, before), c.expected) << c.name;
}

TEST(BuildStatusTest, OnlyADoneOrFailedPageIsFinal) {
    EXPECT_FALSE(BuildStatus::queued().isFinal());
    EXPECT_FALSE(BuildStatus::running(10).isFinal());
    EXPECT_TRUE(BuildStatus::done().isFinal());
    EXPECT_TRUE(BuildStatus::failed("refused").isFinal());
}

}  // namespace
}  // namespace mossferry
