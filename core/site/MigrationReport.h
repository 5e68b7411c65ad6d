#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/project/Project.h"
#include "core/site/PageReport.h"
#include "core/site/SiteLinkCheck.h"

namespace mossferry {

/// What of the original site survived the rebuild, page by page, worst first: the content
/// check that runs after every rebuild and revision. Pure: made from the project and the site
/// as `SiteAssembler::files` builds it.
struct MigrationReport {
    struct Summary {
        std::size_t pages = 0;       ///< captured pages (one per path)
        std::size_t rebuilt = 0;
        std::size_t notRebuilt = 0;
        std::size_t keptAllText = 0;  ///< rebuilt pages with `PageReport::keptAllText`
        std::optional<double> medianTextKept;  ///< of the rebuilt pages; absent without any
        std::optional<double> lowestTextKept;
        std::optional<std::string> lowestPath;
        std::size_t linksMissing = 0;   ///< totals over the rebuilt pages
        std::size_t imagesMissing = 0;
        std::size_t formsMissing = 0;
        std::size_t pagesWithHeadIssues = 0;
        /// Pages that were not migrated that the rebuilt pages link to, and those links.
        std::size_t unmigratedPages = 0;
        std::size_t unmigratedLinks = 0;
        /// Addresses of the rebuilt pages and the site's other files that do not answer.
        std::size_t brokenReferences = 0;
        /// Over the rebuilt pages; the "before" totals only when every one of them is known.
        std::optional<std::int64_t> bytesBefore, bytesAfter, requestsBefore, requestsAfter;
        bool operator==(const Summary&) const = default;
    };

    std::vector<PageReport> pages;       ///< the rebuilt pages, lowest text kept first (ties by path)
    std::vector<PageReport> notRebuilt;  ///< pages without a rebuilt version, in capture order
    /// Addresses in the site's other files ("site.css") that do not answer, by file.
    std::map<std::string, std::vector<SiteLinkCheck::Broken>> brokenInOtherFiles;
    Summary summary;

    /// The report for every captured page (the first capture of a path counts). A page counts
    /// as rebuilt when the project has a built page for it and `assembledFiles` (the output of
    /// `SiteAssembler::files` for the project) has its file. `otherFileSizes` gives the
    /// bytes of site files the assembler does not make (the downloaded assets), by
    /// site-relative path, for the weight and the link check (`SiteLinkCheck`).
    static MigrationReport make(const Project& project, const std::map<std::string, std::string>& assembledFiles,
                                const std::map<std::string, std::int64_t>& otherFileSizes = {});
    /// The pages put in order, with their summary.
    static MigrationReport of(std::vector<PageReport> pages);

    /// One line for the log: "Content check: 58 of 60 pages kept all their text; lowest:
    /// /menu 71%." Pages not rebuilt yet are counted at the end, then the links to pages that
    /// were not migrated ("59 pages that were not migrated are linked 327 times").
    std::string logLine() const;

    /// "59 pages that were not migrated are linked 327 times", or "" when there are none.
    std::string unmigratedSentence() const;

    /// A revision instruction that asks for everything the page lacks, in sentences ("Restore
    /// this text that the original had: “…”"); empty when it lacks nothing.
    static std::string restoreInstruction(const PageReport& page);

    /// A share as a whole percentage, rounded down so that only all of it reads "100%".
    static std::string percent(double share);
    /// Bytes in decimal units: "812 B", "4.2 KB", "37 KB", "1.2 MB".
    static std::string byteSize(std::int64_t bytes);

    bool operator==(const MigrationReport&) const = default;
};

}  // namespace mossferry
