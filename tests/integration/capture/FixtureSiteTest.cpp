/*
 * Checks the fake Squarespace and Wix sites that other tests capture: their pages, sitemaps,
 * images, redirects, forced errors and request log. The tests fetch through get(), which uses the
 * real transport with the site's own host mapping, so the site's host names lead to the local
 * server. sitemapPages() builds on get() and the real SitemapParser to list a site's pages, and
 * the tests that look at a whole site start from that list.
 */
#include "fakes/FixtureSite.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/capture/PlatformDetector.h"
#include "core/capture/SitemapParser.h"
#include "core/net/HTTPTransport.h"

namespace mossferry {
namespace {

using Kind = FixtureSite::Kind;

// Paths without a host or a query. Tests add the CDN host, and then "?format=..." for Squarespace
// or "/v1/fill/..." for Wix to ask for a size.
const std::string squarespaceImage =
    "/content/v1/5c5a519771c10ba3470d8101/1551194688310-QH3J5K7L9Z1X2C4V6B8N/sourdough.jpg";
const std::string wixImage = "/media/7d4c2e_0f2c6e9a1b8d4c7e9f0a1b2c3d4e5f60~mv2.jpg";

class FixtureSiteTest : public ::testing::Test {
protected:
    // Builds a new transport for each call, because the host mapping belongs to the site that is
    // passed in. The empty stop token means a fetch is never cancelled.
    HTTPDataResult get(const FixtureSite& site, const std::string& address) {
        URLSessionTransport::Options options;
        options.resolve = site.transportResolve();
        URLSessionTransport transport(options);
        return transport.data(HTTPRequest{.url = address}, {});
    }

    /// Every page the site's sitemaps list, following a sitemap index one level down.
    std::vector<URL> sitemapPages(const FixtureSite& site) {
        auto root = SitemapParser::parse(get(site, site.url(site.siteHost(), "/sitemap.xml")).body);
        // Pages of the root come first, then those of each child in index order. The Squarespace
        // test compares this order exactly. Sitemaps that a child lists in turn are not followed.
        std::vector<URL> pages = root.pageURLs;
        for (const URL& child : root.childSitemaps) {
            auto listed = SitemapParser::parse(get(site, child.absoluteString()).body).pageURLs;
            pages.insert(pages.end(), listed.begin(), listed.end());
        }
        return pages;
    }
};

TEST_F(FixtureSiteTest, HomePagesCarryTheirPlatformsMarkersAndThePort) {
    for (auto [kind, platform] : {std::pair{Kind::squarespace, SitePlatform::squarespace},
                                  std::pair{Kind::wix, SitePlatform::wix}}) {
        FixtureSite site(kind);
        SCOPED_TRACE(site.siteHost());
        const auto home = get(site, site.siteURL());
        EXPECT_EQ(home.response.status, 200);
        EXPECT_EQ(home.response.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(PlatformDetector::detect(home.body), platform);
        // The port is known only once the server runs, so the pages hold a placeholder that has to
        // be filled in when they are served. One left over would make an address unusable.
        EXPECT_EQ(home.body.find("{{PORT}}"), std::string::npos);
        // The second host is the one that serves the images, so the home page has to refer to it
        // with the actual port.
        EXPECT_NE(home.body.find("http://" + site.hosts()[1] + ":" + std::to_string(site.port()) + "/"),
                  std::string::npos);
        // A host the site does not play answers nothing useful.
        EXPECT_EQ(get(site, "http://127.0.0.1:" + std::to_string(site.port()) + "/").response.status, 404);
        EXPECT_EQ(get(site, site.url(site.siteHost(), "/no-such-page")).response.status, 404);
    }
}

TEST_F(FixtureSiteTest, SquarespaceSitemapListsVariantsButNotImageLocations) {
    FixtureSite site(Kind::squarespace);
    const auto pages = sitemapPages(site);
    std::vector<std::string> listed;
    for (const URL& page : pages) listed.push_back(page.absoluteString());
    const auto at = [&](const std::string& path) { return site.url(site.siteHost(), path); };
    // An exact, ordered list of 13. The three forms of "/about" stay separate entries, and an
    // image location taken for a page would show up as an extra one.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          at("/"), at("/about"), at("/about/"), at("/about?utm_source=sitemap"), at("/blog"),
                          at("/blog/fresh-sourdough-every-morning"), at("/shop"), at("/shop/p/country-loaf"),
                          at("/gallery"), at("/contact"), at("/history"), at("/Caf%C3%A9-Menu"),
                          at("/old-shop")}));
}

TEST_F(FixtureSiteTest, WixSitemapIsAnIndexOfTwoChildren) {
    FixtureSite site(Kind::wix);
    const auto index = SitemapParser::parse(get(site, site.url(site.siteHost(), "/sitemap.xml")).body);
    // The index lists no pages itself, so the 6 counted at the end all come from the two children.
    EXPECT_TRUE(index.pageURLs.empty());
    ASSERT_EQ(index.childSitemaps.size(), 2u);
    EXPECT_EQ(index.childSitemaps[0].absoluteString(), site.url(site.siteHost(), "/pages-sitemap.xml"));
    EXPECT_EQ(index.childSitemaps[1].absoluteString(), site.url(site.siteHost(), "/blog-posts-sitemap.xml"));
    EXPECT_EQ(sitemapPages(site).size(), 6u);
}

// Catches a fixture that points at a file, host or image form the server does not have.
TEST_F(FixtureSiteTest, EveryAddressInEveryListedPageIsServed) {
    for (Kind kind : {Kind::squarespace, Kind::wix}) {
        FixtureSite site(kind);
        SCOPED_TRACE(site.siteHost());
        // Matches any host followed by this site's port and a path. The path ends at a quote,
        // white space, an angle bracket or ")", the last so that CSS url(...) values are cut in
        // the right place.
        const std::regex address("http://([a-z0-9.-]+):" + std::to_string(site.port()) + "/[^\"'\\s)<>]*");
        // A set, so an address that appears on several pages is fetched once.
        std::set<std::string> checked;
        for (const URL& page : sitemapPages(site)) {
            const auto result = get(site, page.absoluteString());
            EXPECT_EQ(result.response.status, 200) << page.absoluteString();
            for (std::sregex_iterator it(result.body.begin(), result.body.end(), address), end; it != end; ++it)
                checked.insert(it->str());
        }
        // Without a minimum, a pattern that matched nothing would leave the loop below empty and
        // the test would pass.
        EXPECT_GT(checked.size(), 20u);
        for (const auto& found : checked)
            EXPECT_EQ(get(site, found).response.status, 200) << found;
    }
}

TEST_F(FixtureSiteTest, ImagesComeInTheSizeTheAddressAsksFor) {
    struct Case {
        Kind kind;
        std::string pathAndQuery;
        std::string contentType;
        ImageSize size;
    };
    const std::string logo = "/content/v1/5c5a519771c10ba3470d8101/1551194470021-8V0G1C4ZQ2XK3L5M7N9P/harbour-logo.png";
    const std::string wixLogo = "/media/7d4c2e_a41f0c9b2e5d4f6a8b1c3d5e7f9a0b2c~mv2.png";
    // The stored photo is 1200 by 800. format=500w keeps the proportions: 500 * 800 / 1200 is
    // 333.3, served as 333. A width above the original, 2500w, is not scaled up. The Wix fill form
    // gives exactly the width and height asked for, and the file name after it need not match, as
    // x.png shows.
    const std::vector<Case> cases{
        {Kind::squarespace, squarespaceImage + "?format=500w", "image/jpeg", {500, 333}},
        {Kind::squarespace, squarespaceImage + "?format=original", "image/jpeg", {1200, 800}},
        {Kind::squarespace, squarespaceImage, "image/jpeg", {1200, 800}},
        {Kind::squarespace, squarespaceImage + "?format=2500w", "image/jpeg", {1200, 800}},
        {Kind::squarespace, logo + "?format=300w", "image/png", {300, 200}},
        {Kind::wix, wixImage, "image/jpeg", {1200, 800}},
        {Kind::wix, wixImage + "/v1/fill/w_600,h_400,al_c,q_80/7d4c2e_0f2c6e9a1b8d4c7e9f0a1b2c3d4e5f60~mv2.jpg",
         "image/jpeg", {600, 400}},
        {Kind::wix, wixLogo + "/v1/fill/w_160,h_48,al_c,q_80/x.png", "image/png", {160, 48}},
    };
    // An optional lets the array exist before the sites do, and emplace then builds each one in
    // its place, without a copy or a move.
    std::optional<FixtureSite> sites[2];
    sites[0].emplace(Kind::squarespace);
    sites[1].emplace(Kind::wix);
    for (const Case& c : cases) {
        // The comparison serves as the index: false is 0 for Squarespace, true is 1 for Wix.
        const FixtureSite& site = *sites[c.kind == Kind::wix];
        SCOPED_TRACE(c.pathAndQuery);
        const auto result = get(site, site.url(site.hosts()[1], c.pathAndQuery));
        EXPECT_EQ(result.response.status, 200);
        EXPECT_EQ(result.response.header("Content-Type"), c.contentType);
        EXPECT_EQ(imageSize(result.body), c.size);
    }
    // Addresses that are not one of the CDN's forms are not images.
    EXPECT_EQ(get(*sites[1], sites[1]->url("static.wixstatic.com", wixImage + "/v1/blur/x.jpg")).response.status, 404);
    EXPECT_EQ(get(*sites[0], sites[0]->url("images.squarespace-cdn.com", "/other/a.jpg")).response.status, 404);
}

TEST_F(FixtureSiteTest, FailPathAnswersItsStatusForEveryQuery) {
    FixtureSite site(Kind::squarespace);
    const std::string cdn = "images.squarespace-cdn.com";
    // Takes a path without a host or a query, so one call covers every size of an image.
    site.failPath(squarespaceImage, 404);
    site.failPath("/contact", 500);
    EXPECT_EQ(get(site, site.url(cdn, squarespaceImage + "?format=500w")).response.status, 404);
    EXPECT_EQ(get(site, site.url(cdn, squarespaceImage + "?format=original")).response.status, 404);
    EXPECT_EQ(get(site, site.url(site.siteHost(), "/contact")).response.status, 500);
    // Swaps the last segment for another file in the same folder. It still has to answer 200,
    // since a failing path must match as a whole and not as a prefix.
    const auto other = squarespaceImage.substr(0, squarespaceImage.rfind('/')) + "/croissants.jpg?format=500w";
    EXPECT_EQ(get(site, site.url(cdn, other)).response.status, 200);
}

TEST_F(FixtureSiteTest, OldAddressesRedirectOffTheSiteOrWithinIt) {
    FixtureSite site(Kind::squarespace);
    const auto offSite = get(site, site.url(site.siteHost(), "/old-shop"));
    // The transport follows redirects, so this is the status of the last answer, and finalURL
    // tells where it came from. Even the off-site host is played by the fixture.
    EXPECT_EQ(offSite.response.status, 200);
    EXPECT_EQ(offSite.response.finalURL, site.url("elsewhere.test", "/shop"));
    const auto within = get(site, site.url(site.siteHost(), "/our-story"));
    EXPECT_EQ(within.response.finalURL, site.url(site.siteHost(), "/about"));
    // The redirect has to deliver the content of the about page, not just its address.
    EXPECT_NE(within.body.find("About Harbour Bakery"), std::string::npos);
    // Trailing-slash and query variants are the same page.
    const auto about = get(site, site.url(site.siteHost(), "/about")).body;
    EXPECT_EQ(get(site, site.url(site.siteHost(), "/about/")).body, about);
    EXPECT_EQ(get(site, site.url(site.siteHost(), "/about?utm_source=sitemap")).body, about);
}

TEST_F(FixtureSiteTest, LogsEveryRequestWithHostPathQueryAndAgent) {
    FixtureSite site(Kind::wix);
    get(site, site.url("static.wixstatic.com", wixImage + "?x=1&y=2"));
    get(site, site.url(site.siteHost(), "/about"));
    const auto seen = site.requests();
    // Exactly one entry for each of the two fetches above, in the order they were made.
    ASSERT_EQ(seen.size(), 2u);
    // The query is logged without its "?" and apart from the path. The agent is the transport's
    // default, as get() sets nothing but the host mapping.
    EXPECT_EQ(seen[0], (FixtureSite::Request{"static.wixstatic.com", wixImage, "x=1&y=2",
                                             URLSessionTransport::Options{}.userAgent}));
    EXPECT_EQ(seen[1].host, site.siteHost());
    EXPECT_EQ(seen[1].path, "/about");
    // An address without a query is logged with an empty string.
    EXPECT_EQ(seen[1].query, "");
    site.clearRequests();
    EXPECT_TRUE(site.requests().empty());
}

}  // namespace
}  // namespace mossferry
