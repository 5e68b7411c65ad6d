#pragma once
#include <optional>
#include <string>

#include "app/model/ProjectFields.h"
#include "core/common/UUID.h"

namespace mossferry {

/// The fields of the model that observers hear about.
enum class ModelField {
    projects,          ///< the list: a project was added or removed (`projectID` says which)
    project,           ///< some fields of one project (`projectID`, `projectFields`)
    selectedID,
    stages,            ///< one project's stage
    estimates,         ///< one project's estimate
    buildStatus,       ///< one project's rebuild statuses: one page's (`pageKey`) or all of them
    previewReload,
    job,               ///< the job started or ended
    jobProgress,       ///< the running job's detail line or progress
    log,
    errorMessage,
    interruptedCrawl,  ///< whether one project has an interrupted crawl to resume
    credentials,       ///< which credentials are stored
    report,            ///< one project's content check
};

/// One change of the model: what changed and, for what belongs to a project, which project,
/// which of its fields and, for a rebuild status, which page.
struct ModelChange {
    ModelField field;
    std::optional<UUID> projectID{};
    ProjectFields projectFields{};
    /// The page key of a `buildStatus` change; absent when the whole map was replaced.
    std::optional<std::string> pageKey{};

    bool concerns(const std::optional<UUID>& id) const { return projectID && projectID == id; }
    bool operator==(const ModelChange&) const = default;
};

}  // namespace mossferry
