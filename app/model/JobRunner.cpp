#include "app/model/JobRunner.h"

#include <filesystem>

#include "app/model/JobContext.h"
#include "core/common/Error.h"

namespace mossferry {

namespace {

JobOutcome outcomeOf(std::exception_ptr failure) {
    if (!failure) return JobOutcome::done();
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return JobOutcome::cancelled();
    } catch (const std::exception& error) {
        return JobOutcome::failed(describe(error), detailsOf(error));
    } catch (...) {
        return JobOutcome::failed("Unknown error");
    }
}

/// How a job ends whose changes did not all reach the document: a job that had done or was
/// cancelled failed with the save's error; one that failed says both.
std::exception_ptr withSaveFailure(std::exception_ptr failure, const SaveError& save) {
    if (!failure) return std::make_exception_ptr(save);
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return std::make_exception_ptr(save);
    } catch (const SaveError&) {
        return failure;  // the flow told of it already, with what was kept
    } catch (const std::exception& error) {
        const std::string text = describe(error);
        if (text.find(save.description()) != std::string::npos) return failure;
        return std::make_exception_ptr(AppError(text + " Also: " + save.description()));
    } catch (...) {
        return std::make_exception_ptr(save);
    }
}

}  // namespace

JobRunner::JobRunner(const AppModelOptions& options, MainQueue& queue, std::shared_ptr<MainGate> gate,
                     ProjectRepository& repository, FlowSink& sink, Announce announce)
    : options_(options),
      queue_(queue),
      gate_(std::move(gate)),
      repository_(repository),
      sink_(sink),
      announce_(std::move(announce)) {}

JobRunner::~JobRunner() {
    if (task_) {
        task_->request_stop();
        task_->join();
    }
}

const EndedJob* JobRunner::lastJob(const UUID& id) const {
    auto found = lastJobs_.find(id);
    return found == lastJobs_.end() ? nullptr : &found->second;
}

bool JobRunner::run(Job job, JobEnded onEnd) {
    if (job_) return false;
    job_ = JobState{job.title, "", std::nullopt};
    running_ = Job{job.title, {}, job.project};
    if (job.project) lastJobs_.erase(*job.project);
    ended_ = std::move(onEnd);
    announce_({ModelField::job, job.project});
    sink_.appendLog(job.title);
    task_.emplace([this, job = std::move(job)](std::stop_token stop) { work(job, stop); });
    return true;
}

void JobRunner::work(const Job& job, std::stop_token stop) {
    JobContext context(*this, sink_, queue_, gate_, stop, job.project);
    std::exception_ptr failure;
    bool told = false;  // whether the job's end tells of a failed save
    std::shared_ptr<const ProjectLock> held;
    try {
        const bool locked = job.project && job.locks;
        held = locked ? lockFor(context, job) : nullptr;
        if (held || !locked) job.work(context);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        // A job ends once what it changed is on disk, so that whoever hears of its end
        // may read the documents; the lock goes only then.
        context.waitForSaves();
    } catch (const CancellationError&) {
        return;  // the model is going away: nobody hears of the end
    } catch (const SaveError& error) {
        failure = withSaveFailure(failure, error);
        told = true;
    }
    if (held) repository_.releaseForJob(*job.project, told);
    // Behind every change the job posted; the thread's last act, so the join is immediate.
    context.post([this, failure](FlowSink&) { finish(failure); });
}

std::shared_ptr<const ProjectLock> JobRunner::lockFor(JobContext& context, const Job& job) {
    const UUID id = *job.project;
    const ProjectStore& store = repository_.store();
    // A project just created is on disk before it is locked.
    context.waitForSaves();
    std::shared_ptr<const ProjectLock> held;
    try {
        held = std::make_shared<const ProjectLock>(store.lock(id, job.activity, context.stopToken()));
    } catch (const FileError&) {
        std::error_code error;
        if (std::filesystem::exists(store.directory(id), error)) throw;
        // Deleted by another process: the project leaves the list and the job has nothing to do.
        context.post([this, id](FlowSink&) { repository_.forgetDeleted(id); });
        return nullptr;
    }
    repository_.holdForJob(id, held);
    // The work starts from the project as it is on disk, whatever others changed before.
    context.onMain([this, id](FlowSink&) { repository_.reloadProject(id); });
    context.waitForSaves();
    return held;
}

void JobRunner::cancel() {
    if (task_) task_->request_stop();
}

void JobRunner::finish(std::exception_ptr failure) {
    const JobOutcome outcome = outcomeOf(failure);
    if (outcome.kind == JobOutcome::Kind::cancelled) {
        sink_.appendLog("Cancelled");
    } else if (outcome.kind == JobOutcome::Kind::failed) {
        sink_.appendLog("Error: " + outcome.description);
        if (!outcome.details.empty()) sink_.appendLog("Details: " + outcome.details);
        sink_.setErrorMessage(outcome.description);
    }
    job_.reset();
    lastOutcome_ = outcome;
    const Job ended = std::exchange(running_, {});
    if (ended.project) lastJobs_.insert_or_assign(*ended.project, EndedJob{ended.title, outcome});
    announce_({ModelField::job, ended.project});
    task_->join();
    task_.reset();
    if (auto onEnd = std::exchange(ended_, {})) onEnd(outcome);
}

void JobRunner::setDetail(std::string detail) {
    if (!job_ || job_->detail == detail) return;
    job_->detail = std::move(detail);
    announce_({ModelField::jobProgress});
}

void JobRunner::setProgress(std::optional<double> progress) {
    if (!job_ || job_->progress == progress) return;
    job_->progress = progress;
    announce_({ModelField::jobProgress});
}

void JobRunner::setStep(std::string detail, std::optional<double> progress) {
    if (!job_ || (job_->detail == detail && job_->progress == progress)) return;
    job_->detail = std::move(detail);
    job_->progress = progress;
    announce_({ModelField::jobProgress});
}

}  // namespace mossferry
