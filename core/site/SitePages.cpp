/*
 * Works out every page's file and address together at construction and answers later lookups from
 * that map. A path outside the map goes through the same static rule in its plain form, so a
 * lookup always yields a placement.
 */
#include "core/site/SitePages.h"

#include "core/net/URLNormalizer.h"

namespace mossferry {

namespace {

// The slash belongs to the suffix, so "/error404" does not match.
bool lastSegmentIs404(std::string_view path) { return path == "/404" || path.ends_with("/404"); }

/// Whether the page's original address ended in "/" (the home page's always does).
bool endsInFolder(const PageCapture& capture) {
    return capture.originalPath.size() > 1 && capture.originalPath.ends_with('/');
}

}  // namespace

SitePages::SitePages(const std::vector<std::string>& pagePaths, const std::vector<PageCapture>& captures) {
    std::map<std::string, bool, std::less<>> folders;
    // `emplace` leaves an existing entry alone, so a later capture of the same path cannot change
    // its form.
    for (const auto& capture : captures) folders.emplace(capture.path, endsInFolder(capture));
    for (const auto& path : pagePaths) {
        if (path.empty()) continue;
        const auto found = folders.find(path);
        placements_.emplace(path, placement(path, found != folders.end() && found->second));
    }
}

SitePages::Placement SitePages::placement(std::string_view pagePath, bool folder) {
    if (pagePath.empty() || pagePath == "/") return {"index.html", "/"};
    // Only the address is encoded; the file name keeps the path's characters as given.
    const std::string address = URLNormalizer::encodedPath(pagePath);
    const std::string relative(pagePath.substr(pagePath.starts_with('/') ? 1 : 0));
    // With `folder` false, "/blog/404" still becomes "blog/404/index.html", while "/blog/menu"
    // becomes "blog/menu.html".
    if (folder || lastSegmentIs404(pagePath)) return {relative + "/index.html", address + "/"};
    return {relative + ".html", address};
}

std::string SitePages::publicAddress(std::string_view pagePath) const {
    if (const auto found = placements_.find(pagePath); found != placements_.end()) return found->second.address;
    return placement(pagePath, false).address;
}

std::string SitePages::file(std::string_view pagePath) const {
    if (const auto found = placements_.find(pagePath); found != placements_.end()) return found->second.file;
    return placement(pagePath, false).file;
}

std::vector<std::string> SitePages::possibleFiles(std::string_view pagePath) {
    if (pagePath.empty() || pagePath == "/") return {"index.html"};
    // Both entries are the same file when the last segment is "404".
    return {placement(pagePath, false).file, placement(pagePath, true).file};
}

}  // namespace mossferry
