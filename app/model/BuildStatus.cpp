/*
 * Restores earlier statuses for pages a stopped rebuild never started.
 */
#include "app/model/BuildStatus.h"

namespace mossferry {

BuildStatuses withUnstartedPutBack(BuildStatuses statuses, const BuildStatuses& before) {
    std::erase_if(statuses, [&](const auto& entry) {
        return entry.second.kind == BuildStatus::Kind::queued && !before.contains(entry.first);
    });
    // Queued keys missing from `before` were erased above, so `at` finds each one.
    for (auto& [key, status] : statuses)
        if (status.kind == BuildStatus::Kind::queued) status = before.at(key);
    return statuses;
}

}  // namespace mossferry
