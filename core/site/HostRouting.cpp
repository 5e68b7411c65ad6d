/*
 * Works out the full answer to one request without reading a file's bytes: status, file to send,
 * location and headers. `answer` asks the redirect rules first; a redirect is final, while a 200
 * rule only swaps the path that `files` then looks up through the `hasFile_` callback. `files`
 * ends in `serve`, `notFound` or a 308 built by `redirected`. The common headers and the site's
 * own rules are laid over the result last, except on a server error.
 */
#include "core/site/HostRouting.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/site/ContentType.h"
#include "core/site/HostPath.h"

namespace mossferry {

namespace {

constexpr std::array<std::string_view, 4> controlFiles = {"_headers", "_redirects", "_routes.json", "_worker.js"};
constexpr std::array<std::string_view, 3> neverDeployed = {".git", "node_modules", ".DS_Store"};

// `text` must end with `suffix`, which callers check first; on a shorter text the subtraction
// would wrap around.
std::string withoutSuffix(const std::string& text, std::string_view suffix) {
    return text.substr(0, text.size() - suffix.size());
}

/// A preview deployment's own address ("abc123.project.pages.dev"), which the host keeps out
/// of search engines.
bool isPreviewHost(std::string_view host) {
    if (!host.ends_with(".pages.dev")) return false;
    // "project.pages.dev" has two dots and is the main address; "abc123.project.pages.dev" has
    // three.
    return std::count(host.begin(), host.end(), '.') > 2;
}

}  // namespace

HostRouting::HostRouting(HasFile hasFile, std::string_view redirects, std::string_view headers)
    : hasFile_(std::move(hasFile)), redirects_(redirects), headers_(headers) {}

bool HostRouting::isControlFile(std::string_view relativePath) {
    // The whole relative path is compared, so "_headers" matches and "blog/_headers" does not.
    return std::find(controlFiles.begin(), controlFiles.end(), relativePath) != controlFiles.end();
}

bool HostRouting::isDeployed(std::string_view relativePath) {
    if (relativePath.empty() || isControlFile(relativePath)) return false;
    // Whole segments are compared: "a/.git/config" is refused at its second segment, while
    // ".gitignore" passes. Stepping to `end + 1` takes `start` beyond the size after the last
    // segment, which ends the loop.
    for (std::size_t start = 0; start <= relativePath.size();) {
        const auto end = std::min(relativePath.find('/', start), relativePath.size());
        const auto segment = relativePath.substr(start, end - start);
        if (std::find(neverDeployed.begin(), neverDeployed.end(), segment) != neverDeployed.end()) return false;
        start = end + 1;
    }
    return true;
}

/// Whether the host can send `path` as a Location as it is: it writes its own redirects with
/// the decoded path, and a header field cannot carry other than Latin-1 bytes.
bool isSendable(std::string_view path) {
    return std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

HostRouting::Answer HostRouting::answer(const Request& request) const {
    const std::string encoded = HostPath::normalised(request.target);
    const std::string query = HostPath::query(request.target);
    std::string path = encoded;
    Answer result;
    const auto rule = redirects_.match(encoded, request.host);
    if (rule && rule->status != 200) {
        result = redirected(rule->status, rule->to, query);
    } else {
        // A 200 rule serves another address's file under the one asked for.
        if (rule) path = HostPath::normalised(rule->to);
        // A path that cannot be decoded is looked up as it stands.
        result = files(HostPath::decoded(path).value_or(path), query);
        if (result.status >= 500) return result;  // sent as it is, without the site's headers
        if (result.status == 200 && isPreviewHost(request.host)) result.headers.set("x-robots-tag", "noindex");
    }
    result.headers.set("access-control-allow-origin", "*");
    result.headers.set("referrer-policy", "strict-origin-when-cross-origin");
    // Of the answers built here, only those from `serve` have a content type, so redirects go
    // without this header.
    if (result.headers.has("content-type")) result.headers.set("x-content-type-options", "nosniff");
    headers_.apply(encoded, request.host, result.headers);
    // A miss is never cached, whatever the rules say.
    if (result.status == 404) result.headers.set("cache-control", "no-store");
    return result;
}

HostRouting::Answer HostRouting::files(const std::string& path, const std::string& query) const {
    const auto has = [this](const std::string& file) { return hasFile_(file); };
    // Redirects that come from the file layout go through here, so the check on the decoded path
    // applies to each of them, whereas targets from the rules skip it.
    const auto moved = [&](const std::string& to) {
        if (!isSendable(to)) return Answer{.status = 500, .file = {}, .location = {}, .headers = {}};
        return redirected(308, to, query);
    };
    if (path.ends_with('/')) {
        if (has(path + "index.html")) return serve(path + "index.html", 200);
        // Only "index/" is cut, which leaves the slash: "/x/index/" becomes "/x/".
        if (path.ends_with("/index/")) return moved(withoutSuffix(path, "index/"));
        const std::string bare = withoutSuffix(path, "/");
        if (has(bare + ".html")) return moved(bare);
        return notFound(path);
    }
    if (has(path)) {
        if (!path.ends_with(".html")) return serve(path, 200);
        const std::string bare = withoutSuffix(path, ".html");
        // Tested before the plain ".html" case, so "/index.html" leads straight to "/" rather than
        // to "/index" and from there to "/".
        if (bare.ends_with("/index")) return moved(withoutSuffix(bare, "index"));
        // With both "about" and "about.html" deployed, a redirect to "/about" would serve the
        // other file, so the page stays at its full name. A file named just ".html" would leave
        // "/", which is the home page's address.
        if (has(bare) || bare == "/") return serve(path, 200);
        return moved(bare);
    }
    // Must come before the ".html" lookup, or "/x/index" would serve "x/index.html" under a second
    // address.
    if (path.ends_with("/index")) return moved(withoutSuffix(path, "index"));
    // "about.html" wins over "about/index.html" when both exist, because it is looked up first.
    if (has(path + ".html")) return serve(path + ".html", 200);
    if (has(path + "/index.html")) return moved(path + "/");
    return notFound(path);
}

// The content type follows the file found, not the address asked, so "/about" gets the type of
// "about.html".
HostRouting::Answer HostRouting::serve(const std::string& file, int status) const {
    Answer answer{.status = status, .file = file, .location = {}, .headers = {}};
    answer.headers.set("content-type", ContentType::forPath(file));
    if (status == 200) answer.headers.set("cache-control", defaultCacheControl);
    return answer;
}

HostRouting::Answer HostRouting::notFound(const std::string& path) const {
    // The nearest 404 page up the folders, then the home page for a site without one.
    for (std::string folder = path; !folder.empty();) {
        // `path` needs a leading "/", since without any slash `rfind` gives npos and `resize`
        // throws. For "/a/b" the folders tried are "/a" and then "", which looks for "/404.html"
        // and ends the loop.
        folder.resize(folder.rfind('/'));
        if (hasFile_(folder + "/404.html")) return serve(folder + "/404.html", 404);
    }
    if (hasFile_("/index.html")) return serve("/index.html", 200);
    return Answer{};
}

HostRouting::Answer HostRouting::redirected(int status, std::string_view to, const std::string& query) const {
    Answer answer{.status = status, .file = {}, .location = {}, .headers = {}};
    const auto cut = to.find_first_of("?#");
    const std::string_view base = to.substr(0, cut);
    std::string ownQuery, fragment;
    if (cut != std::string_view::npos) {
        const auto rest = to.substr(cut);
        const auto hash = rest.find('#');
        ownQuery = std::string(rest.substr(0, hash));
        // A bare "?" counts as no query, so the request's own is kept.
        if (ownQuery == "?") ownQuery.clear();
        if (hash != std::string_view::npos) fragment = std::string(rest.substr(hash));
    }
    // The target's query replaces the request's, and the fragment goes last. With the request
    // query "?y=2", "/b?x=1#top" stays as it is and "/b#top" becomes "/b?y=2#top". `query` is
    // appended untouched, so it must bring its own "?".
    answer.location = (base.starts_with('/') ? HostPath::normalised(base) : std::string(base)) +
                      (ownQuery.empty() ? query : ownQuery) + fragment;
    answer.headers.set("location", answer.location);
    return answer;
}

}  // namespace mossferry
