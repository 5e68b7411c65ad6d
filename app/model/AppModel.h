#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/AppModelOptions.h"
#include "app/model/BackgroundQueue.h"
#include "app/model/BuildStatus.h"
#include "app/model/EstimateInfo.h"
#include "app/model/Job.h"
#include "app/model/JobContext.h"
#include "app/model/JobLocks.h"
#include "app/model/JobState.h"
#include "app/model/ModelChange.h"
#include "app/model/ProjectFields.h"
#include "app/model/ProjectWriter.h"
#include "app/model/Stage.h"
#include "app/model/StoredCredentials.h"
#include "core/net/URL.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "core/site/MigrationReport.h"
#include "platform/FolderWatcher.h"
#include "platform/MainQueue.h"

namespace mossferry {

/// The one object that every front end reads and drives: the project list, each project's
/// stage, estimate and rebuild statuses, the single running job, the log and the alert. It
/// lives on the main thread and holds no flow of its own: a flow (`CrawlFlow`, `RebuildFlow`
/// ...) is a `Job` that `runJob` runs on one worker thread, reaching back only through its
/// `JobContext`. Every change is announced to the observers as a `ModelChange` naming the
/// field and, where it belongs to one, the project, its fields and the page. Project
/// documents are written in the background, in order, each change read-modify-write under the
/// project's lock; what other processes change, create or delete in the projects folder is
/// taken in and announced the same way.
class AppModel {
public:
    using Options = AppModelOptions;
    using Observer = std::function<void(const ModelChange&)>;
    /// Hears how a job ended, on the main thread, once the job is gone.
    using JobEnded = std::function<void(const JobOutcome&)>;

    static constexpr std::size_t logLimit = 500;

    explicit AppModel(MainQueue& queue) : AppModel(queue, Options{}) {}
    AppModel(MainQueue& queue, Options options);
    /// Stops the running job and waits for it (its pending calls to the main thread end with
    /// `CancellationError`), then finishes every document write still in line.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    /// The services the model was made with; fixed for its life, so any thread may read them.
    const Options& options() const { return options_; }
    const ProjectStore& store() const { return store_; }
    const std::vector<Project>& projects() const { return projects_; }
    /// The folders the start-up load left out because their document could not be read.
    const std::vector<ProjectStore::SkippedFolder>& skippedFolders() const { return skippedFolders_; }
    std::optional<UUID> selectedID() const { return selectedID_; }
    const std::optional<JobState>& job() const { return job_; }
    const std::vector<std::string>& log() const { return log_; }
    /// The log lines of the jobs that worked on the project, and those of no project.
    std::vector<std::string> logOf(const UUID& id) const;
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    std::int64_t previewReload() const { return previewReload_; }
    const std::map<UUID, EstimateInfo>& estimates() const { return estimates_; }
    const std::map<UUID, std::map<std::string, BuildStatus>>& buildStatus() const { return buildStatus_; }
    bool isJobRunning() const { return job_.has_value(); }
    /// How the last job ended; absent before the first one ends.
    const std::optional<JobOutcome>& lastOutcome() const { return lastOutcome_; }
    /// How the last job that worked on the project ended; null before one did and while
    /// another runs for it.
    const EndedJob* lastJob(const UUID& id) const;

    std::optional<Project> selectedProject() const;
    std::optional<Project> project(const UUID& id) const;
    /// The project with that id where it lives, or null; valid until the next change.
    const Project* find(const UUID& id) const;
    Stage stage(const UUID& id) const;
    /// Whether the project has the journal of an interrupted crawl with a captured page to
    /// resume from: read at start, then kept by the crawl.
    bool hasInterruptedCrawl(const UUID& id) const { return interruptedCrawls_.contains(id); }
    /// How many captured pages resuming the project's interrupted crawl keeps; 0 without one.
    std::int64_t interruptedCrawlPages(const UUID& id) const;
    /// Which credentials are stored, as of the last `refreshCredentials`; none before it.
    const StoredCredentials& storedCredentials() const { return storedCredentials_; }
    /// A stored credential as the flows read it (the keychain unless the options replace it).
    std::optional<std::string> credential(Keychain::Key key) const { return options_.readCredential(key); }
    /// The project's content check: set by its last rebuild or revision, or by `checkContent`;
    /// null when there is none. Kept in memory only, and forgotten when the project's
    /// captures, design or rebuilt pages change.
    const MigrationReport* report(const UUID& id) const;

    void select(std::optional<UUID> id);
    void setStage(const UUID& id, Stage stage);
    void setEstimate(const UUID& id, std::optional<EstimateInfo> estimate);
    void setBuildStatus(const UUID& id, std::map<std::string, BuildStatus> statuses);
    void setBuildStatus(const UUID& id, const std::string& key, BuildStatus status);
    void raisePreviewReload();
    void setErrorMessage(std::optional<std::string> message);
    void dismissError() { setErrorMessage(std::nullopt); }
    /// How many captured pages the project's crawl journal holds; 0 when there is none (a
    /// journal without a captured page has nothing to resume).
    void setInterruptedCrawl(const UUID& id, std::int64_t capturedPages);
    /// Keeps `report` as the project's content check (none: forgets it, and drops the answer of
    /// a check under way) and announces `report`.
    void setReport(const UUID& id, std::optional<MigrationReport> report);
    /// Makes the project's content check in the background when it has rebuilt pages, a
    /// design and no report yet, and keeps it (announcing `report`) unless the project's
    /// content changed or a report was set meanwhile. Does nothing while one is being made.
    void checkContent(const UUID& id);
    /// Reads which credentials are stored, in the background, and announces `credentials`
    /// once known. Call at start and whenever the credentials were saved.
    void refreshCredentials();

    /// Puts the whole project in place of the one with the same id, or at the front, then
    /// writes its document in the background. A failed write becomes the alert "Couldn't
    /// save project: …"; the list keeps the new value.
    void save(const Project& project);
    /// Changes the project in place with `mutation`, which touches only `fields`, announces
    /// them, and hands the same mutation to the background writer, which applies it to the
    /// document and writes that (a failure becomes the alert, as for `save`). `mutation` runs
    /// now and once more later on the writer's thread, so it must own everything it captures.
    /// Returns false, doing nothing, when no project has that id.
    bool update(const UUID& id, ProjectFields fields, std::function<void(Project&)> mutation);
    /// Removes the project and moves the selection on; its folder is removed in the
    /// background, after any write of it still in line. While a job of this process works on
    /// the project, it only shows the busy alert; when another process refuses the removal,
    /// the alert says why and the project comes back.
    void remove(const UUID& id);
    /// Reads the project's document again in the background, once every write of it in line
    /// is done, and takes in what it holds: a changed project is announced with the fields
    /// that differ, a new one is added, one whose folder is gone leaves the list. Skipped
    /// while a write of the project is in line, which brings the document back itself.
    void reloadProject(const UUID& id);
    /// Removes the project from the list, as `remove` does, but only moves its folder aside
    /// (after its writes still in line), so that `restoreRemoved` can bring it back until
    /// `discardRemoved` deletes it. Returns false, with the reason as the alert, when the
    /// folder cannot be moved (the project then stays).
    bool removeUndoably(const UUID& id);
    /// Puts a project `removeUndoably` took back in the list, at its place, and selects it.
    /// Returns false (with the alert) when it is not set aside or cannot go back.
    bool restoreRemoved(const UUID& id);
    /// Deletes the folder `removeUndoably` set aside, in the background.
    void discardRemoved(const UUID& id);

    /// Waits until every document write and removal asked for so far is done, and shows a
    /// failed write's alert at once.
    void waitForSaves();
    /// Why a write of the project failed while a job of this model held it, since that job
    /// began; such a failure is the job's (it fails the job), not an alert of its own. Any thread.
    std::optional<std::string> jobSaveFailure(const UUID& id) const;
    /// Calls `then` on the writer's thread once every write asked for so far is done.
    void afterSaves(std::function<void()> then) { writer_->afterPending(std::move(then)); }

    /// Appends "[HH:MM:SS] message", keeping at most `logLimit` lines. While a job runs, the
    /// line belongs to its project.
    void appendLog(const std::string& message);
    /// Adds a new project for a normalised address, selects it and shows its crawl stage.
    void createProject(const URL& sourceURL, std::int64_t pageLimit);

    /// Starts `job` as the single job: logs its title, runs its work on a worker thread and,
    /// when it ends, logs "Cancelled" or "Error: " + description (which also becomes the
    /// alert), keeps how it ended as its project's `lastJob`, then calls `onEnd`. A job on a
    /// project first takes the project's lock (a busy project fails the job with
    /// `ProjectBusyError`'s text) and the project as it is on disk; it lets the lock go once its
    /// changes are written. Returns false, doing nothing, while another job runs.
    bool runJob(Job job, JobEnded onEnd = {});
    /// Asks the running job to stop; it ends at its next cancellation check.
    void cancelJob();

    /// Calls `observer` after every change, until `unobserve` with the returned id.
    std::size_t observe(Observer observer);
    void unobserve(std::size_t id) { observers_.erase(id); }

    /// The running job's detail line and progress; skipped when no job is present.
    void setJobDetail(std::string detail);
    void setJobProgress(std::optional<double> progress);
    void setJobStep(std::string detail, std::optional<double> progress);

private:
    void changed(const ModelChange& change);
    void finishJob(std::exception_ptr failure);
    Project* findMutable(const UUID& id);
    void saveFailed(const UUID& id, const std::string& message);
    void drainSaveFailures();
    void contentChanged(const UUID& id, ProjectFields fields);
    /// On the writer's thread: hands what a project's document holds to the main thread.
    void settled(const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket);
    /// Puts the project as it is on disk in place of the model's, or drops it when absent.
    void takeFromDisk(const UUID& id, const std::optional<Project>& onDisk);
    void forget(const UUID& id);
    /// On the job's thread: the project's lock for the job, or null when its folder is gone.
    std::shared_ptr<const ProjectLock> lockForJob(JobContext& context, const Job& job);
    /// On the job's thread: lets the project's lock go and forgets the job's failed saves,
    /// turning one the job's end did not tell of into the alert.
    void releaseJobLock(const UUID& id, bool saveFailureTold);
    void startWatching();

    Options options_;
    MainQueue& queue_;
    std::shared_ptr<MainGate> gate_ = std::make_shared<MainGate>();
    ProjectStore store_;
    std::vector<Project> projects_;
    std::vector<ProjectStore::SkippedFolder> skippedFolders_;
    std::optional<UUID> selectedID_;
    std::map<UUID, Stage> stages_;
    std::map<UUID, EstimateInfo> estimates_;
    std::map<UUID, std::map<std::string, BuildStatus>> buildStatus_;
    std::map<UUID, std::int64_t> interruptedCrawls_;  // captured pages of each resumable crawl
    /// Projects removed undoably: the project as it was, its place in the list, its folder.
    struct SetAside {
        Project project;
        std::size_t index;
        std::shared_ptr<SetAsideProject> folder;
    };
    std::map<UUID, SetAside> setAside_;
    std::map<UUID, MigrationReport> reports_;
    std::map<UUID, std::uint64_t> checking_;  // the ticket of each content check under way
    std::uint64_t nextCheck_ = 0;
    StoredCredentials storedCredentials_;
    std::int64_t previewReload_ = 0;
    std::optional<JobState> job_;
    Job runningJob_;  // the running job's title and project; its work has gone to the thread
    JobEnded jobEnded_;
    std::map<UUID, EndedJob> lastJobs_;
    std::optional<JobOutcome> lastOutcome_;
    std::vector<std::string> log_;
    std::vector<std::optional<UUID>> logProjects_;  // each line's project, beside `log_`
    std::optional<std::string> errorMessage_;
    std::map<std::size_t, Observer> observers_;
    std::size_t nextObserverID_ = 0;
    mutable std::mutex saveFailuresMutex_;
    std::vector<std::string> saveFailures_;  // written by the writer, shown on the main thread
    std::map<UUID, std::string> jobSaveFailures_;  // the first failed write of each job's project
    std::optional<std::jthread> task_;
    BackgroundQueue reader_;                  // reads the credentials' presence, deletes set-aside folders
    BackgroundQueue checker_;                 // makes content checks
    std::map<UUID, std::uint64_t> handed_;    // each project's latest writer ticket
    std::map<UUID, std::uint64_t> settled_;   // each project's latest ticket the writer reported
    JobLocks jobLocks_;                       // before the writer, which uses them to the end
    std::unique_ptr<ProjectWriter> writer_;   // finishes its writes before the rest goes
    std::unique_ptr<FolderWatcher> watcher_;  // last: stops first
};

}  // namespace mossferry
