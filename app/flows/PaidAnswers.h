#pragma once
#include <filesystem>
#include <string>

#include "core/project/PaidAnswerJournal.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

class JobContext;

/// The answers one job paid Claude for, each kept in the project's journal of paid answers as
/// it arrives and handed to the model to save; the journal goes once the job's saves are
/// confirmed, so that a save that fails loses nothing paid for. Used on the job's thread.
class PaidAnswers {
public:
    PaidAnswers(JobContext& job, const ProjectStore& store, const UUID& id)
        : job_(job), store_(store), file_(PaidAnswerJournal::location(store, id)), id_(id) {}

    /// Saves what an earlier run paid for but could not save, and drops the journal; `project`
    /// (the job's copy) takes it in too. Logs what it saved. Throws `SaveError` when it cannot
    /// be saved (the journal then stays).
    void takeInEarlier(Project& project);
    /// Keeps `entry` in the journal; false when even that failed (the answer then lives only in
    /// the save the caller hands to the model). Never throws.
    bool keep(const PaidAnswerJournal::Entry& entry);
    /// Drops the journal once every save of the job is confirmed; leaves it when one failed.
    /// Throws `SaveError` for a failed save and `CancellationError` when the model goes away.
    void settle();

private:
    JobContext& job_;
    const ProjectStore& store_;
    std::filesystem::path file_;
    UUID id_;
};

}  // namespace mossferry
