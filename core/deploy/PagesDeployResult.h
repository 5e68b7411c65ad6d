#pragma once
#include <cstdint>
#include <optional>

#include "core/net/URL.h"

namespace mossferry {

/// What a finished deploy tells the project.
struct PagesDeployResult {
    /// This deployment's own address as the service gave it; absent when it gave none.
    std::optional<URL> deploymentURL{};
    /// The project's production address on its Pages default domain.
    URL productionURL;
    std::int64_t uploadedFiles = 0;  ///< files whose content was sent (those the service lacked)
    std::int64_t totalFiles = 0;     ///< files in the deployment
    bool operator==(const PagesDeployResult&) const = default;
};

}  // namespace mossferry
