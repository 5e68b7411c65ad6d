#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/URL.h"

namespace mossferry {

/// How to answer one request for a file of the generated site.
struct PreviewResponse {
    int status = 200;         ///< 200, or 404 when the request matched no file of the site
    std::string contentType;  ///< by the extension of the file chosen, even when `file` is absent
    /// The file whose bytes are the body; absent when there is nothing to serve (no 404 page,
    /// or a folder where a file was asked for), and then the body is `body`.
    std::optional<std::filesystem::path> file;
    std::string body;  ///< the body when `file` is absent; empty otherwise

    bool operator==(const PreviewResponse&) const = default;
};

/// Maps preview requests to files of a site folder, the way a static host answers them: a
/// folder address serves its index.html, anything that matches no file serves 404.html with
/// status 404. Requests that try to leave the folder are answered like missing files.
namespace PreviewResponder {

/// The body sent when there is no file to send, also when the caller fails to read `file`
/// (the status then stays as it is).
inline constexpr std::string_view notFoundText = "Not found";

/// The origin of the in-app preview scheme.
inline constexpr std::string_view schemeOrigin = "sitepreview://site";

/// The answer for an already percent-decoded request path (such as "/about us/"). Only looks
/// at which files exist; reads nothing.
PreviewResponse forDecodedPath(std::string_view path, const std::filesystem::path& root);

/// The answer for a raw HTTP request target ("/about%20us/?x=1#top"): the query and fragment
/// are ignored and the path is percent-decoded once.
PreviewResponse forTarget(std::string_view target, const std::filesystem::path& root);

/// The answer for a request URL, by its decoded path.
PreviewResponse forURL(const URL& url, const std::filesystem::path& root);

/// The address of a page in the preview: `origin` followed by "/" for the page "/", and by
/// the path (percent-encoded where it is not plain ASCII) and a final "/" otherwise, so that
/// "/about-us" is the folder "/about-us/".
std::string previewAddress(std::string_view pagePath, std::string_view origin = schemeOrigin);

}  // namespace PreviewResponder
}  // namespace mossferry
