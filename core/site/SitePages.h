#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/Project.h"

namespace mossferry {

/// Where the pages of the new site live: each page's file in the site folder and its public
/// address, the one the static host serves it at on the first request, without a redirect
/// (see `HostRouting`). A page keeps the form of its original address: "/about" is written
/// as "about.html" and served at "/about"; a page whose original address ended in "/" is
/// written as "about/index.html" and served at "/about/". The home page is "index.html" at
/// "/". A page whose last segment is "404" always takes the folder form, so that its file
/// never stands in for the host's 404 page.
///
/// `publicAddress` is the one answer to "which address does this page have": the link
/// rewriter, the sitemap, the redirect targets and each page's canonical link all use it.
class SitePages {
public:
    struct Placement {
        std::string file;     ///< relative to the site folder ("about.html", "about/index.html")
        std::string address;  ///< site-root address, percent-encoded ("/about", "/about/")
        bool operator==(const Placement&) const = default;
    };

    /// No pages: every path is placed as a page without a trailing "/".
    SitePages() = default;
    /// The pages at `pagePaths`, placed by the original addresses of `captures` (the first
    /// capture of a path counts; a path without capture keeps the plain form).
    SitePages(const std::vector<std::string>& pagePaths, const std::vector<PageCapture>& captures);

    /// The placement of the page at `pagePath` (a clean page path, "/" or "/about"), in the
    /// folder form when `folder` is set (or its last segment is "404").
    static Placement placement(std::string_view pagePath, bool folder);

    /// The public address of the page at `pagePath`: its own placement's when it is one of
    /// the pages, else the plain form's (the address it would have once migrated).
    std::string publicAddress(std::string_view pagePath) const;
    /// The file of the page at `pagePath`, by the same rule.
    std::string file(std::string_view pagePath) const;

    /// Whether `pagePath` is one of the pages.
    bool contains(std::string_view pagePath) const { return placements_.contains(std::string(pagePath)); }
    /// Every page, by path.
    const std::map<std::string, Placement, std::less<>>& all() const { return placements_; }

    /// Both files a page at `pagePath` may have been written as, this layout's and the other;
    /// a site folder written before holds the other.
    static std::vector<std::string> possibleFiles(std::string_view pagePath);

    bool operator==(const SitePages&) const = default;

private:
    std::map<std::string, Placement, std::less<>> placements_;
};

}  // namespace mossferry
