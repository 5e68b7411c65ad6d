#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/BackgroundQueue.h"
#include "core/common/UUID.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// Writes project documents on a thread of its own, in the order they were asked for. A
/// change is handed over as the mutation that made it, never as a copy of the whole project:
/// the writer applies it to its own copy of the document as last written, so that a change
/// costs the main thread nothing but the hand-over, and the changes of one project still
/// waiting are written together, once. Owned by the model; calls are made on its thread.
class ProjectWriter {
public:
    using Mutation = std::function<void(Project&)>;
    /// Hears of a failed write, on the writer's thread: "Couldn't save project: " + reason.
    using Failed = std::function<void(const std::string& message)>;

    ProjectWriter(ProjectStore store, Failed failed);
    /// Finishes every write still waiting, then joins its thread.
    ~ProjectWriter() = default;
    ProjectWriter(const ProjectWriter&) = delete;
    ProjectWriter& operator=(const ProjectWriter&) = delete;

    /// Writes `project` whole, in place of any change of it still waiting.
    void write(const Project& project);
    /// Writes the change `mutation` made to `changed` (the project as it is now, after it):
    /// applied on the writer's thread to its copy of the document. The first change of a
    /// project this writer holds no copy of writes `changed` whole instead. `mutation` runs
    /// later on another thread: it must own everything it captures.
    void change(const Project& changed, Mutation mutation);
    /// Removes the project's folder (errors ignored) after its writes still in line, in
    /// place of its changes still waiting.
    void remove(const UUID& id);
    /// Waits until every write and removal asked for so far is done.
    void waitUntilDone() { queue_.waitUntilDone(); }
    /// Calls `then` on the writer's thread once every write asked for so far is done.
    void afterPending(BackgroundQueue::Task then) { queue_.afterPending(std::move(then)); }

private:
    /// What is waiting to be written for one project.
    struct Waiting {
        std::optional<Project> whole;
        std::vector<Mutation> mutations;
    };

    void schedule(const UUID& id);
    /// On the writer's thread: the waiting writes of `id`, applied and written at once.
    void writeWaiting(const UUID& id);

    const ProjectStore store_;
    const Failed failed_;
    std::set<UUID> held_;                  // main thread: projects the writer holds a copy of
    std::mutex mutex_;
    std::map<UUID, Waiting> waiting_;      // under mutex_
    std::map<UUID, Project> documents_;    // writer's thread: each document as last written
    BackgroundQueue queue_;                // last: finishes its work before the state above goes
};

}  // namespace mossferry
