/*
 * Gathers what the content check's page shows and hands it to the renderer: the project's names,
 * the local time, a small JPEG per page and, when the project has an audit summary, the audit
 * section with its screens. `write` goes through `html`, so a saved file and a returned string are
 * made the same way. A page without tiles gets no thumbnail and an unreadable screen file counts
 * as empty.
 */
#include "app/flows/ReportFile.h"

#include <algorithm>
#include <ctime>

#include "app/flows/ExportFlow.h"
#include "core/capture/JPEGThumbnail.h"
#include "core/common/FileSystem.h"
#include "core/site/AuditReport.h"
#include "core/site/MigrationReportHTML.h"

namespace mossferry {

namespace {

constexpr int thumbnailWidth = 400;  // shown 200 pixels wide, sharp on a high-density screen
constexpr double thumbnailQuality = 0.7;

/// Thumbnails of the first screenshot tile of every rebuilt page, by path.
std::map<std::string, std::string> thumbnails(const Project& project, const ProjectStore& store,
                                              const MigrationReport& report) {
    std::map<std::string, std::string> result;
    for (const auto& page : report.pages) {
        const auto capture = std::find_if(project.captures.begin(), project.captures.end(),
                                          [&](const PageCapture& c) { return c.path == page.path; });
        // Such a page gets no entry in the map at all, rather than an empty picture. The test also
        // guarantees that the `resize(1)` below only shortens the list and never adds an empty
        // file name.
        if (capture == project.captures.end() || capture->screenshotFiles.empty()) continue;
        PageCapture firstTile = *capture;  // the store reads only the tiles it names
        firstTile.screenshotFiles.resize(1);
        const auto tiles = store.screenshots(firstTile, project.id);
        if (tiles.empty()) continue;
        if (auto small = JPEGThumbnail::make(tiles.front(), thumbnailWidth, thumbnailQuality))
            result[page.path] = std::move(*small);
    }
    return result;
}

/// Each audited page's first screens, by path and viewport, as the audit kept them.
std::map<std::string, AuditReport::Screens> auditScreens(const Project& project, const ProjectStore& store) {
    std::map<std::string, AuditReport::Screens> screens;
    const auto read = [&](const std::string& name) {
        // A slash is refused because `/` on paths lets an absolute right side replace the captures
        // folder altogether.
        if (name.empty() || name.find('/') != std::string::npos) return std::string();
        return FileSystem::readFile(store.capturesDirectory(project.id) / name).value_or("");
    };
    for (const auto& capture : project.captures) {
        if (!capture.audit) continue;
        // Pointers keep the audits from being copied. The key is the path, a space and the
        // viewport: "/about" gives "/about phone" and "/about desktop".
        for (const auto& [viewport, audit] : {std::pair{"phone", &capture.audit->phone}, std::pair{"desktop", &capture.audit->desktop}})
            screens[capture.path + " " + viewport] = {read(audit->original.screenFile), read(audit->rebuilt.screenFile)};
    }
    return screens;
}

std::string now() {
    const std::time_t time = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, where `localtime` would share one buffer between threads; the
    // report is made on a job's thread.
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace

std::string ReportFile::html(const Project& project, const ProjectStore& store, const MigrationReport& report) {
    MigrationReportHTML::Context context{project.displayName, project.sourceURL.absoluteString(), now(),
                                         thumbnails(project, store, report)};
    if (const auto audit = AuditSummary::of(project)) context.auditSection = AuditReport::html(*audit, auditScreens(project, store));
    return MigrationReportHTML::render(report, context);
}

void ReportFile::write(const Project& project, const ProjectStore& store, const MigrationReport& report,
                       const std::filesystem::path& file) {
    // The page is complete before the writer starts, so an error while rendering leaves an earlier
    // file as it was.
    store.files().writeAtomically(file, html(project, store, report));
}

std::string ReportFile::defaultName(const Project& project) {
    const std::string& name = project.pagesProjectName.empty() ? project.displayName : project.pagesProjectName;
    return ExportFlow::exportFolderName(name) + "-content-check.html";
}

}  // namespace mossferry
