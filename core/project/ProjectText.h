#pragma once
#include <string>

#include "core/project/Project.h"

namespace mossferry {

/// Words for a project in a list of projects, shared by the desktop's sidebar and the
/// command line's listing.
namespace ProjectText {

/// "Squarespace · 12 pages" ("1 page" for one): the platform and the captured pages.
std::string rowDetail(const Project& project);

}  // namespace ProjectText

}  // namespace mossferry
