/*
 * Puts a project's platform name and page count on one line; a project without captures reads "0
 * pages".
 */
#include "core/project/ProjectText.h"

#include "core/project/SitePlatform.h"

namespace mossferry {

std::string ProjectText::rowDetail(const Project& project) {
    const auto pages = project.captures.size();
    return std::string(SitePlatforms::displayName(project.platform)) + " \u00B7 " + std::to_string(pages) +
           (pages == 1 ? " page" : " pages");
}

}  // namespace mossferry
