#pragma once
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/model/AppModelOptions.h"
#include "app/model/FlowSink.h"
#include "app/model/Job.h"
#include "app/model/JobState.h"
#include "app/model/MainGate.h"
#include "app/model/ModelChange.h"
#include "app/model/ProjectRepository.h"
#include "core/common/UUID.h"
#include "core/project/ProjectLock.h"
#include "platform/MainQueue.h"

namespace mossferry {

class JobContext;

/// The single job at a time: runs its work on a thread of its own with a `JobContext` over
/// the model's `FlowSink`, holds the project's lock for it, and keeps how it ended. Lives on
/// the main thread with the model that owns it; it announces the job bar's changes (`job`,
/// `jobProgress`) and tells the sink the job's log lines and failure.
class JobRunner {
public:
    using Announce = std::function<void(const ModelChange&)>;

    JobRunner(const AppModelOptions& options, MainQueue& queue, std::shared_ptr<MainGate> gate,
              ProjectRepository& repository, FlowSink& sink, Announce announce);
    /// Stops the running job and waits for it; the owner closes the gate first, so that the
    /// job's pending calls to the main thread end with `CancellationError`.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    /// The services the model was made with; fixed for its life, so any thread may read them.
    const AppModelOptions& options() const { return options_; }
    /// Where the job's changes are written; its failed writes and pending saves are read here.
    ProjectRepository& repository() { return repository_; }

    const std::optional<JobState>& job() const { return job_; }
    bool isRunning() const { return job_.has_value(); }
    /// The project of the running job; absent when none runs or it works on no project.
    std::optional<UUID> runningProject() const { return job_ ? running_.project : std::nullopt; }
    /// How the last job ended; absent before the first one ends.
    const std::optional<JobOutcome>& lastOutcome() const { return lastOutcome_; }
    /// How the last job that worked on the project ended; null before one did and while
    /// another runs for it.
    const EndedJob* lastJob(const UUID& id) const;

    /// Starts `job`: logs its title, runs its work on the job's thread and, when it ends,
    /// logs "Cancelled" or "Error: " + description (which also becomes the alert), keeps how
    /// it ended, then calls `onEnd`. A job on a project first takes the project's lock (a busy
    /// project fails the job with `ProjectBusyError`'s text) and the project as it is on
    /// disk; it lets the lock go once its changes are written. False, doing nothing, while
    /// another job runs.
    bool run(Job job, JobEnded onEnd);
    /// Asks the running job to stop; it ends at its next cancellation check.
    void cancel();

    /// The running job's detail line and progress; skipped when no job is present.
    void setDetail(std::string detail);
    void setProgress(std::optional<double> progress);
    void setStep(std::string detail, std::optional<double> progress);

private:
    /// On the job's thread: the whole run of `job`, up to posting its end.
    void work(const Job& job, std::stop_token stop);
    void finish(std::exception_ptr failure);
    /// On the job's thread: the project's lock for the job, or null when its folder is gone.
    std::shared_ptr<const ProjectLock> lockFor(JobContext& context, const Job& job);

    const AppModelOptions& options_;
    MainQueue& queue_;
    std::shared_ptr<MainGate> gate_;
    ProjectRepository& repository_;
    FlowSink& sink_;
    Announce announce_;
    std::optional<JobState> job_;
    Job running_;  // the running job's title and project; its work has gone to the thread
    JobEnded ended_;
    std::map<UUID, EndedJob> lastJobs_;
    std::optional<JobOutcome> lastOutcome_;
    std::optional<std::jthread> task_;  // last: joined first
};

}  // namespace mossferry
