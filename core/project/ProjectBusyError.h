#pragma once
#include <optional>

#include "core/common/Error.h"
#include "core/project/ProjectLockHolder.h"

namespace mossferry {

/// A project's lock is held by a job (or by a quick change that did not finish in time), so
/// the project cannot be worked on now. The description names the holder:
/// "The project is busy: a crawl is running in another Mossferry (process 4242)."
class ProjectBusyError : public Error {
public:
    /// `holder` absent when the lock file names no live holder ("The project is busy in
    /// another Mossferry."); `inThisProcess` when this very process holds it ("The project is
    /// busy: a crawl is running.").
    explicit ProjectBusyError(std::optional<ProjectLockHolder> holder, bool inThisProcess = false);

    std::optional<ProjectLockHolder> holder;
    bool inThisProcess = false;
};

}  // namespace mossferry
