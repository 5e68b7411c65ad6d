/*
 * Holds the state the views show for each project and tells the observers of changes. Setters
 * alter a map or field and then call `changed`, which runs the observers before it returns.
 * Changes to the projects themselves arrive from the repository through `projectsChanged`, which
 * also drops outdated reports and tidies up after a removed project. Content checks and credential
 * reads run on workers and return through `queue_`, where a closed gate turns them into nothing.
 */
#include "app/model/AppModel.h"

#include <algorithm>
#include <ctime>

#include "app/model/ContentCheck.h"
#include "core/capture/CrawlJournal.h"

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

// What a content check is made of: a change to any of them makes the project's report stale.
constexpr ProjectFields contentFields =
    ProjectField::captures | ProjectField::assets | ProjectField::design | ProjectField::builtPages;

}  // namespace

std::shared_ptr<HTTPTransport> AppModelOptions::sharedTransport() {
    // Shares no ownership: the pointer has an empty owner and aims at the shared transport, so
    // dropping the last copy deletes nothing.
    return std::shared_ptr<HTTPTransport>(std::shared_ptr<void>(), &URLSessionTransport::shared());
}

AppModel::AppModel(MainQueue& queue, Options options)
    : options_(std::move(options)),
      queue_(queue),
      repository_(
          options_, queue_, gate_, [this](const ModelChange& change) { projectsChanged(change); },
          [this](const std::string& message) { setErrorMessage(message); }),
      log_(repository_.store(),
           [queue = &queue_, gate = gate_, this](const UUID& id, const std::string& reason) {
               // Posted rather than called, because `logWriteFailed` appends a line itself and
               // would otherwise run inside the log's own call. The gate is held by copy and
               // tested before `this` is used, as the model may be gone by then.
               queue->post([this, gate, id, reason] {
                   if (!gate->isClosed()) logWriteFailed(id, reason);
               });
           }),
      runner_(options_, queue_, gate_, repository_, *this, [this](const ModelChange& change) { changed(change); }) {
    errorMessage_ = repository_.openFailure();
    if (!projects().empty()) selectedID_ = projects().front().id;
    for (const auto& project : projects()) {
        // A journal with captured pages marks a crawl that did not finish. Zero is not entered,
        // the same rule `setInterruptedCrawl` keeps.
        if (auto kept = CrawlJournal::capturedPages(CrawlJournal::location(store(), project.id)); kept > 0)
            interruptedCrawls_.insert_or_assign(project.id, kept);
    }
}

AppModel::~AppModel() {
    // The job's pending calls to the main thread end now; the runner then stops and joins it.
    gate_->close();
}

std::optional<Project> AppModel::selectedProject() const {
    if (!selectedID_) return std::nullopt;
    return project(*selectedID_);
}

// The pointer leads into the map, so it must not be kept across a `setEstimate` for the same
// project; null means there is no estimate.
const EstimateInfo* AppModel::estimateOf(const UUID& id) const {
    auto found = estimates_.find(id);
    return found == estimates_.end() ? nullptr : &found->second;
}

const std::map<std::string, BuildStatus>* AppModel::buildStatusOf(const UUID& id) const {
    auto found = buildStatus_.find(id);
    return found == buildStatus_.end() ? nullptr : &found->second;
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

// Changes one entry and names its key in the change, so that an observer can tell it from the
// overload above, which replaces the whole map. An unchanged status is not announced.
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
    // No entry reads as 0, so clearing twice is announced once: after 12, the first 0 erases the
    // entry and the second returns here.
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
    // Without a report, the erase runs first in the condition and so happens in either case.
    // Observers hear of it when a report was dropped or a check was ended, and nothing is
    // announced when there was neither.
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
    // The ticket tells a current answer from an outdated one. Say check 1 is running when a page
    // changes: `setReport` removes its ticket, and the next check takes 2. When 1 answers, the map
    // holds 2 or nothing, and its report is dropped.
    const std::uint64_t ticket = ++nextCheck_;
    checking_[id] = ticket;
    // The worker gets copies of the project and the store, as the model's own may change during
    // the check.
    checker_.post(
        [this, gate = gate_, project = *found, store = store(), ticket] {
            if (gate->isClosed()) return;
            auto report = ContentCheck::make(project, store);
            queue_.post([this, gate, id = project.id, ticket, report = std::move(report)]() mutable {
                if (gate->isClosed()) return;
                auto current = checking_.find(id);
                if (current == checking_.end() || current->second != ticket) return;
                // Also called when the check made no report: this clears the ticket, so that a
                // later `checkContent` can start again.
                setReport(id, std::move(report));
            });
        },
        "report " + id.string());
}

// A change to other fields alone, such as the usage, leaves the report standing.
void AppModel::contentChanged(const UUID& id, ProjectFields fields) {
    if (fields.intersects(contentFields)) setReport(id, std::nullopt);
}

void AppModel::refreshCredentials() {
    reader_.post(
        [this, gate = gate_] {
            auto stored = StoredCredentials::read(options_.readCredential);
            queue_.post([this, gate, stored] {
                // Compared on the main queue, where the stored value is also replaced; reading the
                // same credentials again announces nothing.
                if (gate->isClosed() || stored == storedCredentials_) return;
                storedCredentials_ = stored;
                changed({ModelField::credentials});
            });
        },
        "credentials");
}

void AppModel::projectsChanged(const ModelChange& change) {
    changed(change);
    if (change.field == ModelField::project && change.projectID) {
        // Observers have already heard of the project's change; dropping the report announces a
        // second one.
        contentChanged(*change.projectID, change.projectFields);
    } else if (change.field == ModelField::projects && change.projectID && !find(*change.projectID)) {
        // A change to the list that names a project no longer found means it was removed; an added
        // one is still found and is left alone.
        projectLeft(*change.projectID);
    }
}

void AppModel::projectLeft(const UUID& id) {
    log_.forget(id);
    // Ends a running check as well, so its late answer is not stored for a project that has left.
    setReport(id, std::nullopt);
    if (selectedID_ == id) select(projects().empty() ? std::nullopt : std::optional(projects().front().id));
}

bool AppModel::restoreRemoved(const UUID& id) {
    if (!repository_.restoreRemoved(id)) return false;
    select(id);
    return true;
}

void AppModel::appendLog(const std::string& message) { appendLog(runner_.runningProject(), message); }

void AppModel::appendLog(const UUID& project, const std::string& message) {
    // The explicit optional picks the overload below; passing the plain UUID would call this same
    // function without end.
    appendLog(std::optional(project), message);
}

void AppModel::appendLog(const std::optional<UUID>& project, const std::string& message) {
    // Appended piecewise: `"[" + string` trips a false -Wrestrict in GCC 12 at -O3.
    std::string line = "[";
    line += timeOfDay();
    line += "] ";
    line += message;
    log_.append(project, line);
    changed({ModelField::log, project});
}

void AppModel::logWriteFailed(const UUID& id, const std::string& reason) {
    // Only the first failure of each project is told, however many lines fail after it.
    if (!logWriteFailed_.insert(id).second) return;
    const auto found = project(id);
    const std::string name = found ? found->displayName : id.string();
    // Goes to the log of no project, since the project's own log is the one that can't be written.
    appendLog(std::nullopt, "Couldn't keep the log of " + name + " on disk (" + reason +
                                "); its lines stay here until Mossferry quits. Free some disk space.");
}

void AppModel::createProject(const URL& sourceURL, std::int64_t pageLimit) {
    Project project = Project::fromSourceURL(sourceURL);
    project.pageLimit = pageLimit;
    project.ownershipConfirmed = true;
    // Saved before it is selected, so that observers told of the selection can find the project.
    save(project);
    select(project.id);
    setStage(project.id, Stage::crawl);
}

std::size_t AppModel::observe(Observer observer) {
    observers_.emplace(nextObserverID_, std::move(observer));
    // Returns the number just used as the key and then moves on, so numbers are not reused.
    return nextObserverID_++;
}

void AppModel::changed(const ModelChange& change) {
    // Observers run inside this loop, so they must not add or remove observers while they are
    // being called.
    for (const auto& [id, observer] : observers_) observer(change);
}

}  // namespace mossferry
