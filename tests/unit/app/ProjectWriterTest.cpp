#include "app/model/ProjectWriter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/project/ProjectBusyError.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

class ProjectWriterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ProjectStore store{dir.path() / "Projects"};
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    ProjectWriter::Failed recordFailure = [this](const UUID&, const std::string& message) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(message);
    };
    JobLocks locks;
    /// What each settled task reported, in order.
    std::vector<std::pair<std::optional<Project>, std::uint64_t>> settled;
    ProjectWriter::Settled recordSettled = [this](const UUID&, const std::optional<Project>& onDisk,
                                                  std::uint64_t ticket) {
        std::lock_guard lock(failuresMutex);
        settled.emplace_back(onDisk, ticket);
    };

    static Project bakery() {
        Project project = Project::fromSourceURL(test::url("https://www.bakery.example"));
        // Whole seconds, so that comparing with a project read back from disk doesn't hang on
        // fractions of a second.
        project.createdAt = std::chrono::floor<std::chrono::seconds>(project.createdAt);
        return project;
    }
};

TEST_F(ProjectWriterTest, ChangesAreAppliedInOrderToTheDocumentOnDiskKeepingOthersFields) {
    ProjectWriter writer(store, locks, recordFailure, recordSettled);
    Project project = bakery();
    writer.write(project);
    writer.waitUntilDone();
    // Another process changes a field the writer's changes never touch.
    store.update(project.id, [](Project& p) { p.contactTo = "outside@bakery.example"; });
    // The in-memory copy follows the outside edit, so the final comparison fails if the writer
    // overwrites that field with its older value.
    project.contactTo = "outside@bakery.example";
    // As the model does: the change is made to its project, then handed over.
    std::uint64_t ticket = 0;
    // The mutation runs on the local project first, because the next line moves it away. The
    // ticket ends up being that of the latest change.
    auto change = [&](std::function<void(Project&)> mutation) {
        mutation(project);
        ticket = writer.change(project.id, std::move(mutation));
    };
    change([](Project& p) { p.pagesProjectName = "first"; });
    for (int i = 1; i <= 50; ++i)
        change([i](Project& p) {
            p.builtPages["/page-" + std::to_string(i)].path = "/page-" + std::to_string(i);
            // Adding makes the result depend on each change running exactly once: 1 to 50 sum to
            // 1275, and a lost or repeated change would give another total.
            p.totalUsage.outputTokens += i;
        });
    change([](Project& p) { p.pagesProjectName = "last"; });
    writer.waitUntilDone();
    ASSERT_EQ(store.loadAll().size(), 1u);
    EXPECT_EQ(store.loadAll().front(), project);
    EXPECT_TRUE(failures.empty());
    // The last report covers the last change and holds the document as written.
    ASSERT_FALSE(settled.empty());
    EXPECT_EQ(settled.back(), std::pair(std::optional(project), ticket));
}

TEST_F(ProjectWriterTest, AChangeUsesTheLockAJobOfThisProcessHoldsAndIsRefusedByAnyOther) {
    ProjectWriter writer(store, locks, recordFailure, recordSettled);
    const Project project = bakery();
    writer.write(project);
    writer.waitUntilDone();
    // Taken straight from the store and not yet entered in locks, so to the writer it looks like a
    // stranger's lock.
    auto job = std::make_shared<const ProjectLock>(store.lock(project.id, ProjectActivity::crawl));

    // Not known to the writer: refused at once, said so, and the document reported unchanged.
    writer.change(project.id, [](Project& p) { p.pagesProjectName = "refused"; });
    writer.waitUntilDone();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Couldn't save project: The project is busy: a crawl is running.");
    EXPECT_EQ(settled.back().first, project);

    // The job's own lock: written under it.
    locks.hold(project.id, job);
    writer.change(project.id, [](Project& p) { p.pagesProjectName = "under-the-job"; });
    writer.waitUntilDone();
    // Still only the earlier refusal; the second change added no failure.
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(store.loadAll().front().pagesProjectName, "under-the-job");
}

TEST_F(ProjectWriterTest, AWholeWriteReplacesWaitingChangesAndARemovalComesLast) {
    Project project = bakery();
    {
        ProjectWriter writer(store, locks, recordFailure, recordSettled);
        writer.write(project);
        writer.change(project.id, [](Project& p) { p.pagesProjectName = "dropped"; });
        // The local project never receives "dropped", so the comparison below also shows that
        // nothing of that change survived.
        project.displayName = "Whole again";
        writer.write(project);  // in place of the change still waiting
        writer.waitUntilDone();
        EXPECT_EQ(store.loadAll().front(), project);

        writer.change(project.id, [](Project& p) { p.contactTo = "never@written.example"; });
        const auto removal = writer.remove(project.id);
        writer.waitUntilDone();
        EXPECT_FALSE(std::filesystem::exists(store.directory(project.id)));
        // An empty optional stands for a document that is gone, and the ticket is the one remove
        // returned.
        EXPECT_EQ(settled.back(), std::pair(std::optional<Project>(), removal));

        writer.write(bakery());
    }  // going away finishes the last write
    // The first project was removed, so the one left is the second bakery, written while the
    // writer was being destroyed.
    EXPECT_EQ(store.loadAll().size(), 1u);
}

TEST_F(ProjectWriterTest, AFailedWriteIsReportedWithItsReason) {
    // A plain file at the store's path means no folder can be made there, which forces the write
    // to fail.
    test::writeFile(dir.path() / "Blocked", "a file where the projects folder should be");
    ProjectWriter writer(ProjectStore(dir.path() / "Blocked"), locks, recordFailure);
    writer.write(bakery());
    writer.waitUntilDone();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("Couldn't save project: ")) << failures[0];
}

}  // namespace
}  // namespace mossferry
