/*
 * Decides which links found on captured pages lead to files the rebuilt site must carry along, and
 * gathers them. fileLinks runs each link through isFileLink, which judges the site's own links by
 * isFilePath and links elsewhere by the builders' file hosts. Both routes compare lower-cased text
 * against one extension table and the rules in SiteBuilders::all(). Nothing is fetched: a link is
 * judged by its address alone.
 */
#include "core/capture/SiteFileLinks.h"

#include <set>
#include <string>
#include <unordered_set>

#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"
#include "core/project/SiteBuilder.h"

namespace mossferry::SiteFileLinks {

namespace {

const std::unordered_set<std::string_view>& fileExtensions() {
    // Entries are lower case and without a dot, so callers must lower-case first: "PDF" is not
    // found.
    static const std::unordered_set<std::string_view> extensions = {
        // documents
        "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pps", "ppsx", "odt", "ods", "odp", "rtf", "txt",
        "csv", "epub",
        // archives
        "zip",
        // recordings
        "mp3", "m4a", "wav", "ogg", "mp4", "m4v", "mov", "webm",
        // pictures linked to at full size
        "jpg", "jpeg", "png", "gif", "webp", "avif", "svg"};
    return extensions;
}

/// The lower-case extension of a decoded path's last component; empty without one.
std::string extensionOf(std::string_view path) {
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/about"
    // has no extension, "/files/menu.pdf" gives "pdf". A name that only starts with a dot, such as
    // "/.txt", has none either.
    const auto slash = path.rfind('/');
    const auto component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return Text::lowercased(component.substr(dot + 1));
}

/// A document on one of the builders' own file hosts.
bool isBuilderFile(const std::string& host, const std::string& path, const std::string& extension) {
    // The first rule whose host matches decides alone: with a folder the extension is ignored,
    // without one it must be listed.
    for (const auto& builder : SiteBuilders::all())
        for (const auto& files : builder.fileHosts)
            if (files.host.matches(host)) return files.folder ? files.folder->matches(path) : isFileExtension(extension);
    return false;
}

}  // namespace

bool isFileExtension(std::string_view extension) { return fileExtensions().contains(extension); }

bool isFilePath(std::string_view decodedPath) {
    const std::string path = Text::lowercased(decodedPath);
    if (isFileExtension(extensionOf(path))) return true;
    for (const auto& builder : SiteBuilders::all())
        for (const auto& folder : builder.siteFileFolders)
            if (folder.matches(path)) return true;
    return false;
}

bool isFileLink(const URL& link, const URL& root) {
    const auto scheme = Text::lowercased(link.scheme());
    if ((scheme != "http" && scheme != "https") || !link.host() || link.host()->empty()) return false;
    const std::string host = Text::lowercased(*link.host());
    const std::string path = Text::lowercased(link.decodedPath());
    if (!URLNormalizer::isSameSite(link, root)) return isBuilderFile(host, path, extensionOf(path));
    return isFilePath(path);
}

std::vector<URL> fileLinks(const std::vector<PageCapture>& captures, const URL& root) {
    std::vector<URL> links;
    std::set<std::string> seen;
    for (const auto& capture : captures)
        for (const URL& link : capture.links) {
            if (!isFileLink(link, root)) continue;
            // A link to a place in a file ("#page=2") is a link to the file.
            auto parts = link.components();
            parts.fragment.reset();
            // Duplicates are found after the fragment is dropped, so "a.pdf#page=2" and "a.pdf"
            // give one entry.
            const auto file = URL::fromComponents(parts).value_or(link);
            if (seen.insert(file.absoluteString()).second) links.push_back(file);
        }
    return links;
}

}  // namespace mossferry::SiteFileLinks
