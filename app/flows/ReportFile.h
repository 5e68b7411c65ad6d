#pragma once
#include <filesystem>
#include <string>

#include "core/project/Project.h"
#include "core/project/ProjectStore.h"
#include "core/site/MigrationReport.h"

namespace mossferry {

/// The content check's report as one self-contained HTML file, the same from both front ends.
namespace ReportFile {

/// The report page for `project`, dated now, with a thumbnail of each rebuilt page's original
/// (its first screenshot tile, read from `store`).
std::string html(const Project& project, const ProjectStore& store, const MigrationReport& report);

/// Writes `html` to `file`, atomically, through the store's writer. Throws the write's error.
void write(const Project& project, const ProjectStore& store, const MigrationReport& report,
           const std::filesystem::path& file);

/// The name offered for the file: the Pages project name (else the display name) made a
/// plain file name, and "-content-check.html".
std::string defaultName(const Project& project);

}  // namespace ReportFile

}  // namespace mossferry
