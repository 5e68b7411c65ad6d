#include "app/flows/SiteAssembly.h"

#include <sched.h>

#include <algorithm>

#include "app/render/PageRenderer.h"
#include "core/common/FileSystem.h"
#include "core/site/PageHeadHTML.h"
#include "core/site/ProjectSite.h"
#include "core/site/ResponsiveImages.h"
#include "core/site/ResponsiveMarkup.h"
#include "core/site/SiteAssembler.h"

namespace mossferry {

namespace {

static_assert(ResponsiveMarkup::captureViewportWidth == PageRenderer::viewportWidth,
              "the captured image widths are measured on the renderer's viewport");

/// What was made of the site's images, beside the site folder so that it is never deployed.
constexpr const char* imageCacheFile = "image-cache.json";

/// One image per processor this process may use, at most eight: each takes a few tens of
/// megabytes while it is made.
std::size_t imageWorkers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return static_cast<std::size_t>(std::clamp(count, 1, 8));
}

/// "/favicon.ico" answers with the original's icon, as browsers ask for it unbidden.
void addFavicon(const Project& project, const std::filesystem::path& site, std::map<std::string, std::string>& files) {
    std::vector<const PageHead*> heads;
    for (const auto& capture : project.captures)
        if (capture.head) heads.push_back(&*capture.head);
    const auto source = PageHeadHTML::faviconSource(heads, project.assetMap);
    if (!source || source->find("..") != std::string::npos) return;
    if (auto bytes = FileSystem::readFile(site / source->substr(1))) files["favicon.ico"] = std::move(*bytes);
}

}  // namespace

std::map<std::string, std::string> SiteAssembly::write(const Project& project,
                                                      const std::vector<std::string>& removedPaths,
                                                      const ProjectStore& store, std::stop_token stop) {
    auto input = ProjectSite::assemblerInput(project, ProjectSite::publicBaseURL(project));
    if (!input) return {};
    const auto site = store.siteDirectory(project.id);
    input->images = ResponsiveImages::prepare(ResponsiveImages::wanted(*input), site,
                                              store.directory(project.id) / imageCacheFile, imageWorkers(), stop);
    auto files = SiteAssembler::files(*input);
    addFavicon(project, site, files);
    SiteAssembler::write(files, site, removedPaths);
    return files;
}

}  // namespace mossferry
