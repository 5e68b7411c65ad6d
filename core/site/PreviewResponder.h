#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/site/HeaderFields.h"

namespace mossferry {

/// How to answer one request for the generated site.
struct PreviewResponse {
    int status = 200;         ///< 200, a redirect's status, or 404
    std::string contentType;  ///< of the file chosen, even when `file` is absent; "" for a redirect
    /// The file whose bytes are the body; absent for a redirect, when there is nothing to
    /// serve (no 404 page), or for a folder where a file was asked for; the body is then `body`.
    std::optional<std::filesystem::path> file;
    std::string body;      ///< the body when `file` is absent; empty otherwise
    std::string location;  ///< a redirect's target ("/about?x=1"); empty otherwise
    /// Every header field the host sends (the content type and location among them).
    HeaderFields headers;

    bool operator==(const PreviewResponse&) const = default;
};

/// Answers preview requests from a site folder exactly as the static host answers them once
/// deployed (`HostRouting`): its `_redirects` and `_headers`, read at request time, its pages
/// at their public addresses with the host's redirects for other forms, the nearest 404.html
/// with status 404, and its control files never served. Nothing outside the folder is ever
/// served, whatever the request (escapes, "..", symbolic links).
namespace PreviewResponder {

/// The body sent when there is no file to send, also when the caller fails to read `file`
/// (the status then stays as it is).
inline constexpr std::string_view notFoundText = "Not found";

/// The body of a server error, which is all the host sends then.
inline constexpr std::string_view serverErrorText = "Server error";

/// The origin of the in-app preview scheme.
inline constexpr std::string_view schemeOrigin = "sitepreview://site";

/// The answer for a raw HTTP request target ("/about%20us/?x=1#top") on `host`.
PreviewResponse forTarget(std::string_view target, const std::filesystem::path& root,
                          std::string_view host = "localhost");

/// `html` with the answer's Content-Security-Policy written into its head as a meta element,
/// for a web view that takes no response headers; the directives a meta element cannot carry
/// (frame-ancestors) are left out. Other bodies, and pages without a policy, come back as they were.
std::string withPolicyElement(std::string html, const PreviewResponse& response);

/// The address of a page in the preview: `origin` followed by the page's public address
/// (`SitePages::placement` of its path in the plain form), so that it loads without a
/// redirect.
std::string previewAddress(std::string_view pagePath, std::string_view origin = schemeOrigin);

}  // namespace PreviewResponder
}  // namespace mossferry
