#pragma once
#include <functional>
#include <string>

namespace mossferry {

class JobContext;

/// One piece of background work as the model runs it: its title, shown in the job bar and
/// logged when it starts, and the work, which runs on the job's thread. Each flow makes its
/// own, so that its title is written once, beside its work.
struct Job {
    std::string title;
    std::function<void(JobContext&)> work;
};

/// How a job ended.
struct JobOutcome {
    enum class Kind { done, cancelled, failed };
    Kind kind = Kind::done;
    /// The failure's user-facing description; empty unless `failed`.
    std::string description;

    static JobOutcome done() { return {}; }
    static JobOutcome cancelled() { return {Kind::cancelled, {}}; }
    static JobOutcome failed(std::string description) { return {Kind::failed, std::move(description)}; }
    bool operator==(const JobOutcome&) const = default;
};

}  // namespace mossferry
