#pragma once
#include <map>
#include <optional>
#include <string>

#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "core/site/MigrationReport.h"

namespace mossferry {

/// The content check of a project's site as the front ends run it: the report of what each
/// rebuilt page kept, weighed with the assets in the project's site folder. Runs on a job's or
/// a background thread, never the main one: a large site takes a good part of a second.
namespace ContentCheck {

/// The report of the site just written: `files` as `SiteAssembly::write` returned them.
MigrationReport ofWrittenSite(const Project& project, const std::map<std::string, std::string>& files,
                              const ProjectStore& store);

/// The report of the site as the project stands, assembled in memory (nothing is written);
/// absent while the project has no design, as there is no site yet.
std::optional<MigrationReport> make(const Project& project, const ProjectStore& store);

}  // namespace ContentCheck

}  // namespace mossferry
