/*
 * Holds the application's state on the main thread, runs one job at a time on a worker thread and
 * tells observers what changed. A setter stores its value first and then calls `changed`, so an
 * observer reads the new state through the getters. A job starts in `runJob`, works on its own
 * thread and ends with a call posted to the queue, where `finishJob` clears it on the main thread.
 * The shared gate outlives the model, so a posted call that runs late can tell that the model is
 * gone.
 */
#include "app/AppModel.h"

#include <algorithm>
#include <ctime>

namespace mossferry {

namespace {

std::string timeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // "HH:MM:SS" needs 8 characters and a terminator, so 16 bytes are enough.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace

std::shared_ptr<HTTPTransport> AppModel::sharedTransport() {
    // The aliasing constructor pairs an empty owner with the singleton's address: the pointer is
    // not null, yet releasing it deletes nothing.
    return std::shared_ptr<HTTPTransport>(std::shared_ptr<void>(), &URLSessionTransport::shared());
}

AppModel::AppModel(MainQueue& queue, Options options)
    : options_(std::move(options)), queue_(queue), store_(options_.fallbackRoot) {
    // `store_` already points at the fallback root, so if `openStore` throws, the load below still
    // has a store to read.
    try {
        store_ = options_.openStore();
    } catch (const std::exception& error) {
        // Work on a temporary root for this run; it is created by the first save.
        errorMessage_ = "Couldn't open the projects folder: " + describe(error);
    }
    auto loaded = store_.load();
    projects_ = std::move(loaded.projects);
    skippedFolders_ = std::move(loaded.skipped);
    if (!projects_.empty()) selectedID_ = projects_.front().id;
}

AppModel::~AppModel() {
    {
        // Closing the gate comes before the join: a worker waiting for the main thread would
        // otherwise never return, because this thread has stopped serving the queue.
        std::lock_guard lock(gate_->mutex);
        gate_->closed = true;
    }
    gate_->changed.notify_all();
    if (task_) {
        task_->request_stop();
        task_->join();
    }
}

std::optional<Project> AppModel::project(const UUID& id) const {
    auto found = std::find_if(projects_.begin(), projects_.end(),
                              [&](const Project& p) { return p.id == id; });
    if (found == projects_.end()) return std::nullopt;
    // The caller gets a copy, so changes to it reach the list only through `save`.
    return *found;
}

std::optional<Project> AppModel::selectedProject() const {
    if (!selectedID_) return std::nullopt;
    return project(*selectedID_);
}

Stage AppModel::stage(const UUID& id) const {
    auto found = stages_.find(id);
    // A project with no recorded stage counts as being at the crawl.
    return found == stages_.end() ? Stage::crawl : found->second;
}

void AppModel::select(std::optional<UUID> id) {
    selectedID_ = id;
    changed(ModelField::selectedID);
}

void AppModel::setStage(const UUID& id, Stage stage) {
    stages_[id] = stage;
    changed(ModelField::stages);
}

void AppModel::setEstimate(const UUID& id, std::optional<EstimateInfo> estimate) {
    if (estimate)
        estimates_[id] = std::move(*estimate);
    else
        estimates_.erase(id);
    changed(ModelField::estimates);
}

void AppModel::setBuildStatus(const UUID& id, std::map<std::string, BuildStatus> statuses) {
    buildStatus_[id] = std::move(statuses);
    changed(ModelField::buildStatus);
}

void AppModel::setBuildStatus(const UUID& id, const std::string& key, BuildStatus status) {
    buildStatus_[id][key] = std::move(status);
    changed(ModelField::buildStatus);
}

void AppModel::raisePreviewReload() {
    // A counter instead of a flag, so two raises in a row still give two different values.
    ++previewReload_;
    changed(ModelField::previewReload);
}

void AppModel::setErrorMessage(std::optional<std::string> message) {
    errorMessage_ = std::move(message);
    changed(ModelField::errorMessage);
}

void AppModel::save(const Project& project) {
    auto found = std::find_if(projects_.begin(), projects_.end(),
                              [&](const Project& p) { return p.id == project.id; });
    if (found != projects_.end())
        *found = project;
    else
        projects_.insert(projects_.begin(), project);
    changed(ModelField::projects);
    try {
        store_.save(project);
    } catch (const std::exception& error) {
        // The failure is not rethrown, so `createProject` still selects the new project after a
        // failed write.
        setErrorMessage("Couldn't save project: " + describe(error));
    }
}

void AppModel::remove(const UUID& id) {
    try {
        store_.remove(id);
    } catch (const std::exception&) {
        // The project leaves the list anyway; its folder reappears after a restart.
    }
    std::erase_if(projects_, [&](const Project& p) { return p.id == id; });
    changed(ModelField::projects);
    // The project has already left the list, so `front` is one that remains.
    if (selectedID_ == id) {
        select(projects_.empty() ? std::nullopt : std::optional(projects_.front().id));
    }
}

void AppModel::appendLog(const std::string& message) {
    log_.push_back("[" + timeOfDay() + "] " + message);
    // The oldest lines go first: at 501 lines, one is erased from the front.
    if (log_.size() > logLimit)
        log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(log_.size() - logLimit));
    changed(ModelField::log);
}

void AppModel::createProject(const URL& sourceURL, std::int64_t pageLimit) {
    Project project = Project::fromSourceURL(sourceURL);
    project.pageLimit = pageLimit;
    project.ownershipConfirmed = true;
    // Saved before it is selected, so observers of the selection find the project in the list.
    save(project);
    select(project.id);
    setStage(project.id, Stage::crawl);
}

void AppModel::runJob(const std::string& title, Work work) {
    if (job_) return;
    job_ = JobState{title, "", std::nullopt};
    changed(ModelField::job);
    appendLog(title);
    task_.emplace([this, work = std::move(work)](std::stop_token stop) {
        JobContext context(*this, queue_, gate_, stop);
        std::exception_ptr failure;
        try {
            work(context);
        } catch (...) {
            // An exception leaving the thread function would end the program, so it is carried to
            // the main thread instead.
            failure = std::current_exception();
        }
        // The lambda holds its own reference to the gate and checks it before touching `this`,
        // which may be destroyed by then.
        queue_.post([this, gate = gate_, failure] {
            if (!gate->isClosed()) finishJob(failure);
        });
    });
}

void AppModel::cancelJob() {
    // `job_` stays set until `finishJob` runs, so `runJob` refuses new work until then.
    if (task_) task_->request_stop();
}

void AppModel::finishJob(std::exception_ptr failure) {
    if (failure) {
        try {
            // Rethrowing recovers the type: a cancellation is only logged, while other failures
            // also set the alert.
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            appendLog("Cancelled");
        } catch (const std::exception& error) {
            appendLog("Error: " + describe(error));
            setErrorMessage(describe(error));
        } catch (...) {
            appendLog("Error: Unknown error");
            setErrorMessage("Unknown error");
        }
    }
    job_.reset();
    changed(ModelField::job);
    // The thread posted this as its last act, so the join is immediate.
    task_->join();
    task_.reset();
}

void AppModel::setJobDetail(std::string detail) {
    if (!job_) return;
    job_->detail = std::move(detail);
    changed(ModelField::job);
}

void AppModel::setJobProgress(std::optional<double> progress) {
    if (!job_) return;
    job_->progress = progress;
    changed(ModelField::job);
}

std::size_t AppModel::observe(Observer observer) {
    // Ids count up from 0 and are not reused, so an old id cannot remove a newer observer.
    observers_.emplace(nextObserverID_, std::move(observer));
    return nextObserverID_++;
}

void AppModel::changed(ModelField field) {
    for (const auto& [id, observer] : observers_) observer(field);
}

}  // namespace mossferry
