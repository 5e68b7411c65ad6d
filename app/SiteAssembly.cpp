/*
 * Turns a project into its site folder: the assembler's input is built with the public address,
 * the files are made in memory, then written and returned. The address may be none, and is passed
 * on as such.
 */
#include "app/SiteAssembly.h"

#include "core/common/Settings.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SitePlatform.h"
#include "core/site/ProjectSite.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

std::map<std::string, std::string> SiteAssembly::write(const Project& project,
                                                      const std::vector<std::string>& removedPaths,
                                                      const ProjectStore& store) {
    const auto input = ProjectSite::assemblerInput(project, publicBaseURL(project));
    // Leaves early with the folder untouched, so `removedPaths` are not deleted either.
    if (!input) return {};
    auto files = SiteAssembler::files(*input);
    SiteAssembler::write(files, store.siteDirectory(project.id), removedPaths);
    return files;
}

std::optional<URL> SiteAssembly::publicBaseURL(const Project& project) {
    const auto& host = project.sourceURL.host();
    if (!host || host->empty()) return std::nullopt;
    std::string publicHost = *host;
    // A site on its builder's shared domain, or in a folder of one, moves to its Pages address.
    if (SitePlatforms::isOnSharedDomain(*host) || URLNormalizer::basePath(project.sourceURL) != "/") {
        if (project.pagesProjectName.empty()) return std::nullopt;
        publicHost = project.pagesProjectName + Settings::pagesDomainSuffix;
    }
    return URL::parse("https://" + publicHost);
}

}  // namespace mossferry
