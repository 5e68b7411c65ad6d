#include "core/site/PreviewResponder.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/common/FileSystem.h"
#include "core/common/Text.h"
#include "core/site/ContentType.h"
#include "core/site/HostRouting.h"
#include "core/site/SitePages.h"

namespace mossferry::PreviewResponder {
namespace {

namespace fs = std::filesystem;

// The decoded site path's segments below the site folder, or nothing when the path could
// climb out of it or carries characters that no file name of the site holds.
std::optional<std::vector<std::string>> segmentsBelowRoot(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == ".." || segment == ".") return std::nullopt;
        if (!segment.empty()) segments.emplace_back(segment);
        start = end + 1;
    }
    return segments;
}

// Whether `file`, with every symbolic link on its way resolved, still lies inside `root`.
bool staysInside(const fs::path& file, const fs::path& root) {
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist. The root is resolved too, or a
    // root reached through a link would never match its own files.
    const fs::path realRoot = fs::weakly_canonical(root, error);
    if (error) return false;
    const fs::path realFile = fs::weakly_canonical(file, error);
    if (error) return false;
    auto fileIt = realFile.begin();
    // Comparing whole components keeps "/site-old/x" out of "/site", which a plain text prefix
    // would let in.
    for (auto rootIt = realRoot.begin(); rootIt != realRoot.end(); ++rootIt, ++fileIt) {
        if (rootIt->empty() && std::next(rootIt) == realRoot.end()) break;  // trailing "/"
        if (fileIt == realFile.end() || *fileIt != *rootIt) return false;
    }
    return true;
}

/// The file of the folder at a decoded site path ("/about.html"), when it is one the host
/// would serve: a regular file inside the folder that a deploy ships.
std::optional<fs::path> servable(std::string_view sitePath, const fs::path& root) {
    const auto segments = segmentsBelowRoot(sitePath);
    if (!segments || segments->empty()) return std::nullopt;
    fs::path file = root;
    std::string relative;
    for (const auto& segment : *segments) {
        file /= segment;
        relative += (relative.empty() ? "" : "/") + segment;
    }
    if (!HostRouting::isDeployed(relative)) return std::nullopt;
    // The host knows only files: a folder is no answer of its own.
    std::error_code error;
    if (!fs::is_regular_file(file, error) || !staysInside(file, root)) return std::nullopt;
    return file;
}

std::string control(const fs::path& root, const char* name) {
    return FileSystem::readFile(root / name).value_or("");
}

}  // namespace

PreviewResponse forTarget(std::string_view target, const fs::path& root, std::string_view host) {
    const HostRouting routing([&root](std::string_view path) { return servable(path, root).has_value(); },
                              control(root, "_redirects"), control(root, "_headers"));
    const auto answer = routing.answer({std::string(target), std::string(host)});
    PreviewResponse response{.status = answer.status,
                             .contentType = answer.headers.get("content-type").value_or(""),
                             .file = std::nullopt,
                             .body = {},
                             .location = answer.location,
                             .headers = answer.headers};
    if (!answer.location.empty()) return response;
    if (answer.status >= 500) {
        response.body = serverErrorText;
        response.contentType = "text/plain";
        return response;
    }
    const auto file = answer.file.empty() ? std::nullopt : servable(answer.file, root);
    if (file) response.file = file;
    else response.body = notFoundText;
    if (response.contentType.empty()) {
        response.contentType = ContentType::forPath("404.html");
        response.headers.set("content-type", response.contentType);
    }
    return response;
}

std::string withPolicyElement(std::string html, const PreviewResponse& response) {
    const auto policy = response.headers.get("content-security-policy");
    if (!policy || !response.contentType.starts_with("text/html")) return html;
    std::string kept;
    for (std::size_t start = 0; start <= policy->size();) {
        const auto end = std::min(policy->find(';', start), policy->size());
        const auto directive = Text::trimmed(std::string_view(*policy).substr(start, end - start));
        start = end + 1;
        if (directive.empty() || Text::lowercased(directive).starts_with("frame-ancestors")) continue;
        kept += (kept.empty() ? "" : "; ") + std::string(directive);
    }
    std::string escaped;
    for (const char c : kept) escaped += c == '"' ? std::string("&quot;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    const std::string element = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
    // Before anything the policy governs: right after the head's opening tag, else first.
    const auto lower = Text::lowercased(html);
    const auto head = lower.find("<head");
    const auto close = head == std::string::npos ? std::string::npos : html.find('>', head);
    html.insert(close == std::string::npos ? 0 : close + 1, element);
    return html;
}

std::string previewAddress(std::string_view pagePath, std::string_view origin) {
    return std::string(origin) + SitePages::placement(pagePath, false).address;
}

}  // namespace mossferry::PreviewResponder
