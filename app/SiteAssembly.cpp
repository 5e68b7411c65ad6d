#include "app/SiteAssembly.h"

#include <algorithm>

#include "core/common/Settings.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SitePlatform.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

namespace {

bool hasForm(const Project& project) {
    return std::any_of(project.captures.begin(), project.captures.end(), [](const PageCapture& c) {
        return std::find(c.flags.begin(), c.flags.end(), FeatureFlag::form) != c.flags.end();
    });
}

}  // namespace

void SiteAssembly::write(const Project& project, const std::vector<std::string>& removedPaths,
                         const ProjectStore& store) {
    if (!project.design) return;
    SiteAssembler::Input input{
        .siteName = project.displayName,
        .sourceURL = project.sourceURL,
        .design = *project.design,
        .pages = {},
        .captures = project.captures,
        .assetMap = project.assetMap,
        .platform = project.platform,
        .publicBaseURL = publicBaseURL(project),
        .includeContactWorker = hasForm(project),
    };
    for (const auto& [path, page] : project.builtPages) input.pages.push_back(page);
    SiteAssembler::write(SiteAssembler::files(input), store.siteDirectory(project.id), removedPaths);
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
