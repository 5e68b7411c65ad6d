#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/common/UUID.h"
#include "core/project/ProjectActivity.h"

namespace mossferry {

class JobContext;

/// One piece of background work as the model runs it: its title, shown in the job bar and
/// logged when it starts, and the work, which runs on the job's thread. Each flow makes its
/// own, so that its title is written once, beside its work.
struct Job {
    std::string title;
    std::function<void(JobContext&)> work;
    /// The project the job works on: the model holds its lock, for `activity`, for the whole
    /// run, and the work starts only once it has it and the model holds the project as it is
    /// on disk; its log lines and its end belong to that project. Absent for a job on no project.
    std::optional<UUID> project{};
    ProjectActivity activity = ProjectActivity::change;
    /// False for a job that only reads the project (a report): it takes no lock and starts
    /// from the project as the model holds it; its log lines and its end still belong to it.
    bool locks = true;
};

/// How a job ended.
struct JobOutcome {
    enum class Kind { done, cancelled, failed };
    Kind kind = Kind::done;
    /// The failure's user-facing description; empty unless `failed`.
    std::string description;
    /// The failure's technical text (the service's or network library's words), for the log only.
    std::string details;

    static JobOutcome done() { return {}; }
    static JobOutcome cancelled() { return {Kind::cancelled, {}, {}}; }
    static JobOutcome failed(std::string description, std::string details = {}) {
        return {Kind::failed, std::move(description), std::move(details)};
    }
    bool operator==(const JobOutcome&) const = default;
};

/// Hears how a job ended, on the main thread, once the job is gone.
using JobEnded = std::function<void(const JobOutcome&)>;

/// How the last job of one project ended.
struct EndedJob {
    std::string title;
    JobOutcome outcome;
    bool operator==(const EndedJob&) const = default;
};

}  // namespace mossferry
