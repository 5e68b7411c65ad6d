#include "app/model/ProjectRepository.h"

#include <unistd.h>

#include <algorithm>

#include "app/model/ProjectDifference.h"
#include "core/project/ProjectBusyError.h"

namespace mossferry {

ProjectRepository::ProjectRepository(const AppModelOptions& options, MainQueue& queue, std::shared_ptr<MainGate> gate,
                                     Announce announce, Alert alert)
    : queue_(queue),
      gate_(std::move(gate)),
      announce_(std::move(announce)),
      alert_(std::move(alert)),
      store_(options.fallbackRoot) {
    try {
        store_ = options.openStore();
    } catch (const std::exception& error) {
        // Work on a temporary root for this run; it is created by the first save.
        openFailure_ = "Couldn't open the projects folder: " + describe(error);
    }
    writer_ = std::make_unique<ProjectWriter>(
        store_, jobLocks_, [this](const UUID& id, const std::string& message) { saveFailed(id, message); },
        [this](const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket) {
            settled(id, onDisk, ticket);
        });
    // Before the load, so that nothing created meanwhile is missed.
    if (options.watchProjects) startWatching();
    auto loaded = store_.load();
    projects_ = std::move(loaded.projects);
    skippedFolders_ = std::move(loaded.skipped);
    // Folders of removals the app quit before it finished (or could still undo) go now.
    remover_.post([store = store_] { store.clearAbandonedRemovals(); });
}

const Project* ProjectRepository::find(const UUID& id) const {
    auto found = std::find_if(projects_.begin(), projects_.end(), [&](const Project& p) { return p.id == id; });
    return found == projects_.end() ? nullptr : &*found;
}

Project* ProjectRepository::findMutable(const UUID& id) { return const_cast<Project*>(std::as_const(*this).find(id)); }

std::optional<Project> ProjectRepository::project(const UUID& id) const {
    const Project* found = find(id);
    return found ? std::optional(*found) : std::nullopt;
}

void ProjectRepository::save(const Project& project) {
    if (Project* found = findMutable(project.id)) {
        *found = project;
        announce_({ModelField::project, project.id, ProjectFields::all()});
    } else {
        projects_.insert(projects_.begin(), project);
        announce_({ModelField::projects, project.id});
    }
    handed_[project.id] = writer_->write(project);
}

bool ProjectRepository::update(const UUID& id, ProjectFields fields, std::function<void(Project&)> mutation) {
    Project* project = findMutable(id);
    if (!project) return false;
    mutation(*project);
    announce_({ModelField::project, id, fields});
    // The writer applies the same mutation to the document as it is on disk.
    handed_[id] = writer_->change(id, std::move(mutation));
    return true;
}

void ProjectRepository::reloadProject(const UUID& id) {
    auto handed = handed_.find(id);
    if (handed != handed_.end() && settled_[id] != handed->second) return;
    handed_[id] = writer_->reload(id);
}

void ProjectRepository::settled(const UUID& id, const std::optional<Project>& onDisk, std::uint64_t ticket) {
    queue_.post([this, gate = gate_, id, onDisk, ticket] {
        if (gate->isClosed()) return;
        settled_[id] = ticket;
        // Only the report of the latest request is the whole story: the changes made since
        // are still on their way to the document.
        if (handed_[id] == ticket) takeFromDisk(id, onDisk);
    });
}

void ProjectRepository::takeFromDisk(const UUID& id, const std::optional<Project>& onDisk) {
    Project* current = findMutable(id);
    if (!onDisk) {
        if (current) forget(id);
        return;
    }
    if (current) {
        const ProjectFields fields = differingFields(*current, *onDisk);
        if (fields.empty()) return;
        *current = *onDisk;
        announce_({ModelField::project, id, fields});
        return;
    }
    std::erase_if(skippedFolders_, [&](const auto& skipped) { return skipped.folder == store_.directory(id); });
    auto later = std::find_if(projects_.begin(), projects_.end(),
                              [&](const Project& p) { return p.createdAt < onDisk->createdAt; });
    projects_.insert(later, *onDisk);
    announce_({ModelField::projects, id});
}

void ProjectRepository::startWatching() {
    std::error_code error;
    std::filesystem::create_directories(store_.root(), error);
    watcher_ =
        std::make_unique<FolderWatcher>(store_.root(), "project.json", [this, gate = gate_](const std::string& folder) {
            auto id = UUID::parse(folder);
            if (!id) return;
            queue_.post([this, gate, id = *id] {
                if (!gate->isClosed()) reloadProject(id);
            });
        });
}

void ProjectRepository::saveFailed(const UUID& id, const std::string& message) {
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

void ProjectRepository::drainSaveFailures() {
    std::vector<std::string> failures;
    {
        std::lock_guard lock(saveFailuresMutex_);
        failures.swap(saveFailures_);
    }
    if (!failures.empty()) alert_(failures.back());
}

std::optional<std::string> ProjectRepository::jobSaveFailure(const UUID& id) const {
    std::lock_guard lock(saveFailuresMutex_);
    auto found = jobSaveFailures_.find(id);
    return found == jobSaveFailures_.end() ? std::nullopt : std::optional(found->second);
}

void ProjectRepository::releaseForJob(const UUID& id, bool told) {
    std::string late;
    {
        // Under the failures' lock, which `saveFailed` holds while it asks who holds the
        // project: a failure comes before the release (and is the job's) or after it.
        std::lock_guard lock(saveFailuresMutex_);
        jobLocks_.drop(id);
        auto found = jobSaveFailures_.find(id);
        if (found == jobSaveFailures_.end()) return;
        // One that came after the job's last look (an edit made meanwhile) is an alert of its own.
        if (!told) late = found->second;
        jobSaveFailures_.erase(found);
    }
    if (!late.empty()) saveFailed(id, late);
}

void ProjectRepository::waitForSaves() {
    writer_->waitUntilDone();
    drainSaveFailures();
}

bool ProjectRepository::refuseWhileHeld(const UUID& id) {
    auto held = jobLocks_.find(id);
    if (!held) return false;
    alert_(ProjectBusyError(ProjectLockHolder{held->activity(), ::getpid()}, true).description());
    return true;
}

void ProjectRepository::remove(const UUID& id) {
    if (refuseWhileHeld(id)) return;
    handed_[id] = writer_->remove(id);
    forget(id);
}

void ProjectRepository::forget(const UUID& id) {
    if (std::erase_if(projects_, [&](const Project& p) { return p.id == id; }) == 0) return;
    announce_({ModelField::projects, id});
}

bool ProjectRepository::removeUndoably(const UUID& id) {
    const Project* found = find(id);
    if (!found || refuseWhileHeld(id)) return false;
    // The folder moves only once no write of it is left to recreate it.
    writer_->waitUntilDone();
    try {
        auto folder = std::make_shared<SetAsideProject>(store_.setAside(id));
        const auto index = static_cast<std::size_t>(found - projects_.data());
        setAside_.insert_or_assign(id, SetAside{*found, index, std::move(folder)});
    } catch (const std::exception& error) {
        alert_("Couldn't delete the migration: " + describe(error));
        return false;
    }
    forget(id);
    return true;
}

bool ProjectRepository::restoreRemoved(const UUID& id) {
    auto found = setAside_.find(id);
    if (found == setAside_.end()) return false;
    SetAside entry = std::move(found->second);
    setAside_.erase(found);
    try {
        store_.restore(std::move(*entry.folder));
    } catch (const std::exception& error) {
        alert_("Couldn't restore the migration: " + describe(error));
        return false;
    }
    const auto at = std::min(entry.index, projects_.size());
    projects_.insert(projects_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.project));
    announce_({ModelField::projects, id});
    return true;
}

void ProjectRepository::discardRemoved(const UUID& id) {
    auto found = setAside_.find(id);
    if (found == setAside_.end()) return;
    auto folder = std::move(found->second.folder);
    setAside_.erase(found);
    remover_.post([store = store_, folder = std::move(folder)] {
        try {
            store.discard(std::move(*folder));
        } catch (const std::exception&) {
            // Left aside without its lock: the next clean-up deletes it.
        }
    });
}

}  // namespace mossferry
