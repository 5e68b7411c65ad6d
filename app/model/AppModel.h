#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/AppModelOptions.h"
#include "app/model/BackgroundQueue.h"
#include "app/model/BuildStatus.h"
#include "app/model/EstimateInfo.h"
#include "app/model/Job.h"
#include "app/model/FlowSink.h"
#include "app/model/JobContext.h"
#include "app/model/JobRunner.h"
#include "app/model/JobState.h"
#include "app/model/ModelChange.h"
#include "app/model/ProjectFields.h"
#include "app/model/ProjectLog.h"
#include "app/model/ProjectRepository.h"
#include "app/model/Stage.h"
#include "app/model/StoredCredentials.h"
#include "core/net/URL.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "core/site/MigrationReport.h"
#include "platform/MainQueue.h"

namespace mossferry {

/// The one object that every front end reads and drives: the project list, each project's
/// stage, estimate and rebuild statuses, the single running job, the log and the alert. It
/// lives on the main thread and holds no flow of its own: a flow (`CrawlFlow`, `RebuildFlow`
/// ...) is a `Job` that `runJob` runs on one worker thread, reaching back only through its
/// `JobContext`. Every change is announced to the observers as a `ModelChange` naming the
/// field and, where it belongs to one, the project, its fields and the page. The projects and
/// their documents are its `ProjectRepository`'s, whose changes it announces the same way.
class AppModel : public FlowSink {
public:
    using Options = AppModelOptions;
    using Observer = std::function<void(const ModelChange&)>;
    using JobEnded = mossferry::JobEnded;

    static constexpr std::size_t logLimit = ProjectLog::limit;

    explicit AppModel(MainQueue& queue) : AppModel(queue, Options{}) {}
    AppModel(MainQueue& queue, Options options);
    /// Stops the running job and waits for it (its pending calls to the main thread end with
    /// `CancellationError`), then finishes every document write still in line.
    ~AppModel() override;
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    /// The services the model was made with; fixed for its life, so any thread may read them.
    const Options& options() const { return options_; }
    const ProjectStore& store() const override { return repository_.store(); }
    const std::vector<Project>& projects() const { return repository_.projects(); }
    /// The folders the start-up load left out because their document could not be read.
    const std::vector<ProjectStore::SkippedFolder>& skippedFolders() const { return repository_.skippedFolders(); }
    std::optional<UUID> selectedID() const { return selectedID_; }
    const std::optional<JobState>& job() const { return runner_.job(); }
    /// Every line of this run, whoever it is about.
    const std::vector<std::string>& log() const { return log_.runLines(); }
    /// The lines of no project: the app's own, kept while it runs.
    const std::vector<std::string>& appLog() const { return log_.appLines(); }
    /// The project's log: the lines of the jobs that worked on it, in this run or an earlier
    /// one, in this process or another.
    const std::vector<std::string>& logOf(const UUID& id) const { return log_.linesOf(id); }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    std::int64_t previewReload() const { return previewReload_; }
    const std::map<UUID, EstimateInfo>& estimates() const { return estimates_; }
    const std::map<UUID, std::map<std::string, BuildStatus>>& buildStatus() const { return buildStatus_; }
    bool isJobRunning() const { return runner_.isRunning(); }
    /// How the last job ended; absent before the first one ends.
    const std::optional<JobOutcome>& lastOutcome() const { return runner_.lastOutcome(); }
    /// How the last job that worked on the project ended; null before one did and while
    /// another runs for it.
    const EndedJob* lastJob(const UUID& id) const { return runner_.lastJob(id); }

    std::optional<Project> selectedProject() const;
    std::optional<Project> project(const UUID& id) const override { return repository_.project(id); }
    /// The project with that id where it lives, or null; valid until the next change.
    const Project* find(const UUID& id) const override { return repository_.find(id); }
    Stage stage(const UUID& id) const;
    /// Whether the project has the journal of an interrupted crawl with a captured page to
    /// resume from: read at start, then kept by the crawl.
    bool hasInterruptedCrawl(const UUID& id) const { return interruptedCrawls_.contains(id); }
    /// How many captured pages resuming the project's interrupted crawl keeps; 0 without one.
    std::int64_t interruptedCrawlPages(const UUID& id) const;
    /// Which credentials are stored, as of the last `refreshCredentials`; none before it.
    const StoredCredentials& storedCredentials() const { return storedCredentials_; }
    /// The project's content check: set by its last rebuild or revision, or by `checkContent`;
    /// null when there is none. Kept in memory only, and forgotten when the project's
    /// captures, design or rebuilt pages change.
    const MigrationReport* report(const UUID& id) const override;

    void select(std::optional<UUID> id);
    void setStage(const UUID& id, Stage stage) override;
    void setEstimate(const UUID& id, std::optional<EstimateInfo> estimate) override;
    void setBuildStatus(const UUID& id, std::map<std::string, BuildStatus> statuses) override;
    void setBuildStatus(const UUID& id, const std::string& key, BuildStatus status) override;
    void setErrorMessage(std::optional<std::string> message) override;
    void dismissError() { setErrorMessage(std::nullopt); }
    /// How many captured pages the project's crawl journal holds; 0 when there is none (a
    /// journal without a captured page has nothing to resume).
    void setInterruptedCrawl(const UUID& id, std::int64_t capturedPages) override;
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
    void save(const Project& project) { repository_.save(project); }
    /// Changes the project in place with `mutation`, which touches only `fields`, announces
    /// them, and hands the same mutation to the background writer, which applies it to the
    /// document and writes that (a failure becomes the alert, as for `save`). `mutation` runs
    /// now and once more later on the writer's thread, so it must own everything it captures.
    /// Returns false, doing nothing, when no project has that id.
    bool update(const UUID& id, ProjectFields fields, std::function<void(Project&)> mutation) override {
        return repository_.update(id, fields, std::move(mutation));
    }
    /// Removes the project and moves the selection on; its folder is removed in the
    /// background, after any write of it still in line. While a job of this process works on
    /// the project, it only shows the busy alert; when another process refuses the removal,
    /// the alert says why and the project comes back.
    void remove(const UUID& id) { repository_.remove(id); }
    /// Reads the project's document again in the background, once every write of it in line
    /// is done, and takes in what it holds: a changed project is announced with the fields
    /// that differ, a new one is added, one whose folder is gone leaves the list. Skipped
    /// while a write of the project is in line, which brings the document back itself.
    void reloadProject(const UUID& id) { repository_.reloadProject(id); }
    /// Removes the project from the list, as `remove` does, but only moves its folder aside
    /// (after its writes still in line), so that `restoreRemoved` can bring it back until
    /// `discardRemoved` deletes it. Returns false, with the reason as the alert, when the
    /// folder cannot be moved (the project then stays).
    bool removeUndoably(const UUID& id) { return repository_.removeUndoably(id); }
    /// Puts a project `removeUndoably` took back in the list, at its place, and selects it.
    /// Returns false (with the alert) when it is not set aside or cannot go back.
    bool restoreRemoved(const UUID& id);
    /// Deletes the folder `removeUndoably` set aside, in the background.
    void discardRemoved(const UUID& id) { repository_.discardRemoved(id); }

    /// Waits until every document write and removal asked for so far is done, and shows a
    /// failed write's alert at once.
    void waitForSaves() {
        repository_.waitForSaves();
        log_.waitUntilWritten();
    }

    /// Appends "[HH:MM:SS] message", keeping at most `logLimit` lines. While a job runs, the
    /// line belongs to its project.
    void appendLog(const std::string& message) override;
    /// Appends the line to the project's log, whatever runs.
    void appendLog(const UUID& project, const std::string& message) override;
    /// Adds a new project for a normalised address, selects it and shows its crawl stage.
    void createProject(const URL& sourceURL, std::int64_t pageLimit);

    /// Starts `job` as the single job: logs its title, runs its work on a worker thread and,
    /// when it ends, logs "Cancelled" or "Error: " + description (which also becomes the
    /// alert), keeps how it ended as its project's `lastJob`, then calls `onEnd`. A job on a
    /// project first takes the project's lock (a busy project fails the job with
    /// `ProjectBusyError`'s text) and the project as it is on disk; it lets the lock go once its
    /// changes are written. Returns false, doing nothing, while another job runs.
    bool runJob(Job job, JobEnded onEnd = {}) override { return runner_.run(std::move(job), std::move(onEnd)); }
    /// Asks the running job to stop; it ends at its next cancellation check.
    void cancelJob() { runner_.cancel(); }

    /// Calls `observer` after every change, until `unobserve` with the returned id.
    std::size_t observe(Observer observer);
    void unobserve(std::size_t id) { observers_.erase(id); }

    /// The running job's detail line and progress; skipped when no job is present.
    void setJobDetail(std::string detail) { runner_.setDetail(std::move(detail)); }
    void setJobProgress(std::optional<double> progress) { runner_.setProgress(progress); }

private:
    // What only the flows use, through their `FlowSink`.
    const EstimateInfo* estimateOf(const UUID& id) const override;
    const std::map<std::string, BuildStatus>* buildStatusOf(const UUID& id) const override;
    void raisePreviewReload() override;
    /// Keeps `report` as the project's content check (none: forgets it, and drops the answer of
    /// a check under way) and announces `report`.
    void setReport(const UUID& id, std::optional<MigrationReport> report) override;

    void changed(const ModelChange& change);
    void appendLog(const std::optional<UUID>& project, const std::string& message);
    /// Hears the repository's changes: announces them, then what follows from them here.
    void projectsChanged(const ModelChange& change);
    void contentChanged(const UUID& id, ProjectFields fields);
    /// What a project that left the list takes with it: its report and the selection.
    void projectLeft(const UUID& id);
    /// Tells, once per project and run, that its log could not be kept on disk.
    void logWriteFailed(const UUID& id, const std::string& reason);

    Options options_;
    MainQueue& queue_;
    std::shared_ptr<MainGate> gate_ = std::make_shared<MainGate>();
    std::optional<UUID> selectedID_;
    std::map<UUID, Stage> stages_;
    std::map<UUID, EstimateInfo> estimates_;
    std::map<UUID, std::map<std::string, BuildStatus>> buildStatus_;
    std::map<UUID, std::int64_t> interruptedCrawls_;  // captured pages of each resumable crawl
    std::map<UUID, MigrationReport> reports_;
    std::map<UUID, std::uint64_t> checking_;  // the ticket of each content check under way
    std::uint64_t nextCheck_ = 0;
    StoredCredentials storedCredentials_;
    std::int64_t previewReload_ = 0;
    std::set<UUID> logWriteFailed_;  // the projects whose failed log write was told
    std::optional<std::string> errorMessage_;
    std::map<std::size_t, Observer> observers_;
    std::size_t nextObserverID_ = 0;
    BackgroundQueue reader_;  // reads the credentials' presence
    BackgroundQueue checker_;  // makes content checks
    ProjectRepository repository_;
    ProjectLog log_;  // after the repository, whose store it writes in
    JobRunner runner_;  // last: its job stops first
};

}  // namespace mossferry
