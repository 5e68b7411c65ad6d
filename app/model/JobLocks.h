#pragma once
#include <map>
#include <memory>
#include <mutex>

#include "core/common/UUID.h"
#include "core/project/ProjectLock.h"

namespace mossferry {

/// The project locks this process's jobs hold, by project, so that the document writer saves
/// a job's changes (and quick edits made meanwhile in this process) under the job's own lock
/// instead of asking for a second one, which the lock would refuse. Any thread may call it.
class JobLocks {
public:
    /// Records `lock` as the one held for `id` until `drop`.
    void hold(const UUID& id, std::shared_ptr<const ProjectLock> lock);
    /// Forgets the lock held for `id`; it is released once its last user lets it go.
    void drop(const UUID& id);
    /// The lock a job holds on `id`, or null.
    std::shared_ptr<const ProjectLock> find(const UUID& id) const;

private:
    mutable std::mutex mutex_;
    std::map<UUID, std::shared_ptr<const ProjectLock>> locks_;
};

}  // namespace mossferry
