#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

/// The new site's `_headers` file: what the static host sends with its files beside its own
/// defaults (see `HostRouting`).
namespace mossferry::SiteHeaders {

/// The files whose names change whenever their bytes do (the downloaded assets named after a
/// digest of their content, and their image variants): "/assets/<digest>/<name>". One
/// placeholder matches one path segment, so the older one-segment asset names
/// ("/assets/0a1b2c3d4e-photo.jpg") keep the host's own revalidating default, as do pages.
inline constexpr std::string_view contentNamedAssets = "/assets/:hash/:file";
inline constexpr std::string_view immutableCache = "public, max-age=31536000, immutable";
inline constexpr std::string_view permissionsPolicy =
    "camera=(), microphone=(), geolocation=(), payment=(), usb=()";

/// What pages load from elsewhere than the site itself, or run inline, by what the policy
/// must allow it as.
struct Sources {
    std::set<std::string> scripts;  ///< host sources and digests
    std::set<std::string> styles;
    std::set<std::string> frames;
    std::set<std::string> objects;
    std::set<std::string> forms;
    bool handlers = false;  ///< an inline event handler among the digests

    /// Read from an HTML document or a stylesheet.
    static Sources ofHTML(std::string_view html);
    static Sources ofCSS(std::string_view css);
    /// Those of every HTML and CSS file of `files` (relative path to bytes).
    static Sources ofFiles(const std::map<std::string, std::string>& files);
    void merge(const Sources& other);
    bool operator==(const Sources&) const = default;
};

/// The Content-Security-Policy the site's own pages need: its own scripts, styles, fonts,
/// images and media; the exact hosts of the scripts, stylesheets, embedded frames and
/// objects, and form endpoints the pages name; the digests of any inline script or event
/// handler; framing by itself only. Within the host's line length.
std::string contentSecurityPolicy(const Sources& sources);
/// The policy for `files` (the assembled site, by relative path).
std::string contentSecurityPolicy(const std::map<std::string, std::string>& files);

/// The whole file: security headers for every address, a long immutable cache for
/// `contentNamedAssets`, and, when `hiddenHost` is given (the project's own address on the
/// Pages domain while the site is public at a domain of its own), "X-Robots-Tag: noindex" for
/// every address on that host.
std::string render(const Sources& sources, const std::optional<std::string>& hiddenHost);
std::string render(const std::map<std::string, std::string>& files, const std::optional<std::string>& hiddenHost);

}  // namespace mossferry::SiteHeaders
