#pragma once
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/site/SitePages.h"

namespace mossferry {

/// Every address on the site itself that an assembled page or stylesheet makes a browser
/// follow or fetch (href, src, srcset, poster, url(...), @import), requested as the static
/// host answers it (`HostRouting`): anything but a 200 on the first request is a finding.
/// A link to a page address that answers 404 is a page that was not migrated (beyond the page
/// limit, say); any other finding is a fault of the assembly.
struct SiteLinkCheck {
    /// One reference that does not answer at once.
    struct Broken {
        std::string address;  ///< as written
        int status = 0;       ///< what the host answers for it
        std::string location; ///< where a redirect leads
        bool operator==(const Broken&) const = default;
    };
    /// A page that was not migrated, and how often one page links to it.
    struct Unmigrated {
        std::string path;  ///< the clean path of the page linked to ("/menu")
        std::size_t links = 0;
        bool operator==(const Unmigrated&) const = default;
    };
    struct PageFindings {
        std::vector<Unmigrated> unmigrated;  ///< by path
        std::vector<Broken> broken;          ///< in page order, each address once
        bool operator==(const PageFindings&) const = default;
    };

    /// By page path; pages without findings are left out.
    std::map<std::string, PageFindings> pages;
    /// Findings of the site's other files ("site.css"), by file.
    std::map<std::string, std::vector<Broken>> files;

    /// Checks `assembled` (`SiteAssembler::files`) with the other files of the site folder
    /// (`otherFiles`, site-relative: the downloaded assets). `pages` places the pages;
    /// `capturedPaths` are the captured pages: a link to one that has no file is no finding
    /// (it is not rebuilt yet, which the report counts on its own).
    static SiteLinkCheck of(const std::map<std::string, std::string>& assembled, const std::set<std::string>& otherFiles,
                            const SitePages& pages, const std::set<std::string>& capturedPaths);

    /// Distinct pages not migrated, and the links to them, over all pages.
    std::size_t unmigratedPages() const;
    std::size_t unmigratedLinks() const;

    bool operator==(const SiteLinkCheck&) const = default;
};

}  // namespace mossferry
