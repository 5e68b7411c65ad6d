#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/site/HeaderFields.h"
#include "core/site/HostHeaders.h"
#include "core/site/HostRedirects.h"

namespace mossferry {

/// The one statement of how the static host (Cloudflare Pages) answers a request for a
/// deployed site folder: its `_redirects` first, then its files by their decoded path, then
/// the nearest 404.html, and its `_headers` on top. Written from the host's documentation
/// and from what its own local server (`wrangler pages dev`) does; the tests run the same
/// table of cases against that server, the preview server and the desktop's preview scheme.
///
/// Files, after the redirects:
/// | request path             | files present          | answer                         |
/// |--------------------------|------------------------|--------------------------------|
/// | /about/                  | about/index.html       | 200 about/index.html           |
/// | /about/                  | about.html (only)      | 308 → /about                   |
/// | /x/index/                | (none of the above)    | 308 → /x/                      |
/// | /about.html              | about.html             | 308 → /about                   |
/// | /about.html              | about.html and about   | 200 about.html                 |
/// | /about/index.html        | about/index.html       | 308 → /about/                  |
/// | /site.css                | site.css               | 200 site.css                   |
/// | /x/index                 | (not a file)           | 308 → /x/                      |
/// | /about                   | about.html             | 200 about.html                 |
/// | /about                   | about/index.html       | 308 → /about/                  |
/// | anything else            | a/404.html, 404.html   | 404 with the nearest 404.html  |
/// | anything else            | no 404.html at all     | 200 index.html (or a bare 404) |
/// A redirect keeps the request's query. The host writes its own redirects (not those of
/// `_redirects`) with the decoded path, which a header cannot carry when the path is not
/// ASCII: such a request fails with a server error (500), sent without the site's headers. The control files `_headers`, `_redirects`,
/// `_routes.json` and `_worker.js` at the root, and anything inside `.git`, `node_modules`
/// or named `.DS_Store`, are never files of the deployment (see `isDeployed`).
class HostRouting {
public:
    /// Whether the site holds a deployed file at a decoded site path ("/about.html").
    using HasFile = std::function<bool(std::string_view decodedPath)>;

    /// One request: its target as sent ("/about%20us/?x=1") and its host name.
    struct Request {
        std::string target;
        std::string host = "localhost";
    };

    struct Answer {
        int status = 404;
        /// The decoded site path of the file whose bytes are the body ("/about.html");
        /// empty for a redirect, and for a 404 without any 404.html.
        std::string file;
        std::string location;  ///< where a redirect leads; empty otherwise
        HeaderFields headers;  ///< as the host sends them (no ETag or length)
        bool operator==(const Answer&) const = default;
    };

    /// The host's cache policy for a file that `_headers` says nothing about: kept, but
    /// checked with the host before every use.
    static constexpr std::string_view defaultCacheControl = "public, max-age=0, must-revalidate";

    /// `hasFile` tells which files are deployed; `redirects` and `headers` are the site's
    /// `_redirects` and `_headers` texts ("" when it has none).
    HostRouting(HasFile hasFile, std::string_view redirects, std::string_view headers);

    Answer answer(const Request& request) const;

    /// Whether a file at `relativePath` ("about.html", "blog/_headers") of a site folder is a
    /// file of the deployment, servable by its path: the root's control files are read by
    /// the host instead, and tool folders are never deployed.
    static bool isDeployed(std::string_view relativePath);
    /// Whether `relativePath` is one of the root's control files.
    static bool isControlFile(std::string_view relativePath);

    const HostRedirects& redirects() const { return redirects_; }
    const HostHeaders& headers() const { return headers_; }

private:
    Answer files(const std::string& path, const std::string& query) const;
    Answer serve(const std::string& file, int status) const;
    Answer notFound(const std::string& path) const;
    Answer redirected(int status, std::string_view to, const std::string& query) const;

    HasFile hasFile_;
    HostRedirects redirects_;
    HostHeaders headers_;
};

}  // namespace mossferry
