#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/LoopbackServer.h"

namespace mossferry {

/// A plain site on one loopback port whose links fan out: the home page links to /p1../p3,
/// and page K to pages 3K+1..3K+3, back home and on to page K+1, up to `pages` pages. Page 2
/// also links to "/missing" (404) and "/p4-old" (a redirect to /p4). Pages answer after
/// different delays, so pages rendered side by side finish out of order.
class FanOutSite {
public:
    struct Options {
        int pages = 30;
        /// Each page about 7000 pixels tall with lazy images, so the whole scroll runs.
        bool tall = false;
        bool delays = true;
        /// Page 2's links to "/missing" and "/p4-old".
        bool oddLinks = true;
        /// With children, "/sitemap.xml" is a sitemap index of this many child sitemaps;
        /// child J lists pages "/p<J*perChild+1>" to "/p<(J+1)*perChild>" (those past `pages`
        /// answer 404) and comes in one of three forms by J % 3: plain XML, a ".xml.gz" file,
        /// or XML sent gzip-encoded. Without, there is no sitemap.
        int sitemapChildren = 0;
        int pagesPerChild = 1;
    };

    explicit FanOutSite(Options options);
    ~FanOutSite();

    /// "http://127.0.0.1:PORT/".
    std::string rootURL() const;
    /// The paths of every page (HTML) request so far, in arrival order.
    std::vector<std::string> pageRequests() const;
    /// The paths of every sitemap request so far, in arrival order.
    std::vector<std::string> sitemapRequests() const;

private:
    std::string page(int number) const;
    std::string childSitemap(int child) const;
    void record(const std::string& path);
    void recordSitemap(const std::string& path);

    Options options_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> sitemapRequests_;
    std::unique_ptr<LoopbackServer> server_;  // last: stops before the state it uses goes
};

}  // namespace mossferry
