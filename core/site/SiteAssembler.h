#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/URL.h"
#include "core/project/Project.h"
#include "core/project/SitePlatform.h"
#include "core/site/LinkRewriter.h"
#include "core/site/SitePages.h"
#include "core/site/ResponsiveImage.h"

namespace mossferry {

/// Turns a rebuild's results (the shared design and the rebuilt pages) into the complete
/// static site: `files` builds it in memory, `write` puts it into the site folder.
namespace SiteAssembler {

/// Everything the site is built from.
struct Input {
    std::string siteName;  ///< the project's display name; the title of untitled pages and of the 404 page
    URL sourceURL;         ///< the source site's address; the link rewriter's site root
    DesignSystem design;
    std::vector<BuiltPage> pages;        ///< in any order; a later page replaces an earlier one with the same file
    std::vector<PageCapture> captures;   ///< give pages their language and the redirects their input
    std::map<std::string, std::string> assetMap;  ///< asset address -> local site path
    SitePlatform platform = SitePlatform::unknown;
    std::optional<URL> publicBaseURL;    ///< absent: no "sitemap.xml" and no "robots.txt"
    bool includeContactWorker = false;   ///< true: "_worker.js" and "_routes.json" too
    /// The project's own host on the Pages domain ("project.pages.dev"), when known; while
    /// `publicBaseURL` is on another host, the copy there is kept out of search engines.
    std::optional<std::string> pagesHost = std::nullopt;
    /// The prepared sizes of the downloaded images, by site path (`ResponsiveImages::prepare`);
    /// images not in it are written as they are.
    std::map<std::string, ResponsiveImage> images = {};
    bool operator==(const Input&) const = default;
};

/// The whole site: relative path ("index.html", "about.html", "site.css", "_headers"...) to
/// the file's bytes, each page at its place in `pages(input)`. Pure; never fails.
std::map<std::string, std::string> files(const Input& input);

/// Where the input's pages live on the new site, and the addresses they answer at.
SitePages pages(const Input& input);

/// Puts `files` into the site folder `to` (created with its parents when missing): first
/// deletes the file of every page path in `removedPaths` (in either page layout, never the
/// home page's), each page file of the other layout that a file of `files` replaces
/// ("about/index.html" beside a new "about.html", and the other way round), and "_worker.js"
/// and "_routes.json" when `files` has no worker; then checks every path and makes
/// its folders, and only then writes every file that does not already hold its bytes,
/// atomically, several at a time. After a failed write no further file is started; files
/// written before it stay. Other files of the folder (assets, say) are left alone; failed
/// deletions are ignored.
///
/// Nothing is ever written or deleted outside `to`. A files key must be a relative path of
/// plain names joined by single "/": one that is empty, absolute, has an empty, "." or ".."
/// segment, a backslash or a NUL throws `FileError` before anything is touched, as does a key
/// whose folders inside `to` pass through a symbolic link (before any file is written). A
/// symbolic link in the file's own place is replaced by the file, never followed. A removed
/// path that would lead outside `to` in the same ways is skipped. Other failures throw the
/// `FileError` of the file system.
void write(const std::map<std::string, std::string>& files, const std::filesystem::path& to,
           const std::vector<std::string>& removedPaths);

/// One complete HTML document of the site: the escaped title, description and language, the
/// design's head, header and footer around `body`, and `pageCSS` in a style element when it
/// is not blank. The header, body, footer and page CSS go through `rewriter`.
std::string document(std::string_view title, std::string_view description, std::string_view lang,
                     const DesignSystem& design, std::string_view body, std::string_view pageCSS,
                     const LinkRewriter& rewriter);

}  // namespace SiteAssembler

}  // namespace mossferry
