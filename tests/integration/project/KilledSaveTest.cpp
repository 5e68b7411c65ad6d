// A process killed at any moment while it saves a project leaves a document that loads: the
// previous one or the new one, never a torn one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

/// A project whose document is a few megabytes, so that a kill often lands mid-write.
Project bigProject(int generation) {
    Project project = Project::fromSourceURL(*URL::parse("https://example.com/"));
    project.displayName = "generation " + std::to_string(generation);
    for (int i = 0; i < 60; ++i) {
        const std::string path = "/page-" + std::to_string(i);
        PageCapture page = test::pageCapture("https://example.com" + path, path);
        page.title = "Page " + std::to_string(i);
        page.reducedHTML = std::string(60000, static_cast<char>('a' + (generation + i) % 26));
        project.captures.push_back(std::move(page));
    }
    return project;
}

/// Saves generation after generation of `project` until killed; never returns.
[[noreturn]] void saveForever(const ProjectStore& store, Project project) {
    for (int generation = 1;; ++generation) {
        project.displayName = "generation " + std::to_string(generation);
        store.save(project);
    }
}

TEST(KilledSaveTest, AKillDuringASaveLeavesALoadableDocument) {
    test::TempDir temp;
    const ProjectStore store(temp.path());
    const Project first = bigProject(0);
    store.save(first);

    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) saveForever(store, first);
        // Vary the moment of the kill across the length of one save.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto loaded = store.loadAll();
        ASSERT_EQ(loaded.size(), 1u) << "round " << round;
        EXPECT_EQ(loaded[0].id, first.id);
        EXPECT_EQ(loaded[0].captures, first.captures);
        EXPECT_TRUE(loaded[0].displayName.starts_with("generation ")) << loaded[0].displayName;
    }
}

}  // namespace
}  // namespace mossferry
