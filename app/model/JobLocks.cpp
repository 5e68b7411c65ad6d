#include "app/model/JobLocks.h"

namespace mossferry {

void JobLocks::hold(const UUID& id, std::shared_ptr<const ProjectLock> lock) {
    std::lock_guard guard(mutex_);
    locks_.insert_or_assign(id, std::move(lock));
}

void JobLocks::drop(const UUID& id) {
    std::shared_ptr<const ProjectLock> released;  // let go outside the mutex
    std::lock_guard guard(mutex_);
    if (auto found = locks_.find(id); found != locks_.end()) {
        released = std::move(found->second);
        locks_.erase(found);
    }
}

std::shared_ptr<const ProjectLock> JobLocks::find(const UUID& id) const {
    std::lock_guard guard(mutex_);
    auto found = locks_.find(id);
    return found == locks_.end() ? nullptr : found->second;
}

}  // namespace mossferry
