/*
 * Maps each project activity to its lock-file name, its wording for the user and whether it is
 * brief. One constant table serves both directions: lookups by activity index straight into it,
 * while a name read back is searched for.
 */
#include "core/project/ProjectActivity.h"

#include <array>

namespace mossferry {

namespace {

struct ActivityText {
    ProjectActivity activity;
    std::string_view raw;
    std::string_view phrase;
    bool quick;
};

// The rows must stand in the order of the enum, because `textsOf` uses the enum value as the
// index: `deploy` is 4 and finds the fifth row. A new activity needs its row at the same place and
// a larger array size.
constexpr std::array<ActivityText, 9> activityTexts = {{
    {ProjectActivity::crawl, "crawl", "a crawl is running", false},
    {ProjectActivity::estimate, "estimate", "an estimate is running", false},
    {ProjectActivity::rebuild, "rebuild", "a rebuild is running", false},
    {ProjectActivity::revision, "revision", "a page revision is running", false},
    {ProjectActivity::deploy, "deploy", "a deploy is running", false},
    {ProjectActivity::siteExport, "export", "an export is running", false},
    {ProjectActivity::audit, "audit", "an audit is running", false},
    {ProjectActivity::change, "change", "a change is being saved", true},
    {ProjectActivity::removal, "removal", "it is being deleted", true},
}};

const ActivityText& textsOf(ProjectActivity activity) {
    return activityTexts[static_cast<std::size_t>(activity)];
}

}  // namespace

std::string_view ProjectActivities::raw(ProjectActivity activity) { return textsOf(activity).raw; }

std::optional<ProjectActivity> ProjectActivities::fromRaw(std::string_view raw) {
    // The match is exact, including case; a name not in the table gives nothing.
    for (const auto& entry : activityTexts)
        if (entry.raw == raw) return entry.activity;
    return std::nullopt;
}

std::string_view ProjectActivities::phrase(ProjectActivity activity) {
    return textsOf(activity).phrase;
}

bool ProjectActivities::isQuick(ProjectActivity activity) { return textsOf(activity).quick; }

}  // namespace mossferry
