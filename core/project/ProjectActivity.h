#pragma once
#include <optional>
#include <string_view>

namespace mossferry {

/// What a process is doing with a project while it holds the project's lock.
enum class ProjectActivity {
    crawl,
    estimate,
    rebuild,
    revision,    ///< one page sent back to Claude with the owner's instruction
    deploy,
    siteExport,  ///< the site folder copied out
    audit,       ///< the rebuilt pages measured against their originals
    change,      ///< a quick read-modify-write of some fields
    removal,     ///< the project's folder being deleted
};

namespace ProjectActivities {
/// The name written in the lock file: "crawl", "estimate", "rebuild", "revision", "deploy",
/// "export", "audit", "change", "removal".
std::string_view raw(ProjectActivity activity);
std::optional<ProjectActivity> fromRaw(std::string_view raw);
/// How the user is told about it: "a crawl is running", "a change is being saved", ...
std::string_view phrase(ProjectActivity activity);
/// Whether it holds the lock only for a moment (a change, a removal), so that others wait
/// for it instead of being refused.
bool isQuick(ProjectActivity activity);
}  // namespace ProjectActivities

}  // namespace mossferry
