#include "app/model/AppModel.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "app/flows/ContentCheck.h"
#include "app/model/ProjectDifference.h"
#include "core/capture/CrawlJournal.h"
#include "core/project/ProjectBusyError.h"

namespace mossferry {

namespace {

std::string timeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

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

// What a content check is made of: a change to any of them makes the project's report stale.
constexpr ProjectFields contentFields = ProjectField::captures | ProjectField::assets | ProjectField::design |
                                        ProjectField::builtPages;

}  // namespace

std::shared_ptr<HTTPTransport> AppModelOptions::sharedTransport() {
    return std::shared_ptr<HTTPTransport>(std::shared_ptr<void>(), &URLSessionTransport::shared());
}

AppModel::AppModel(MainQueue& queue, Options options)
    : options_(std::move(options)), queue_(queue), store_(options_.fallbackRoot) {
    try {
        store_ = options_.openStore();
    } catch (const std::exception& error) {
        // Work on a temporary root for this run; it is created by the first save.
        errorMessage_ = "Couldn't open the projects folder: " + describe(error);
    }
    writer_ = std::make_unique<ProjectWriter>(
        store_, jobLocks_, [this](const UUID& id, const std::string& message) { saveFailed(id, message); },
        [this](const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket) {
            settled(id, onDisk, ticket);
        });
    // Before the load, so that nothing created meanwhile is missed.
    if (options_.watchProjects) startWatching();
    auto loaded = store_.load();
    projects_ = std::move(loaded.projects);
    skippedFolders_ = std::move(loaded.skipped);
    if (!projects_.empty()) selectedID_ = projects_.front().id;
    // Folders of removals the app quit before it finished (or could still undo) go now.
    reader_.post([store = store_] { store.clearAbandonedRemovals(); });
    for (const auto& project : projects_) {
        if (auto kept = CrawlJournal::capturedPages(CrawlJournal::location(store_, project.id)); kept > 0)
            interruptedCrawls_.insert_or_assign(project.id, kept);
    }
}

AppModel::~AppModel() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->closed = true;
    }
    gate_->changed.notify_all();
    if (task_) {
        task_->request_stop();
        task_->join();
    }
}

const Project* AppModel::find(const UUID& id) const {
    auto found = std::find_if(projects_.begin(), projects_.end(), [&](const Project& p) { return p.id == id; });
    return found == projects_.end() ? nullptr : &*found;
}

Project* AppModel::findMutable(const UUID& id) { return const_cast<Project*>(std::as_const(*this).find(id)); }

std::optional<Project> AppModel::project(const UUID& id) const {
    const Project* found = find(id);
    return found ? std::optional(*found) : std::nullopt;
}

std::optional<Project> AppModel::selectedProject() const {
    if (!selectedID_) return std::nullopt;
    return project(*selectedID_);
}

Stage AppModel::stage(const UUID& id) const {
    auto found = stages_.find(id);
    return found == stages_.end() ? Stage::crawl : found->second;
}

void AppModel::select(std::optional<UUID> id) {
    selectedID_ = id;
    changed({ModelField::selectedID, id});
}

void AppModel::setStage(const UUID& id, Stage stage) {
    stages_[id] = stage;
    changed({ModelField::stages, id});
}

void AppModel::setEstimate(const UUID& id, std::optional<EstimateInfo> estimate) {
    if (estimate)
        estimates_[id] = std::move(*estimate);
    else
        estimates_.erase(id);
    changed({ModelField::estimates, id});
}

void AppModel::setBuildStatus(const UUID& id, std::map<std::string, BuildStatus> statuses) {
    buildStatus_[id] = std::move(statuses);
    changed({ModelField::buildStatus, id});
}

void AppModel::setBuildStatus(const UUID& id, const std::string& key, BuildStatus status) {
    auto& current = buildStatus_[id][key];
    if (current == status) return;
    current = std::move(status);
    changed({ModelField::buildStatus, id, {}, key});
}

void AppModel::raisePreviewReload() {
    ++previewReload_;
    changed({ModelField::previewReload});
}

void AppModel::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    changed({ModelField::errorMessage});
}

void AppModel::setInterruptedCrawl(const UUID& id, std::int64_t capturedPages) {
    if (interruptedCrawlPages(id) == capturedPages) return;
    if (capturedPages > 0)
        interruptedCrawls_.insert_or_assign(id, capturedPages);
    else
        interruptedCrawls_.erase(id);
    changed({ModelField::interruptedCrawl, id});
}

std::int64_t AppModel::interruptedCrawlPages(const UUID& id) const {
    auto found = interruptedCrawls_.find(id);
    return found == interruptedCrawls_.end() ? 0 : found->second;
}

const MigrationReport* AppModel::report(const UUID& id) const {
    auto found = reports_.find(id);
    return found == reports_.end() ? nullptr : &found->second;
}

void AppModel::setReport(const UUID& id, std::optional<MigrationReport> report) {
    // A check under way would bring an older answer, or the same one.
    const bool wasChecking = checking_.erase(id) > 0;
    if (report)
        reports_[id] = std::move(*report);
    else if (!reports_.erase(id) && !wasChecking)
        return;
    changed({ModelField::report, id});
}

void AppModel::checkContent(const UUID& id) {
    const Project* found = find(id);
    if (!found || !found->design || found->builtPages.empty() || reports_.contains(id) || checking_.contains(id))
        return;
    const std::uint64_t ticket = ++nextCheck_;
    checking_[id] = ticket;
    checker_.post(
        [this, gate = gate_, project = *found, store = store_, ticket] {
            if (gate->isClosed()) return;
            auto report = ContentCheck::make(project, store);
            queue_.post([this, gate, id = project.id, ticket, report = std::move(report)]() mutable {
                if (gate->isClosed()) return;
                auto current = checking_.find(id);
                if (current == checking_.end() || current->second != ticket) return;
                setReport(id, std::move(report));
            });
        },
        "report " + id.string());
}

void AppModel::contentChanged(const UUID& id, ProjectFields fields) {
    if (fields.intersects(contentFields)) setReport(id, std::nullopt);
}

void AppModel::refreshCredentials() {
    reader_.post(
        [this, gate = gate_] {
            auto stored = StoredCredentials::read(options_.readCredential);
            queue_.post([this, gate, stored] {
                if (gate->isClosed() || stored == storedCredentials_) return;
                storedCredentials_ = stored;
                changed({ModelField::credentials});
            });
        },
        "credentials");
}

void AppModel::save(const Project& project) {
    if (Project* found = findMutable(project.id)) {
        *found = project;
        changed({ModelField::project, project.id, ProjectFields::all()});
        contentChanged(project.id, ProjectFields::all());
    } else {
        projects_.insert(projects_.begin(), project);
        changed({ModelField::projects, project.id});
    }
    handed_[project.id] = writer_->write(project);
}

bool AppModel::update(const UUID& id, ProjectFields fields, std::function<void(Project&)> mutation) {
    Project* project = findMutable(id);
    if (!project) return false;
    mutation(*project);
    changed({ModelField::project, id, fields});
    contentChanged(id, fields);
    // The writer applies the same mutation to the document as it is on disk.
    handed_[id] = writer_->change(id, std::move(mutation));
    return true;
}

void AppModel::reloadProject(const UUID& id) {
    auto handed = handed_.find(id);
    if (handed != handed_.end() && settled_[id] != handed->second) return;
    handed_[id] = writer_->reload(id);
}

void AppModel::settled(const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket) {
    queue_.post([this, gate = gate_, id, onDisk, ticket] {
        if (gate->isClosed()) return;
        settled_[id] = ticket;
        // Only the report of the latest request is the whole story: the changes made since
        // are still on their way to the document.
        if (handed_[id] == ticket) takeFromDisk(id, onDisk);
    });
}

void AppModel::takeFromDisk(const UUID& id, const std::optional<Project>& onDisk) {
    Project* current = findMutable(id);
    if (!onDisk) {
        if (current) forget(id);
        return;
    }
    if (current) {
        const ProjectFields fields = differingFields(*current, *onDisk);
        if (fields.empty()) return;
        *current = *onDisk;
        changed({ModelField::project, id, fields});
        contentChanged(id, fields);
        return;
    }
    std::erase_if(skippedFolders_, [&](const auto& skipped) { return skipped.folder == store_.directory(id); });
    auto later = std::find_if(projects_.begin(), projects_.end(),
                              [&](const Project& p) { return p.createdAt < onDisk->createdAt; });
    projects_.insert(later, *onDisk);
    changed({ModelField::projects, id});
}

void AppModel::startWatching() {
    std::error_code error;
    std::filesystem::create_directories(store_.root(), error);
    watcher_ = std::make_unique<FolderWatcher>(store_.root(), "project.json", [this, gate = gate_](const std::string& folder) {
        auto id = UUID::parse(folder);
        if (!id) return;
        queue_.post([this, gate, id = *id] {
            if (!gate->isClosed()) reloadProject(id);
        });
    });
}

void AppModel::saveFailed(const UUID& id, const std::string& message) {
    {
        std::lock_guard lock(saveFailuresMutex_);
        // While a job holds the project, the failure is the job's: it ends the job with it.
        if (jobLocks_.find(id)) {
            jobSaveFailures_.try_emplace(id, message);
            return;
        }
        saveFailures_.push_back(message);
    }
    queue_.post([this, gate = gate_] {
        if (!gate->isClosed()) drainSaveFailures();
    });
}

void AppModel::drainSaveFailures() {
    std::vector<std::string> failures;
    {
        std::lock_guard lock(saveFailuresMutex_);
        failures.swap(saveFailures_);
    }
    if (!failures.empty()) setErrorMessage(failures.back());
}

std::optional<std::string> AppModel::jobSaveFailure(const UUID& id) const {
    std::lock_guard lock(saveFailuresMutex_);
    auto found = jobSaveFailures_.find(id);
    return found == jobSaveFailures_.end() ? std::nullopt : std::optional(found->second);
}

void AppModel::waitForSaves() {
    writer_->waitUntilDone();
    drainSaveFailures();
}

void AppModel::remove(const UUID& id) {
    if (auto held = jobLocks_.find(id)) {
        setErrorMessage(ProjectBusyError(ProjectLockHolder{held->activity(), ::getpid()}, true).description());
        return;
    }
    handed_[id] = writer_->remove(id);
    forget(id);
}

void AppModel::forget(const UUID& id) {
    if (std::erase_if(projects_, [&](const Project& p) { return p.id == id; }) == 0) return;
    changed({ModelField::projects, id});
    setReport(id, std::nullopt);
    if (selectedID_ == id) select(projects_.empty() ? std::nullopt : std::optional(projects_.front().id));
}

bool AppModel::removeUndoably(const UUID& id) {
    const Project* found = find(id);
    if (!found) return false;
    if (auto held = jobLocks_.find(id)) {
        setErrorMessage(ProjectBusyError(ProjectLockHolder{held->activity(), ::getpid()}, true).description());
        return false;
    }
    // The folder moves only once no write of it is left to recreate it.
    writer_->waitUntilDone();
    try {
        auto folder = std::make_shared<SetAsideProject>(store_.setAside(id));
        const auto index = static_cast<std::size_t>(found - projects_.data());
        setAside_.insert_or_assign(id, SetAside{*found, index, std::move(folder)});
    } catch (const std::exception& error) {
        setErrorMessage("Couldn't delete the migration: " + describe(error));
        return false;
    }
    forget(id);
    return true;
}

bool AppModel::restoreRemoved(const UUID& id) {
    auto found = setAside_.find(id);
    if (found == setAside_.end()) return false;
    SetAside entry = std::move(found->second);
    setAside_.erase(found);
    try {
        store_.restore(std::move(*entry.folder));
    } catch (const std::exception& error) {
        setErrorMessage("Couldn't restore the migration: " + describe(error));
        return false;
    }
    const auto at = std::min(entry.index, projects_.size());
    projects_.insert(projects_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.project));
    changed({ModelField::projects, id});
    select(id);
    return true;
}

void AppModel::discardRemoved(const UUID& id) {
    auto found = setAside_.find(id);
    if (found == setAside_.end()) return;
    auto folder = std::move(found->second.folder);
    setAside_.erase(found);
    reader_.post([store = store_, folder = std::move(folder)] {
        try {
            store.discard(std::move(*folder));
        } catch (const std::exception&) {
            // Left aside without its lock: the next clean-up deletes it.
        }
    });
}

void AppModel::appendLog(const std::string& message) {
    const auto project = job_ ? runningJob_.project : std::nullopt;
    // Appended piecewise: `"[" + string` trips a false -Wrestrict in GCC 12 at -O3.
    std::string line = "[";
    line += timeOfDay();
    line += "] ";
    line += message;
    log_.push_back(std::move(line));
    logProjects_.push_back(project);
    if (log_.size() > logLimit) {
        const auto extra = static_cast<std::ptrdiff_t>(log_.size() - logLimit);
        log_.erase(log_.begin(), log_.begin() + extra);
        logProjects_.erase(logProjects_.begin(), logProjects_.begin() + extra);
    }
    changed({ModelField::log, project});
}

std::vector<std::string> AppModel::logOf(const UUID& id) const {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < log_.size(); ++i)
        if (!logProjects_[i] || logProjects_[i] == id) lines.push_back(log_[i]);
    return lines;
}

const EndedJob* AppModel::lastJob(const UUID& id) const {
    auto found = lastJobs_.find(id);
    return found == lastJobs_.end() ? nullptr : &found->second;
}

void AppModel::createProject(const URL& sourceURL, std::int64_t pageLimit) {
    Project project = Project::fromSourceURL(sourceURL);
    project.pageLimit = pageLimit;
    project.ownershipConfirmed = true;
    save(project);
    select(project.id);
    setStage(project.id, Stage::crawl);
}

bool AppModel::runJob(Job job, JobEnded onEnd) {
    if (job_) return false;
    job_ = JobState{job.title, "", std::nullopt};
    runningJob_ = Job{job.title, {}, job.project};
    if (job.project) lastJobs_.erase(*job.project);
    jobEnded_ = std::move(onEnd);
    changed({ModelField::job, job.project});
    appendLog(job.title);
    task_.emplace([this, job = std::move(job)](std::stop_token stop) {
        JobContext context(*this, queue_, gate_, stop, job.project);
        std::exception_ptr failure;
        bool told = false;  // whether the job's end tells of a failed save
        std::shared_ptr<const ProjectLock> held;
        try {
            held = job.project ? lockForJob(context, job) : nullptr;
            if (held || !job.project) job.work(context);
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
        if (held) releaseJobLock(*job.project, told);
        // Behind every change the job posted; the thread's last act, so the join is immediate.
        context.post([failure](AppModel& model) { model.finishJob(failure); });
    });
    return true;
}

std::shared_ptr<const ProjectLock> AppModel::lockForJob(JobContext& context, const Job& job) {
    const UUID id = *job.project;
    // A project just created is on disk before it is locked.
    context.waitForSaves();
    std::shared_ptr<const ProjectLock> held;
    try {
        held = std::make_shared<const ProjectLock>(store_.lock(id, job.activity, context.stopToken()));
    } catch (const FileError&) {
        std::error_code error;
        if (std::filesystem::exists(store_.directory(id), error)) throw;
        // Deleted by another process: the project leaves the list and the job has nothing to do.
        context.post([id](AppModel& model) { model.takeFromDisk(id, std::nullopt); });
        return nullptr;
    }
    jobLocks_.hold(id, held);
    // The work starts from the project as it is on disk, whatever others changed before.
    context.onMain([id](AppModel& model) { model.reloadProject(id); });
    context.waitForSaves();
    return held;
}

void AppModel::releaseJobLock(const UUID& id, bool saveFailureTold) {
    std::string late;
    {
        // Under the failures' lock, which `saveFailed` holds while it asks who holds the
        // project: a failure comes before the release (and is the job's) or after it.
        std::lock_guard lock(saveFailuresMutex_);
        jobLocks_.drop(id);
        auto found = jobSaveFailures_.find(id);
        if (found == jobSaveFailures_.end()) return;
        // One that came after the job's last look (an edit made meanwhile) is an alert of its own.
        if (!saveFailureTold) late = found->second;
        jobSaveFailures_.erase(found);
    }
    if (!late.empty()) saveFailed(id, late);
}

void AppModel::cancelJob() {
    if (task_) task_->request_stop();
}

void AppModel::finishJob(std::exception_ptr failure) {
    const JobOutcome outcome = outcomeOf(failure);
    if (outcome.kind == JobOutcome::Kind::cancelled) {
        appendLog("Cancelled");
    } else if (outcome.kind == JobOutcome::Kind::failed) {
        appendLog("Error: " + outcome.description);
        if (!outcome.details.empty()) appendLog("Details: " + outcome.details);
        setErrorMessage(outcome.description);
    }
    job_.reset();
    lastOutcome_ = outcome;
    const Job ended = std::exchange(runningJob_, {});
    if (ended.project) lastJobs_.insert_or_assign(*ended.project, EndedJob{ended.title, outcome});
    changed({ModelField::job, ended.project});
    task_->join();
    task_.reset();
    if (auto onEnd = std::exchange(jobEnded_, {})) onEnd(outcome);
}

void AppModel::setJobDetail(std::string detail) {
    if (!job_ || job_->detail == detail) return;
    job_->detail = std::move(detail);
    changed({ModelField::jobProgress});
}

void AppModel::setJobProgress(std::optional<double> progress) {
    if (!job_ || job_->progress == progress) return;
    job_->progress = progress;
    changed({ModelField::jobProgress});
}

void AppModel::setJobStep(std::string detail, std::optional<double> progress) {
    if (!job_ || (job_->detail == detail && job_->progress == progress)) return;
    job_->detail = std::move(detail);
    job_->progress = progress;
    changed({ModelField::jobProgress});
}

std::size_t AppModel::observe(Observer observer) {
    observers_.emplace(nextObserverID_, std::move(observer));
    return nextObserverID_++;
}

void AppModel::changed(const ModelChange& change) {
    for (const auto& [id, observer] : observers_) observer(change);
}

}  // namespace mossferry
