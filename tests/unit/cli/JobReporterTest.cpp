/*
 * Runs a real job on a RunLoop and checks which of its progress details JobReporter writes to a
 * plain stream. The job posts details, the model reports each change to its observer, and the
 * observer hands it to the reporter, which reads the time from a function given by the test. Steps
 * that only move a counter are held back to one per second, and the last one held is written
 * before other output or at the job's end. onlyCounterMoved decides what counts as such a step.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cli/JobReporter.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

TEST(JobReporterTest, CounterStepsWithoutATerminalAreWrittenAtMostOncePerSecondPlusTheLast) {
    test::TempDir dir;
    RunLoop loop;
    AppModel model{loop, {.openStore = [root = dir.path()] { return ProjectStore(root); },
                          .fallbackRoot = dir.path()}};
    // Read and moved only on the main thread: the job moves it through onMain, in order with
    // the details it posts.
    std::chrono::steady_clock::time_point now;
    std::ostringstream out;
    JobReporter reporter(model, out, false, [&now] { return now; });
    // Has to be registered before the job starts, or the reporter would miss its first changes.
    auto observation = model.observe([&reporter](const ModelChange& change) { reporter.changed(change); });

    model.runJob({"Crawling site", [&now](JobContext& context) {
        // Each advance is queued between two details, so every detail is seen at its own moment
        // and the test needs no real waiting.
        auto advance = [&](auto step) { context.onMain([&](FlowSink&) { now += step; }); };
        context.setDetail("Downloading 10 images and files\u2026");
        for (int done = 1; done <= 10; ++done) {
            // Step n arrives at 0.3 × n seconds. Step 1 is written at 0.3 s, so the next may
            // follow from 1.3 s on, which is step 5 at 1.5 s, and then step 9 at 2.7 s. Step 10 at
            // 3.0 s is too early and is held.
            advance(300ms);
            context.setDetail("Downloading images and files (" + std::to_string(done) + "/10)\u2026");
        }
        context.onMain([](FlowSink& model) { model.appendLog("Saved"); });
        context.setDetail("Uploading 1/3 changed files\u2026");
        // Only 0.1 s passes, so "2/3" is held too, and with no further output it has to wait for
        // the end of the job.
        advance(100ms);
        context.setDetail("Uploading 2/3 changed files\u2026");
    }});
    loop.runUntil([&model] { return !model.isJobRunning(); });
    model.unobserve(observation);

    // Log lines may start with a wall-clock time such as "[12:34:56] ", which differs on each run
    // and is removed before comparing.
    const std::string lines = std::regex_replace(out.str(), std::regex(R"(\[\d\d:\d\d:\d\d\] )"), "");
    EXPECT_EQ(lines,
              "Crawling site\n"
              "  Downloading 10 images and files\u2026\n"
              "  Downloading images and files (1/10)\u2026\n"  // 0.3 s: a new step
              "  Downloading images and files (5/10)\u2026\n"  // 1.5 s
              "  Downloading images and files (9/10)\u2026\n"  // 2.7 s
              "  Downloading images and files (10/10)\u2026\n"  // the last, before the log line
              "Saved\n"
              "  Uploading 1/3 changed files\u2026\n"
              "  Uploading 2/3 changed files\u2026\n");  // the last, at the job's end
}

TEST(JobReporterTest, OnlyDigitChangesCountAsAMovingCounter) {
    struct Case {
        const char* previous;
        const char* next;
        bool counter;
    };
    // The numbers may gain digits, as from 9 to 10, but the text around them must stay the same:
    // "/a" to "/b" is a new step although its counter moved as well. Equal texts and an empty
    // previous one are no movement.
    for (const auto& c : std::initializer_list<Case>{
             {"Rebuilt 1 of 12 pages", "Rebuilt 2 of 12 pages", true},
             {"Hashed 9 files", "Hashed 10 files", true},
             {"Asking Claude\u2026", "Asking Claude\u2026 (120 chars)", false},
             {"Capturing /a (1/3)", "Capturing /b (2/3)", false},
             {"Hashed 9 files", "Hashed 9 files", false},
             {"", "Hashed 9 files", false},
         })
        EXPECT_EQ(JobReporter::onlyCounterMoved(c.previous, c.next), c.counter) << c.previous << " -> " << c.next;
}

}  // namespace
}  // namespace mossferry
