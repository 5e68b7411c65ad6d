/*
 * Derives from a stored project what is needed to assemble and weigh its site: the assembler's
 * input, the sizes of the asset files and the public address. Only `assetSizes` touches the disk,
 * and the project is never changed. `assemblerInput` takes the public address as a parameter
 * instead of calling `publicBaseURL`.
 */
#include "core/site/ProjectSite.h"

#include <algorithm>

#include "core/common/Settings.h"
#include "core/net/URLNormalizer.h"
#include "core/project/PagesProjectName.h"
#include "core/project/SitePlatform.h"

namespace mossferry::ProjectSite {

namespace {

// One capture flagged with a form is enough; a project without captures has none.
bool hasForm(const Project& project) {
    return std::any_of(project.captures.begin(), project.captures.end(), [](const PageCapture& capture) {
        return std::find(capture.flags.begin(), capture.flags.end(), FeatureFlag::form) != capture.flags.end();
    });
}

/// A local path from the asset map ("/assets/x.jpg") inside the folder, or absent when it
/// could lead outside it.
std::optional<std::string> relativeAssetPath(const std::string& local) {
    if (!local.starts_with('/') || local.size() < 2) return std::nullopt;
    const std::string relative = local.substr(1);
    // Compares whole path components, so "/assets/../x.jpg" is refused while "/assets/a..b.jpg"
    // passes.
    for (const auto& part : std::filesystem::path(relative))
        if (part == ".." || part == ".") return std::nullopt;
    return relative;
}

}  // namespace

std::optional<SiteAssembler::Input> assemblerInput(const Project& project, std::optional<URL> publicBaseURL) {
    // The input cannot be filled without a design, so there is none until the project has one.
    if (!project.design) return std::nullopt;
    SiteAssembler::Input input{
        .siteName = project.displayName,
        .sourceURL = project.sourceURL,
        .design = *project.design,
        .pages = {},
        .captures = project.captures,
        .assetMap = project.assetMap,
        .platform = project.platform,
        .publicBaseURL = std::move(publicBaseURL),
        .includeContactWorker = hasForm(project),
        .pagesHost = PagesProjectName::isValid(project.pagesProjectName)
                         ? std::optional(project.pagesProjectName + Settings::pagesDomainSuffix)
                         : std::nullopt,
    };
    for (const auto& [path, page] : project.builtPages) input.pages.push_back(page);
    return input;
}

std::map<std::string, std::int64_t> assetSizes(const Project& project, const std::filesystem::path& siteFolder) {
    std::map<std::string, std::int64_t> sizes;
    // Every file of the assets folder, image variants and all, whatever names them.
    std::error_code walking;
    // The error-code forms keep a missing assets folder from throwing: the loop then does not run.
    // An error midway ends the walk and keeps the sizes found so far.
    for (std::filesystem::recursive_directory_iterator entry(siteFolder / "assets", walking), end; !walking && entry != end;
         entry.increment(walking)) {
        std::error_code error;
        // `is_regular_file` follows symbolic links, so links need their own test to be left out.
        if (!entry->is_regular_file(error) || entry->is_symlink(error)) continue;
        const auto size = entry->file_size(error);
        // Keys are relative to the site folder with forward slashes on every platform, such as
        // "assets/a.jpg".
        if (!error) sizes[entry->path().lexically_relative(siteFolder).generic_string()] = static_cast<std::int64_t>(size);
    }
    // Adds mapped files that the walk did not record. Several addresses may share one local file,
    // which is measured once; a file that cannot be measured gets no entry.
    for (const auto& [address, local] : project.assetMap) {
        const auto relative = relativeAssetPath(local);
        if (!relative || sizes.contains(*relative)) continue;
        std::error_code error;
        const auto size = std::filesystem::file_size(siteFolder / *relative, error);
        if (!error) sizes[*relative] = static_cast<std::int64_t>(size);
    }
    return sizes;
}

std::optional<URL> publicBaseURL(const Project& project) {
    const auto& host = project.sourceURL.host();
    if (!host || host->empty()) return std::nullopt;
    std::string publicHost = *host;
    // A site on its builder's shared domain, or in a folder of one, moves to its Pages address.
    if (SitePlatforms::isOnSharedDomain(*host) || URLNormalizer::basePath(project.sourceURL) != "/") {
        // Without a project name the new address is not known yet, so none is returned.
        if (project.pagesProjectName.empty()) return std::nullopt;
        publicHost = project.pagesProjectName + Settings::pagesDomainSuffix;
    }
    // Only the host is carried over: the scheme is always https, and a port or path of the source
    // address is dropped.
    return URL::parse("https://" + publicHost);
}

}  // namespace mossferry::ProjectSite
