#pragma once
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/URL.h"
#include "core/project/Project.h"
#include "core/project/ProjectStore.h"

namespace mossferry {

/// The project's site folder, written from its design and rebuilt pages; the rebuild, the
/// revision and the deploy call it on their job's thread.
namespace SiteAssembly {

/// Writes the project's site folder, deleting the pages of `removedPaths`, and returns the
/// files written (as `SiteAssembler::files` made them, for the content check); does nothing
/// and returns none without a design. First makes the sizes of the images the pages use
/// (taken from the project's image cache where nothing changed), and "/favicon.ico" from the
/// original's icon. Throws the write's error, or `CancellationError` on `stop`.
std::map<std::string, std::string> write(const Project& project, const std::vector<std::string>& removedPaths,
                                         const ProjectStore& store, std::stop_token stop = {});

}  // namespace SiteAssembly

}  // namespace mossferry
