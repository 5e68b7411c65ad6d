#include "support/HostRoutingCases.h"

#include "core/site/SiteHeaders.h"
#include "support/TestSupport.h"

namespace mossferry::test::HostRoutingCases {

namespace {

const std::vector<std::string> pages = {
    "index.html",     "404.html",        "about.html",           "blog.html",        "blog/post.html",
    "team/index.html", "404/index.html", "о-нас.html",           "docs/404.html",    "docs/guide.html",
    "functions/index.html", "events/functions/index.html", "会社概要.html",
};

std::string page(const std::string& relative) {
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + relative +
           "</title><link rel=\"stylesheet\" href=\"/site.css\"></head><body>" + relative + "</body></html>\n";
}

std::map<std::string, std::string> makeFiles() {
    std::map<std::string, std::string> files;
    for (const auto& relative : pages) files[relative] = page(relative);
    files["site.css"] = "body { color: rgb(0, 0, 0) }\n";
    files["assets/0123456789abcdef/photo.png"] = onePixelPNG();
    files["assets/0a1b2c3d4e-old.png"] = onePixelPNG();
    files["_redirects"] =
        "/Old-About /about 301\n"
        "/Old-About/ /about 301\n"
        "/Old-About.html /about 301\n"
        "/%D0%9E-%D0%BD%D0%B0%D1%81 /%D0%BE-%D0%BD%D0%B0%D1%81 301\n"
        "/%D0%BE-%D0%BD%D0%B0%D1%81/ /%D0%BE-%D0%BD%D0%B0%D1%81 301\n"
        "/rewritten /about 200\n"
        "/shop/* / 302\n"
        "/news/:year/:slug /blog/:slug 301\n";
    files["_routes.json"] = "{\"version\":1,\"include\":[\"/api/*\"],\"exclude\":[]}";
    files["_worker.js"] = "export default { fetch(request, env) { return env.ASSETS.fetch(request); } };\n";
    // Never deployed, though they are files of the folder.
    files[".git/config"] = "[core]\n";
    files["node_modules/tool/index.js"] = "module.exports = {};\n";
    files["blog/.DS_Store"] = "finder";
    files["_headers"] = SiteHeaders::render(files, "routing-site.pages.dev");
    return files;
}

}  // namespace

const std::map<std::string, std::string>& files() {
    static const auto all = makeFiles();
    return all;
}

void write(const std::filesystem::path& folder) {
    for (const auto& [relative, bytes] : files()) writeFile(folder / relative, bytes);
}

std::string shownText(const std::string& relative) { return relative; }

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Pages at their public addresses, and every other way of writing them.
        {"/", 200, "index.html", ""},
        {"/index.html", 308, "", "/"},
        {"/about", 200, "about.html", ""},
        {"/about?x=1", 200, "about.html", ""},
        {"/about/", 308, "", "/about"},
        {"/about/?x=1", 308, "", "/about?x=1"},
        {"/about.html", 308, "", "/about"},
        {"/blog", 200, "blog.html", ""},
        {"/blog/post", 200, "blog/post.html", ""},
        {"/blog/post/", 308, "", "/blog/post"},
        {"/blog/post.html", 308, "", "/blog/post"},
        {"/team/", 200, "team/index.html", ""},
        {"/team", 308, "", "/team/"},
        {"/team/index.html", 308, "", "/team/"},
        {"/team/index", 308, "", "/team/"},
        {"/functions/", 200, "functions/index.html", ""},
        {"/functions", 308, "", "/functions/"},
        {"/events/functions/", 200, "events/functions/index.html", ""},
        // A page named 404 lives in its folder; the site's own 404 page answers at /404.
        {"/404/", 200, "404/index.html", ""},
        {"/404", 200, "404.html", ""},
        // The host's own redirect of a path that is not ASCII cannot be sent: it fails, unless
        // a rule of the site's sends the request on first.
        {"/%D0%BE-%D0%BD%D0%B0%D1%81", 200, "о-нас.html", ""},
        {"/%D0%BE-%D0%BD%D0%B0%D1%81/", 301, "", "/%D0%BE-%D0%BD%D0%B0%D1%81"},
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81", 200, "会社概要.html", ""},
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81/", 500, "", ""},
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81.html", 500, "", ""},
        // Other files.
        {"/site.css", 200, "site.css", ""},
        {"/assets/0123456789abcdef/photo.png", 200, "assets/0123456789abcdef/photo.png", ""},
        {"/assets/0a1b2c3d4e-old.png", 200, "assets/0a1b2c3d4e-old.png", ""},
        // The site's redirects: exact and case-sensitive, then patterns; 200 serves in place.
        {"/Old-About", 301, "", "/about"},
        {"/Old-About/", 301, "", "/about"},
        {"/Old-About.html", 301, "", "/about"},
        {"/old-about", 404, "404.html", ""},
        {"/%D0%9E-%D0%BD%D0%B0%D1%81", 301, "", "/%D0%BE-%D0%BD%D0%B0%D1%81"},
        {"/rewritten", 200, "about.html", ""},
        {"/shop/mugs/blue", 302, "", "/"},
        {"/shop", 404, "404.html", ""},
        {"/news/2024/post", 301, "", "/blog/post"},
        {"/news/2024/post/extra", 404, "404.html", ""},
        // Misses: the nearest 404 page up the folders.
        {"/missing", 404, "404.html", ""},
        {"/missing/", 404, "404.html", ""},
        {"/missing.png", 404, "404.html", ""},
        {"/docs/missing", 404, "docs/404.html", ""},
        {"/docs/guide", 200, "docs/guide.html", ""},
        // Control files and what a deploy never sends are no files of the site.
        {"/_worker.js", 404, "404.html", "", false},
        {"/_redirects", 404, "404.html", "", false},
        {"/_headers", 404, "404.html", "", false},
        {"/_routes.json", 404, "404.html", "", false},
        {"/.git/config", 404, "404.html", "", false},
        {"/node_modules/tool/index.js", 404, "404.html", "", false},
        {"/blog/.DS_Store", 404, "404.html", "", false},
    };
    return all;
}

const std::vector<HeaderCase>& headerCases() {
    const std::string immutable(SiteHeaders::immutableCache);
    static const std::vector<HeaderCase> all = {
        // Named after their bytes: kept for a year; anything else is checked before each use.
        {"/assets/0123456789abcdef/photo.png", "localhost", "cache-control", immutable},
        {"/assets/0a1b2c3d4e-old.png", "localhost", "cache-control", "public, max-age=0, must-revalidate"},
        {"/about", "localhost", "cache-control", "public, max-age=0, must-revalidate"},
        {"/site.css", "localhost", "cache-control", "public, max-age=0, must-revalidate"},
        {"/missing", "localhost", "cache-control", "no-store"},
        {"/about", "localhost", "x-frame-options", "SAMEORIGIN"},
        {"/about", "localhost", "permissions-policy", std::string(SiteHeaders::permissionsPolicy)},
        {"/about", "localhost", "content-security-policy", SiteHeaders::contentSecurityPolicy(files())},
        {"/about", "localhost", "x-content-type-options", "nosniff"},
        {"/Old-About", "localhost", "x-frame-options", "SAMEORIGIN"},
        // The Pages copy of a site public elsewhere stays out of search engines.
        {"/about", "routing-site.pages.dev", "x-robots-tag", "noindex"},
        {"/about", "www.routing-site.test", "x-robots-tag", std::nullopt},
        {"/about", "localhost", "x-robots-tag", std::nullopt},
    };
    return all;
}

}  // namespace mossferry::test::HostRoutingCases
