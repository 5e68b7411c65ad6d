#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/BackgroundQueue.h"
#include "app/model/JobLocks.h"
#include "core/common/UUID.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// Writes project documents on a thread of its own, in the order they were asked for. A
/// change is handed over as the mutation that made it, never as a copy of the whole project,
/// and applied read-modify-write to the document as it is on disk, under the project's lock
/// (the job's, when a job of this process holds it; else one taken for the write), so that
/// fields another process changed meanwhile survive. The changes of one project still
/// waiting are written together, once. After each task it says what the document now holds,
/// so that the model can take in what others changed. Owned by the model; calls are made on
/// its thread.
class ProjectWriter {
public:
    using Mutation = std::function<void(Project&)>;
    /// Hears of a failed write or removal of the project, on the writer's thread: "Couldn't
    /// save project: " + reason, or "Couldn't delete project: " + reason.
    using Failed = std::function<void(const UUID& id, const std::string& message)>;
    /// Hears, on the writer's thread, what the project's document holds once every task for it
    /// up to `ticket` is done: the project, or nothing when its folder is gone. Not called
    /// when the document cannot be read while its folder is there.
    using Settled = std::function<void(const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket)>;

    ProjectWriter(ProjectStore store, const JobLocks& locks, Failed failed, Settled settled = {});
    /// Finishes every write still waiting, then joins its thread.
    ~ProjectWriter() = default;
    ProjectWriter(const ProjectWriter&) = delete;
    ProjectWriter& operator=(const ProjectWriter&) = delete;

    /// Each call returns its ticket: larger than every ticket returned before.

    /// Writes `project` whole (creating its folder), in place of any change of it still waiting.
    std::uint64_t write(const Project& project);
    /// Applies `mutation` to the project's document as it is on disk, under its lock.
    /// `mutation` runs later on another thread: it must own everything it captures.
    std::uint64_t change(const UUID& id, Mutation mutation);
    /// Reads the project's document again, after its writes still in line, and reports it.
    std::uint64_t reload(const UUID& id);
    /// Removes the project's folder after its writes still in line, in place of its changes
    /// still waiting. A refused removal is reported, and so is the document it left.
    std::uint64_t remove(const UUID& id);
    /// Waits until every write and removal asked for so far is done.
    void waitUntilDone() { queue_.waitUntilDone(); }
    /// Calls `then` on the writer's thread once every write asked for so far is done.
    void afterPending(BackgroundQueue::Task then) { queue_.afterPending(std::move(then)); }

private:
    /// What is waiting to be done for one project.
    struct Waiting {
        std::optional<Project> whole;
        std::vector<Mutation> mutations;
        std::uint64_t ticket = 0;  ///< of the latest request it holds
    };

    std::uint64_t schedule(const UUID& id, const std::function<void(Waiting&)>& add);
    /// On the writer's thread: the waiting writes of `id`, applied and written at once.
    void writeWaiting(const UUID& id);
    /// Writes what waits; the document as written, or nothing when there was nothing to write.
    std::optional<Project> apply(const UUID& id, Waiting& waiting);
    void removeNow(const UUID& id, std::uint64_t ticket);
    /// Reports the document as it is now; says nothing while it cannot be read.
    void settle(const UUID& id, std::uint64_t ticket);

    const ProjectStore store_;
    const JobLocks& locks_;
    const Failed failed_;
    const Settled settled_;
    std::uint64_t nextTicket_ = 0;         // main thread
    std::mutex mutex_;
    std::map<UUID, Waiting> waiting_;      // under mutex_
    BackgroundQueue queue_;                // last: finishes its work before the state above goes
};

}  // namespace mossferry
