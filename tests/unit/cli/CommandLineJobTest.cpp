/*
 * Runs jobs through CommandLine::runJob with a real model and run loop, and checks the exit
 * status, the text written to the error stream and the error left in the model. A separate test
 * checks the one-line progress text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/JobReporter.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

class CommandLineJobTest : public ::testing::Test {
protected:
    // Declared first so that it is destroyed last, after the model whose store lies in it. The
    // loop likewise outlives the model that is given it.
    test::TempDir dir;
    RunLoop loop;
    AppModel model{loop, {.openStore = [root = dir.path()] { return ProjectStore(root); },
                          .fallbackRoot = dir.path()}};
    std::ostringstream err;
};

TEST_F(CommandLineJobTest, ExitStatusFollowsHowTheJobEnded) {
    EXPECT_EQ(CommandLine::runJob(model, loop, err, {"Fine", [](JobContext& c) { c.setDetail("Step 1"); }}),
              CommandLine::success);
    EXPECT_EQ(CommandLine::runJob(model, loop, err, {"Broken", [](JobContext&) { throw AppError("No pages found."); }}),
              CommandLine::failed);
    std::string text = err.str();
    EXPECT_NE(text.find("] Fine\n"), std::string::npos);
    EXPECT_NE(text.find("  Step 1\n"), std::string::npos);  // not a terminal: steps as lines
    EXPECT_NE(text.find("] Error: No pages found.\n"), std::string::npos);
    EXPECT_EQ(model.errorMessage(), "No pages found.");
}

TEST_F(CommandLineJobTest, InterruptCancelsTheRunningJob) {
    int status = CommandLine::runJob(model, loop, err, {"Waiting", [](JobContext& context) {
        // SIGINT ends a process by default, so this works only if runJob handles the signal before
        // the job starts. The loop then waits for the cancellation to arrive.
        std::raise(SIGINT);  // as if the user pressed Ctrl-C
        while (true) {
            context.throwIfCancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }});
    EXPECT_EQ(status, CommandLine::cancelled);
    EXPECT_NE(err.str().find("] Cancelled\n"), std::string::npos);
    // Cancelling is not a failure, so no error message is left behind.
    EXPECT_FALSE(model.errorMessage());
}

TEST(JobReporter, BarShowsTitleDetailAndPercentage) {
    // An empty detail and a missing fraction are left out together with their dashes. Below, 0.074
    // shows as 7%.
    EXPECT_EQ(JobReporter::barText({"Crawling site", "", std::nullopt}), "Crawling site");
    EXPECT_EQ(JobReporter::barText({"Crawling site", "Page 3 of 40", 0.074}),
              "Crawling site \u2014 Page 3 of 40 \u2014 7%");
}

}  // namespace
}  // namespace mossferry
