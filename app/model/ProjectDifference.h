#pragma once
#include "app/model/ProjectFields.h"
#include "core/project/Project.h"

namespace mossferry {

/// The groups of fields in which two versions of one project differ (a version read from
/// disk against the one the model holds), for announcing what another process changed.
ProjectFields differingFields(const Project& before, const Project& after);

}  // namespace mossferry
