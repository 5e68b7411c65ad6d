#include "app/ProjectWriter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

class ProjectWriterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ProjectStore store{dir.path() / "Projects"};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    ProjectWriter::Failed recordFailure = [this](const std::string& message) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(message);
    };

    static Project bakery() {
        Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
        project.createdAt = std::chrono::floor<std::chrono::seconds>(project.createdAt);
        return project;
    }
};

TEST_F(ProjectWriterTest, ChangesAreAppliedToItsOwnCopyInOrderAndWritten) {
    ProjectWriter writer(store, recordFailure);
    Project project = bakery();
    // As the model does: the change is made to its project, then handed over.
    auto change = [&](std::function<void(Project&)> mutation) {
        mutation(project);
        writer.change(project, std::move(mutation));
    };
    change([](Project& p) { p.pagesProjectName = "first"; });  // the first change writes it whole
    for (int i = 1; i <= 50; ++i)
        change([i](Project& p) {
            p.builtPages["/page-" + std::to_string(i)].path = "/page-" + std::to_string(i);
            p.totalUsage.outputTokens += i;
        });
    change([](Project& p) { p.pagesProjectName = "last"; });
    writer.waitUntilDone();
    ASSERT_EQ(store.loadAll().size(), 1u);
    EXPECT_EQ(store.loadAll().front(), project);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ProjectWriterTest, AWholeWriteReplacesWaitingChangesAndARemovalComesLast) {
    Project project = bakery();
    {
        ProjectWriter writer(store, recordFailure);
        writer.write(project);
        writer.change(project, [](Project& p) { p.pagesProjectName = "dropped"; });
        project.displayName = "Whole again";
        writer.write(project);  // in place of the change still waiting
        writer.waitUntilDone();
        EXPECT_EQ(store.loadAll().front(), project);

        writer.change(project, [](Project& p) { p.contactTo = "never@written.example"; });
        writer.remove(project.id);
        writer.waitUntilDone();
        EXPECT_FALSE(std::filesystem::exists(store.directory(project.id)));

        writer.write(bakery());
    }  // going away finishes the last write
    EXPECT_EQ(store.loadAll().size(), 1u);
}

TEST_F(ProjectWriterTest, AFailedWriteIsReportedWithItsReason) {
    test::writeFile(dir.path() / "Blocked", "a file where the projects folder should be");
    ProjectWriter writer(ProjectStore(dir.path() / "Blocked"), recordFailure);
    writer.write(bakery());
    writer.waitUntilDone();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("Couldn't save project: ")) << failures[0];
}

}  // namespace
}  // namespace mossferry
