#include "app/model/ProjectLog.h"

#include <gtest/gtest.h>

#include "app/model/AppModel.h"
#include "core/common/FileSystem.h"
#include "core/common/Error.h"
#include "fakes/FaultyFileWriter.h"
#include "platform/RunLoop.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

class ProjectLogTest : public ::testing::Test {
protected:
    test::TempDir dir;
    RunLoop loop;
    std::shared_ptr<FaultyFileWriter> disk = FaultyFileWriter::make();
    ProjectStore store{dir.path() / "Projects", disk};
    Project bakery = Project::fromSourceURL(*URL::parse("https://bakery.example/"));
    Project florist = Project::fromSourceURL(*URL::parse("https://florist.example/"));

    void SetUp() override {
        store.save(bakery);
        store.save(florist);
    }

    AppModel::Options options() {
        return {.openStore = [this] { return store; }, .fallbackRoot = dir.path() / "Fallback"};
    }

    void runUntilIdle(AppModel& model) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        loop.runUntil([&] { return !model.isJobRunning() || std::chrono::steady_clock::now() > deadline; });
        ASSERT_FALSE(model.isJobRunning()) << "job did not finish";
    }

    static std::vector<std::string> messages(const std::vector<std::string>& lines) {
        std::vector<std::string> result;
        for (const auto& line : lines) result.push_back(line.substr(line.find("] ") + 2));
        return result;
    }

    std::string fileOf(const Project& project) {
        return FileSystem::readFile(ProjectLog::location(store, project.id)).value_or("");
    }
};

TEST_F(ProjectLogTest, EachLineStaysWithItsProjectAndTheAppLogKeepsOnlyLinesOfNoProject) {
    AppModel model(loop, options());
    model.appendLog("Mossferry started");
    model.runJob({"Crawling site",
                  [](JobContext& job) {
                      job.post([](FlowSink& m) { m.appendLog("Sitemap: 3 pages queued"); });
                      throw AppError("No pages could be captured.");
                  },
                  bakery.id, ProjectActivity::crawl});
    runUntilIdle(model);
    // A job that only reads its project (a report) takes no lock, yet its lines are its project's.
    const ProjectLock held = store.lock(florist.id, ProjectActivity::crawl);
    model.runJob({"Writing the report",
                  [id = florist.id](JobContext& job) {
                      job.post([id](FlowSink& m) { m.appendLog(id, "Wrote the report to /tmp/r.html"); });
                  },
                  florist.id, ProjectActivity::change, false});
    runUntilIdle(model);

    EXPECT_EQ(messages(model.logOf(bakery.id)),
              (std::vector<std::string>{"Crawling site", "Sitemap: 3 pages queued", "Error: No pages could be captured."}));
    EXPECT_EQ(messages(model.logOf(florist.id)),
              (std::vector<std::string>{"Writing the report", "Wrote the report to /tmp/r.html"}));
    EXPECT_EQ(messages(model.appLog()), std::vector<std::string>{"Mossferry started"});
    EXPECT_EQ(model.log().size(), 6u) << "this run's lines, all of them";
    EXPECT_EQ(model.lastJob(florist.id)->outcome, JobOutcome::done());
}

TEST_F(ProjectLogTest, ARestartOrAnotherProcessFindsTheProjectsLastLines) {
    {
        AppModel model(loop, options());
        model.appendLog("of no project");
        for (int i = 1; i <= 501; ++i) model.appendLog(bakery.id, "line " + std::to_string(i));
    }  // the model finishes its writes as it goes
    {
        // Another process (the command line) adds its lines to what it finds.
        AppModel other(loop, options());
        other.appendLog(bakery.id, "Error: the crawl failed");
    }
    AppModel model(loop, options());
    const auto lines = messages(model.logOf(bakery.id));
    ASSERT_EQ(lines.size(), ProjectLog::limit);
    EXPECT_EQ(lines.front(), "line 3");
    EXPECT_EQ(lines[lines.size() - 2], "line 501");
    EXPECT_EQ(lines.back(), "Error: the crawl failed");
    EXPECT_TRUE(model.logOf(florist.id).empty());
    EXPECT_TRUE(model.appLog().empty());
    EXPECT_TRUE(model.log().empty());
}

TEST_F(ProjectLogTest, KeysAndTokensNeverReachTheLogOrItsFile) {
    struct Case {
        std::string line;
        std::string kept;  ///< the message as kept
    };
    const std::string cloudflare = "Zx81Qm3vT7nWc0RbYk5LhD2pFs9GjA4eUo6iNq1X";  // 40 characters
    const std::vector<Case> cases = {
        {"Claude said: invalid x-api-key sk-ant-api03-AbC_dEf-123456", "Claude said: invalid x-api-key [hidden]"},
        {"Request failed: Authorization: Bearer " + cloudflare, "Request failed: Authorization: [hidden] [hidden]"},
        {"Resend refused re_AbCdEf123456_xyz", "Resend refused [hidden]"},
        {"GET https://api.example/v1?token=abc123&page=2", "GET https://api.example/v1?token=[hidden]&page=2"},
        {"Cloudflare token " + cloudflare + " was refused", "Cloudflare token [hidden] was refused"},
        {"password: hunter2", "password: [hidden]"},
        {"Line one\nline two", "Line one line two"},
        // Nothing that only looks long is hidden: addresses, project folders, counts.
        {"Wrote the report to /home/ana/Projects/" + bakery.id.string() + "/report.html",
         "Wrote the report to /home/ana/Projects/" + bakery.id.string() + "/report.html"},
        {"Rebuilt 12 pages of https://bakery.example/2024-our-story-and-the-people-behind-it",
         "Rebuilt 12 pages of https://bakery.example/2024-our-story-and-the-people-behind-it"},
        {"Downloaded /assets/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.png",
         "Downloaded /assets/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.png"},
    };
    AppModel model(loop, options());
    for (const auto& c : cases) model.appendLog(bakery.id, c.line);
    model.waitForSaves();
    const auto kept = messages(model.logOf(bakery.id));
    ASSERT_EQ(kept.size(), cases.size());
    const std::string file = fileOf(bakery);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(kept[i], cases[i].kept);
        EXPECT_NE(file.find(cases[i].kept + "\n"), std::string::npos) << "the file holds the line as kept";
    }
    for (const char* secret : {"sk-ant", "re_AbCdEf", "abc123", "hunter2"}) EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    EXPECT_EQ(file.find(cloudflare), std::string::npos);
    EXPECT_NE(file.find("Rebuilt 12 pages"), std::string::npos);
}

TEST_F(ProjectLogTest, AFullDiskLosesNeitherTheJobsResultNorItsLinesAndSaysSoOnce) {
    disk->fail({.pathContains = "log.txt"});
    AppModel model(loop, options());
    std::optional<JobOutcome> outcome;
    model.runJob({"Renaming",
                  [id = bakery.id](JobContext& job) {
                      job.post([id](FlowSink& m) {
                          m.update(id, ProjectField::pagesProjectName, [](Project& p) { p.pagesProjectName = "renamed"; });
                          m.appendLog("Renamed");
                      });
                  },
                  bakery.id},
                 [&](const JobOutcome& ended) { outcome = ended; });
    runUntilIdle(model);
    model.appendLog(bakery.id, "one more line");
    model.waitForSaves();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    loop.runUntil([&] { return !model.appLog().empty() || std::chrono::steady_clock::now() > deadline; }, 5ms);

    EXPECT_EQ(outcome, JobOutcome::done());
    EXPECT_FALSE(model.errorMessage());
    std::string reason;
    const auto saved = store.read(bakery.id, reason);
    ASSERT_TRUE(saved) << reason;
    EXPECT_EQ(saved->pagesProjectName, "renamed");
    EXPECT_EQ(messages(model.logOf(bakery.id)), (std::vector<std::string>{"Renaming", "Renamed", "one more line"}));
    ASSERT_EQ(model.appLog().size(), 1u) << "told once";
    const std::string told = model.appLog()[0];
    EXPECT_NE(told.find("Couldn't keep the log of bakery.example on disk"), std::string::npos) << told;
    EXPECT_NE(told.find("No space left on device"), std::string::npos) << told;
    EXPECT_TRUE(fileOf(bakery).empty());
}

}  // namespace
}  // namespace mossferry
