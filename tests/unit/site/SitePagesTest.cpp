#include "core/site/SitePages.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using Placement = SitePages::Placement;

// A page keeps the form its old address had: without a final "/" it is a file of its own
// name, which the host serves at that very address; with one, its folder's index.
TEST(SitePages, EachPageAtTheAddressItsOldAddressHad) {
    const std::vector<std::tuple<std::string, bool, Placement>> cases = {
        {"/", false, {"index.html", "/"}},
        {"/", true, {"index.html", "/"}},
        {"/about", false, {"about.html", "/about"}},
        {"/about", true, {"about/index.html", "/about/"}},
        {"/blog/first-post", false, {"blog/first-post.html", "/blog/first-post"}},
        {"/\xD0\xBE-\xD0\xBD\xD0\xB0\xD1\x81", false, {"\xD0\xBE-\xD0\xBD\xD0\xB0\xD1\x81.html", "/%D0%BE-%D0%BD%D0%B0%D1%81"}},
        // A "404" page never stands in for the host's 404 page.
        {"/404", false, {"404/index.html", "/404/"}},
        {"/events/404", false, {"events/404/index.html", "/events/404/"}},
        {"/functions", false, {"functions.html", "/functions"}},
    };
    for (const auto& [path, folder, expected] : cases) EXPECT_EQ(SitePages::placement(path, folder), expected) << path;
}

TEST(SitePages, PlacedByTheFirstCaptureOfEachPath) {
    PageCapture team = test::pageCapture("https://example.com/Team/", "/team");
    team.originalPath = "/Team/";
    PageCapture again = test::pageCapture("https://example.com/team", "/team");
    const SitePages pages({"/", "/team", "/about", ""}, {team, again});
    EXPECT_EQ(pages.publicAddress("/team"), "/team/");
    EXPECT_EQ(pages.file("/team"), "team/index.html");
    EXPECT_EQ(pages.publicAddress("/about"), "/about");  // no capture: the plain form
    EXPECT_EQ(pages.publicAddress("/menu"), "/menu");    // not a page: the address it would have
    EXPECT_TRUE(pages.contains("/about"));
    EXPECT_FALSE(pages.contains("/menu"));
    EXPECT_EQ(pages.all().size(), 3u);
    EXPECT_EQ(SitePages::possibleFiles("/about"), (std::vector<std::string>{"about.html", "about/index.html"}));
    EXPECT_EQ(SitePages::possibleFiles("/"), (std::vector<std::string>{"index.html"}));
}

}  // namespace
}  // namespace mossferry
