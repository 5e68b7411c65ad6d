/*
 * Builds a project's migration report from its page files and the asset sizes in its site folder;
 * `make` first assembles those files in memory.
 */
#include "app/model/ContentCheck.h"

#include "core/site/ProjectSite.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

MigrationReport ContentCheck::ofWrittenSite(const Project& project, const std::map<std::string, std::string>& files,
                                            const ProjectStore& store) {
    return MigrationReport::make(project, files, ProjectSite::assetSizes(project, store.siteDirectory(project.id)));
}

std::optional<MigrationReport> ContentCheck::make(const Project& project, const ProjectStore& store) {
    const auto input = ProjectSite::assemblerInput(project, ProjectSite::publicBaseURL(project));
    if (!input) return std::nullopt;
    // Only the pages come from memory: asset sizes are still looked up under the store's site
    // directory.
    return ofWrittenSite(project, SiteAssembler::files(*input), store);
}

}  // namespace mossferry
