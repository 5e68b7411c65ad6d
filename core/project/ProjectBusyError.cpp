/*
 * Words the busy message from what is known of the lock's holder, giving a process number only
 * when another process has the lock.
 */
#include "core/project/ProjectBusyError.h"

#include <string>

namespace mossferry {

namespace {

std::string busyText(const std::optional<ProjectLockHolder>& holder, bool inThisProcess) {
    if (!holder) return "The project is busy in another Mossferry.";
    std::string text = "The project is busy: ";
    text += ProjectActivities::phrase(holder->activity);
    if (!inThisProcess) text += " in another Mossferry (process " + std::to_string(holder->pid) + ")";
    return text + ".";
}

}  // namespace

// The base class is initialised before the members, so `busyText` reads `holder` before it is
// moved from.
ProjectBusyError::ProjectBusyError(std::optional<ProjectLockHolder> holder, bool inThisProcess)
    : Error(busyText(holder, inThisProcess)), holder(std::move(holder)), inThisProcess(inThisProcess) {}

}  // namespace mossferry
