#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/project/ProjectActivity.h"

namespace mossferry {

/// Who holds a project's lock: the record the holder writes into the lock file, so that a
/// process it refuses can name it.
struct ProjectLockHolder {
    ProjectActivity activity = ProjectActivity::change;
    int pid = 0;

    /// One line of JSON: {"activity":"crawl","pid":4242}
    std::string encoded() const;
    /// The record in `bytes`; absent when they are empty, cut short or not a record (a holder
    /// that has just taken the lock may not have written it yet).
    static std::optional<ProjectLockHolder> decode(std::string_view bytes);

    bool operator==(const ProjectLockHolder&) const = default;
};

}  // namespace mossferry
