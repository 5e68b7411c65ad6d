#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppModelOptions.h"
#include "app/model/BackgroundQueue.h"
#include "app/model/JobLocks.h"
#include "app/model/MainGate.h"
#include "app/model/ModelChange.h"
#include "app/model/ProjectFields.h"
#include "app/model/ProjectWriter.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "platform/FolderWatcher.h"
#include "platform/MainQueue.h"

namespace mossferry {

/// The projects as the model holds them, and their documents on disk: the start-up load,
/// writes in the background in order (each change read-modify-write under the project's
/// lock, the job's while a job of this process holds it), removals that can be undone, and
/// what other processes change, create or delete in the projects folder. Lives on the main
/// thread like the model that owns it; it announces each change of the list or of a project
/// as a `ModelChange`, and a failure meant for the user as an alert.
class ProjectRepository {
public:
    using Announce = std::function<void(const ModelChange&)>;
    using Alert = std::function<void(const std::string&)>;

    /// Opens the store the options name (or, when it cannot be opened, a temporary root for
    /// this run, with the reason as `openFailure`) and loads its projects.
    ProjectRepository(const AppModelOptions& options, MainQueue& queue, std::shared_ptr<MainGate> gate,
                      Announce announce, Alert alert);
    /// Finishes every document write still in line.
    ~ProjectRepository() = default;
    ProjectRepository(const ProjectRepository&) = delete;
    ProjectRepository& operator=(const ProjectRepository&) = delete;

    /// Why the projects folder could not be opened at start; absent when it was.
    const std::optional<std::string>& openFailure() const { return openFailure_; }
    const ProjectStore& store() const { return store_; }
    const std::vector<Project>& projects() const { return projects_; }
    /// The folders the start-up load left out because their document could not be read.
    const std::vector<ProjectStore::SkippedFolder>& skippedFolders() const { return skippedFolders_; }
    /// The project with that id where it lives, or null; valid until the next change.
    const Project* find(const UUID& id) const;
    std::optional<Project> project(const UUID& id) const;

    /// Puts the whole project in place of the one with the same id, or at the front, then
    /// writes its document in the background. A failed write becomes the alert "Couldn't
    /// save project: …"; the list keeps the new value.
    void save(const Project& project);
    /// Changes the project in place with `mutation`, which touches only `fields`, announces
    /// them, and hands the same mutation to the writer, which applies it to the document (a
    /// failure becomes the alert, as for `save`). `mutation` runs now and once more later on
    /// the writer's thread, so it must own everything it captures. Returns false, doing
    /// nothing, when no project has that id.
    bool update(const UUID& id, ProjectFields fields, std::function<void(Project&)> mutation);
    /// Removes the project; its folder is removed in the background, after any write of it
    /// still in line. While a job of this process holds the project, it only alerts that it
    /// is busy; when another process refuses the removal, the alert says why and the project
    /// comes back.
    void remove(const UUID& id);
    /// Reads the project's document again in the background, once every write of it in line
    /// is done, and takes in what it holds. Skipped while a write of the project is in line,
    /// which brings the document back itself.
    void reloadProject(const UUID& id);
    /// Removes the project from the list but only moves its folder aside (after its writes
    /// still in line), so that `restoreRemoved` can bring it back until `discardRemoved`
    /// deletes it. Returns false, with the reason as the alert, when the folder cannot be
    /// moved (the project then stays).
    bool removeUndoably(const UUID& id);
    /// Puts a project `removeUndoably` took back in the list, at its place. Returns false
    /// (with the alert) when it is not set aside or cannot go back.
    bool restoreRemoved(const UUID& id);
    /// Deletes the folder `removeUndoably` set aside, in the background.
    void discardRemoved(const UUID& id);
    /// Drops the project from the list when another process deleted its folder.
    void forgetDeleted(const UUID& id) { takeFromDisk(id, std::nullopt); }

    /// Waits until every document write and removal asked for so far is done, and shows a
    /// failed write's alert at once.
    void waitForSaves();
    /// Calls `then` on the writer's thread once every write asked for so far is done.
    void afterSaves(std::function<void()> then) { writer_->afterPending(std::move(then)); }

    /// Any thread: records `lock` as held by a job of this process, so that the project's
    /// writes go under it and its failed writes are the job's, until `releaseForJob`.
    void holdForJob(const UUID& id, std::shared_ptr<const ProjectLock> lock) { jobLocks_.hold(id, std::move(lock)); }
    /// Any thread: lets the job's lock go and forgets its failed writes, turning one the
    /// job's end did not tell of (`told`) into the alert.
    void releaseForJob(const UUID& id, bool told);
    /// Why a write of the project failed while a job held it, since the job took it; such a
    /// failure is the job's (it fails the job), not an alert of its own. Any thread.
    std::optional<std::string> jobSaveFailure(const UUID& id) const;

private:
    void saveFailed(const UUID& id, const std::string& message);
    void drainSaveFailures();
    /// Alerts that a job of this process holds the project; false when none does.
    bool refuseWhileHeld(const UUID& id);
    /// On the writer's thread: hands what a project's document holds to the main thread.
    void settled(const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket);
    /// Puts the project as it is on disk in place of the list's, or drops it when absent.
    void takeFromDisk(const UUID& id, const std::optional<Project>& onDisk);
    void forget(const UUID& id);
    void startWatching();
    Project* findMutable(const UUID& id);

    MainQueue& queue_;
    std::shared_ptr<MainGate> gate_;
    Announce announce_;
    Alert alert_;
    std::optional<std::string> openFailure_;
    ProjectStore store_;
    std::vector<Project> projects_;
    std::vector<ProjectStore::SkippedFolder> skippedFolders_;
    /// Projects removed undoably: the project as it was, its place in the list, its folder.
    struct SetAside {
        Project project;
        std::size_t index;
        std::shared_ptr<SetAsideProject> folder;
    };
    std::map<UUID, SetAside> setAside_;
    mutable std::mutex saveFailuresMutex_;
    std::vector<std::string> saveFailures_;        // written by the writer, shown on the main thread
    std::map<UUID, std::string> jobSaveFailures_;  // the first failed write of each job's project
    BackgroundQueue remover_;                      // deletes set-aside folders
    std::map<UUID, std::uint64_t> handed_;         // each project's latest writer ticket
    std::map<UUID, std::uint64_t> settled_;        // each project's latest ticket the writer reported
    JobLocks jobLocks_;                            // before the writer, which uses them to the end
    std::unique_ptr<ProjectWriter> writer_;        // finishes its writes before the rest goes
    std::unique_ptr<FolderWatcher> watcher_;       // last: stops first
};

}  // namespace mossferry
