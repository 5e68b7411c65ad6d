/*
 * Turns a request path into a status, a content type and either a file of the site folder or a
 * fixed text. A raw target or a URL is first reduced to a decoded path, which then gets its index
 * page, is split into segments and joined to the root. The joined path must lie inside the root
 * and exist; otherwise the answer is built from 404.html, under the same check.
 */
#include "core/site/PreviewResponder.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/net/URLNormalizer.h"
#include "core/site/ContentType.h"

namespace mossferry::PreviewResponder {
namespace {

namespace fs = std::filesystem;

// A folder address, or a last component without an extension, names that folder's index page.
std::string withDirectoryIndex(std::string_view path) {
    std::string result(path);
    if (result.empty() || result.back() == '/') return result + "index.html";
    // "/about" becomes "/about/index.html", while "/site.css" stays as it is.
    if (ContentType::extensionOf(result).empty()) return result + "/index.html";
    return result;
}

// The path's segments below the site folder, or nothing when the path could climb out of it
// or carries characters that no file name of the site holds.
std::optional<std::vector<std::string>> segmentsBelowRoot(std::string_view path) {
    if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    // An end of `path.size()` puts `start` one past it, which ends the loop. "/a//b" gives "a" and
    // "b", as the empty pieces are dropped.
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        // Refused wherever it stands, so "/a/../b" is rejected although it would end below the
        // root.
        if (segment == "..") return std::nullopt;
        if (!segment.empty() && segment != ".") segments.emplace_back(segment);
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

bool somethingAt(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error);
}

bool isRegularFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
}

// The status is kept even when no file can be sent: an existing folder named "a.html" gives 200
// with the fixed text as body.
PreviewResponse answer(int status, const fs::path& file, const fs::path& root) {
    PreviewResponse response{.status = status, .contentType = ContentType::forPath(file.string()),
                             .file = std::nullopt, .body = {}};
    if (staysInside(file, root) && isRegularFile(file)) {
        response.file = file;
    } else {
        response.body = notFoundText;
    }
    return response;
}

PreviewResponse missing(const fs::path& root) { return answer(404, root / "404.html", root); }

}  // namespace

PreviewResponse forDecodedPath(std::string_view path, const fs::path& root) {
    const auto segments = segmentsBelowRoot(withDirectoryIndex(path));
    if (!segments) return missing(root);
    fs::path file = root;
    for (const auto& segment : *segments) file /= segment;
    if (!staysInside(file, root) || !somethingAt(file)) return missing(root);
    return answer(200, file, root);
}

// The cut comes before decoding, so an encoded "%3F" stays part of the name: "/a%3Fb.html?x=1"
// asks for "/a?b.html".
PreviewResponse forTarget(std::string_view target, const fs::path& root) {
    const auto end = target.find_first_of("?#");
    return forDecodedPath(URL::percentDecoded(target.substr(0, end)), root);
}

PreviewResponse forURL(const URL& url, const fs::path& root) { return forDecodedPath(url.decodedPath(), root); }

std::string previewAddress(std::string_view pagePath, std::string_view origin) {
    std::string address(origin);
    // The general case would add a second slash here and give "//".
    if (pagePath == "/") return address + "/";
    return address.append(URLNormalizer::encodedPath(pagePath)).append("/");
}

}  // namespace mossferry::PreviewResponder
