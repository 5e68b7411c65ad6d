#include "app/model/ProjectWriter.h"

#include "core/common/Error.h"

namespace mossferry {

namespace {

/// The queue's line for one project: a later task for it replaces one still waiting, and
/// the one that runs takes everything that waits for the project.
std::string lineOf(const UUID& id) { return "project " + id.string(); }

bool folderIsGone(const std::filesystem::path& folder) {
    std::error_code error;  // set for a missing folder too; other failures leave the type unknown
    return std::filesystem::symlink_status(folder, error).type() == std::filesystem::file_type::not_found;
}

}  // namespace

ProjectWriter::ProjectWriter(ProjectStore store, const JobLocks& locks, Failed failed, Settled settled)
    : store_(std::move(store)), locks_(locks), failed_(std::move(failed)), settled_(std::move(settled)) {}

std::uint64_t ProjectWriter::write(const Project& project) {
    return schedule(project.id, [&](Waiting& waiting) {
        waiting.whole = project;
        waiting.mutations.clear();
    });
}

std::uint64_t ProjectWriter::change(const UUID& id, Mutation mutation) {
    return schedule(id, [&](Waiting& waiting) { waiting.mutations.push_back(std::move(mutation)); });
}

std::uint64_t ProjectWriter::reload(const UUID& id) {
    return schedule(id, [](Waiting&) {});
}

std::uint64_t ProjectWriter::remove(const UUID& id) {
    {
        std::lock_guard lock(mutex_);
        waiting_.erase(id);
    }
    const std::uint64_t ticket = ++nextTicket_;
    // Outside the project's line, so that a later write of it cannot take the removal's place.
    queue_.post([this, id, ticket] { removeNow(id, ticket); });
    return ticket;
}

std::uint64_t ProjectWriter::schedule(const UUID& id, const std::function<void(Waiting&)>& add) {
    const std::uint64_t ticket = ++nextTicket_;
    {
        std::lock_guard lock(mutex_);
        Waiting& waiting = waiting_[id];
        add(waiting);
        waiting.ticket = ticket;
    }
    queue_.post([this, id] { writeWaiting(id); }, lineOf(id));
    return ticket;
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
    std::optional<Project> written;
    try {
        written = apply(id, waiting);
    } catch (const std::exception& error) {
        failed_(id, "Couldn't save project: " + describe(error));
    }
    // What was just written need not be read back.
    if (written && settled_)
        settled_(id, written, waiting.ticket);
    else
        settle(id, waiting.ticket);
}

std::optional<Project> ProjectWriter::apply(const UUID& id, Waiting& waiting) {
    if (!waiting.whole && waiting.mutations.empty()) return std::nullopt;  // only a reload
    const auto jobLock = locks_.find(id);
    std::optional<ProjectLock> own;
    const auto held = [&]() -> const ProjectLock& {
        if (jobLock) return *jobLock;
        if (!own) own.emplace(store_.lock(id, ProjectActivity::change));
        return *own;
    };
    if (waiting.whole) {
        // A new project's folder does not exist yet, so nobody else can be working on it.
        if (!folderIsGone(store_.directory(id))) held();
        store_.save(*waiting.whole);
        if (waiting.mutations.empty()) return std::move(waiting.whole);
    }
    return store_.update(id, held(), [&](Project& project) {
        for (const auto& mutation : waiting.mutations) mutation(project);
    });
}

void ProjectWriter::removeNow(const UUID& id, std::uint64_t ticket) {
    try {
        store_.remove(id);
    } catch (const std::exception& error) {
        // A folder already gone was removed by someone else: nothing to say.
        if (!folderIsGone(store_.directory(id))) failed_(id, "Couldn't delete project: " + describe(error));
    }
    settle(id, ticket);
}

void ProjectWriter::settle(const UUID& id, std::uint64_t ticket) {
    if (!settled_) return;
    std::string reason;
    if (auto onDisk = store_.read(id, reason))
        settled_(id, onDisk, ticket);
    else if (folderIsGone(store_.directory(id)))
        settled_(id, std::nullopt, ticket);
}

}  // namespace mossferry
