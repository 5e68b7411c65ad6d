#include "core/capture/SiteFileLinks.h"

#include <set>
#include <string>
#include <unordered_set>

#include "core/common/Settings.h"
#include "core/common/Text.h"
#include "core/net/URLNormalizer.h"

namespace mossferry::SiteFileLinks {

namespace {

const std::unordered_set<std::string_view>& fileExtensions() {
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
    const auto slash = path.rfind('/');
    const auto component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = component.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return Text::lowercased(component.substr(dot + 1));
}

bool endsWithDomain(std::string_view host, std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
}

/// A document on one of the builders' own file hosts.
bool isBuilderFile(const std::string& host, const std::string& path, const std::string& extension) {
    if (host == Settings::squarespaceStaticHost) return isFileExtension(extension);
    if (host == Settings::wixMediaHost) return path.starts_with("/ugd/");
    if (endsWithDomain(host, Settings::wixFilesDomain) || endsWithDomain(host, Settings::wixOldFilesDomain))
        return path.find("/ugd/") != std::string::npos;
    return false;
}

}  // namespace

bool isFileExtension(std::string_view extension) { return fileExtensions().contains(extension); }

bool isFilePath(std::string_view decodedPath) {
    const std::string path = Text::lowercased(decodedPath);
    // Squarespace keeps a site's uploaded files under /s/, Wix under /_files/ugd/.
    return isFileExtension(extensionOf(path)) || path.starts_with("/s/") || path.find("/_files/ugd/") != std::string::npos;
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
            const auto file = URL::fromComponents(parts).value_or(link);
            if (seen.insert(file.absoluteString()).second) links.push_back(file);
        }
    return links;
}

}  // namespace mossferry::SiteFileLinks
