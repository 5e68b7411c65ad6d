#include "app/ProjectWriter.h"

#include "core/common/Error.h"

namespace mossferry {

namespace {

/// The queue's line for one project: a later task for it replaces one still waiting, and
/// the one that runs takes everything that waits for the project.
std::string lineOf(const UUID& id) { return "project " + id.string(); }

}  // namespace

ProjectWriter::ProjectWriter(ProjectStore store, Failed failed) : store_(std::move(store)), failed_(std::move(failed)) {}

void ProjectWriter::write(const Project& project) {
    {
        std::lock_guard lock(mutex_);
        waiting_[project.id] = Waiting{project, {}};
    }
    held_.insert(project.id);
    schedule(project.id);
}

void ProjectWriter::change(const Project& changed, Mutation mutation) {
    if (!held_.contains(changed.id)) return write(changed);
    {
        std::lock_guard lock(mutex_);
        waiting_[changed.id].mutations.push_back(std::move(mutation));
    }
    schedule(changed.id);
}

void ProjectWriter::remove(const UUID& id) {
    {
        std::lock_guard lock(mutex_);
        waiting_.erase(id);
    }
    held_.erase(id);
    queue_.post(
        [this, id] {
            documents_.erase(id);
            try {
                store_.remove(id);
            } catch (const std::exception&) {
                // The project leaves the list anyway; its folder reappears after a restart.
            }
        },
        lineOf(id));
}

void ProjectWriter::schedule(const UUID& id) {
    queue_.post([this, id] { writeWaiting(id); }, lineOf(id));
}

void ProjectWriter::writeWaiting(const UUID& id) {
    Waiting waiting;
    {
        std::lock_guard lock(mutex_);
        auto found = waiting_.find(id);
        if (found == waiting_.end()) return;
        waiting = std::move(found->second);
        waiting_.erase(found);
    }
    if (waiting.whole) documents_.insert_or_assign(id, std::move(*waiting.whole));
    auto document = documents_.find(id);
    if (document == documents_.end()) return;  // removed meanwhile
    for (const auto& mutation : waiting.mutations) mutation(document->second);
    try {
        store_.save(document->second);
    } catch (const std::exception& error) {
        failed_("Couldn't save project: " + describe(error));
    }
}

}  // namespace mossferry
