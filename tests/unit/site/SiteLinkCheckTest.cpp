/*
 * Builds a small assembled site in memory, as a map from file name to contents, and checks which
 * findings SiteLinkCheck::of reports for it. A test edits that map first and then calls check(),
 * which passes it on with the page list and the captured paths. Findings for pages are keyed by
 * public address, such as "/about", and those for other files by file name, such as "site.css".
 */
#include "core/site/SiteLinkCheck.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using Broken = SiteLinkCheck::Broken;
using Unmigrated = SiteLinkCheck::Unmigrated;

// Each page built here refers to /site.css and /site.js, so assembled carries both, the script as
// an empty file.
std::string page(const std::string& body) {
    return "<!doctype html><html><head><link rel=\"stylesheet\" href=\"/site.css\"></head><body>" + body +
           "<script src=\"/site.js\" defer></script></body></html>";
}

// GoogleTest makes a new fixture for each test, so a change to assembled does not reach the next
// one.
class SiteLinkCheckTest : public ::testing::Test {
protected:
    SiteLinkCheck check(const std::map<std::string, std::string>& extra = {}) const {
        // Works on a copy, so extra files last for one call; an extra with an existing path
        // replaces that file.
        auto files = assembled;
        for (const auto& [path, bytes] : extra) files[path] = bytes;
        // The photo is known only by its path in the second argument and has no entry in files.
        // "/contact" is in the last list but not in pages, which makes it captured but not
        // rebuilt.
        return SiteLinkCheck::of(files, {"assets/0123456789abcdef/photo.jpg"}, pages, {"/", "/about", "/contact"});
    }

    // With no captures "/about" takes the plain form, so its file must be about.html in assembled.
    SitePages pages{{"/", "/about"}, {}};
    std::map<std::string, std::string> assembled = {
        {"index.html", page("<a href=\"/about\">About</a>")},
        {"about.html", page("<a href=\"/\">Home</a><img src=\"/assets/0123456789abcdef/photo.jpg\">")},
        {"404.html", page("<a href=\"/\">Home</a>")},
        {"site.css", "body{background:url(/assets/0123456789abcdef/photo.jpg)}"},
        {"site.js", ""},
        {"_worker.js", "export default {}"},
        {"_redirects", "/old-about /about 301\n"},
    };
};

TEST_F(SiteLinkCheckTest, ASiteWhoseEveryAddressAnswersHasNoFindings) {
    const auto result = check();
    EXPECT_TRUE(result.pages.empty());
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(result.unmigratedPages(), 0u);
}

// Links to pages the site does not have are counted per page and per page linked; a captured
// page that is only not rebuilt yet is no finding, nor is what leaves the site or goes to
// the contact worker.
TEST_F(SiteLinkCheckTest, LinksToPagesThatWereNotMigratedAreCountedByPage) {
    assembled["index.html"] = page(
        "<a href=\"/about\">About</a><a href=\"/menu\">Menu</a><a href=\"/menu#drinks\">Drinks</a>"
        "<a href=\"/Menu/\">Menu again</a><a href=\"/events.html\">Events</a><a href=\"/contact\">Contact</a>"
        "<a href=\"https://elsewhere.test/menu\">Elsewhere</a><a href=\"mailto:a@b.test\">Mail</a>"
        "<a href=\"#top\">Top</a><form action=\"/api/contact\"></form><a href=\"/api/contact\">Form</a>");
    // A relative link: from "/about" it resolves to "/menu".
    assembled["about.html"] = page("<a href=\"menu\">Menu</a>");
    const auto result = check();
    ASSERT_EQ(result.pages.size(), 2u);
    // "/menu", "/menu#drinks" and "/Menu/" count as one page linked three times, and
    // "/events.html" counts as "/events". The expected order is by path, not by first link.
    EXPECT_EQ(result.pages.at("/").unmigrated, (std::vector<Unmigrated>{{"/events", 1}, {"/menu", 3}}));
    EXPECT_TRUE(result.pages.at("/").broken.empty());
    EXPECT_EQ(result.pages.at("/about").unmigrated, (std::vector<Unmigrated>{{"/menu", 1}}));
    EXPECT_EQ(result.unmigratedPages(), 2u);
    // 1 + 3 from "/" and 1 from "/about".
    EXPECT_EQ(result.unmigratedLinks(), 5u);
}

// Anything else that does not answer at once is the assembly's fault: a missing file, a
// link the host has to redirect, an address in a stylesheet.
TEST_F(SiteLinkCheckTest, EveryOtherAddressThatDoesNotAnswerAtOnceIsAFinding) {
    assembled["about.html"] = page(
        "<img src=\"/assets/missing.jpg\" srcset=\"/assets/0123456789abcdef/photo.jpg 1x, /assets/gone.jpg 2x\">"
        "<a href=\"/about/\">Self</a><a href=\"/old-about\">Old</a><a href=\"/about.html\">File</a>"
        "<video poster=\"/poster.jpg\"><source src=\"/film.mp4\"></video><div style=\"background:url('/bg.png')\"></div>"
        "<a href=\"/assets/missing.jpg\">Twice, reported once</a><a href=\"/brochure.pdf\">A file, not a page</a>");
    assembled["site.css"] = "@import \"/more.css\"; .a{background:url(/assets/none.png)}";
    const auto result = check();
    ASSERT_TRUE(result.pages.contains("/about"));
    // Expected in document order, with the target for redirects. The photo in srcset is missing
    // from the list because it answers.
    EXPECT_EQ(result.pages.at("/about").broken,
              (std::vector<Broken>{{"/assets/missing.jpg", 404, ""},
                                   {"/assets/gone.jpg", 404, ""},
                                   {"/about/", 308, "/about"},
                                   {"/old-about", 301, "/about"},
                                   {"/about.html", 308, "/about"},
                                   {"/poster.jpg", 404, ""},
                                   {"/film.mp4", 404, ""},
                                   {"/bg.png", 404, ""},
                                   {"/brochure.pdf", 404, ""}}));
    EXPECT_TRUE(result.pages.at("/about").unmigrated.empty());
    // The url() address is expected before the @import one, though the import comes first in the
    // text.
    EXPECT_EQ(result.files.at("site.css"), (std::vector<Broken>{{"/assets/none.png", 404, ""}, {"/more.css", 404, ""}}));
}

}  // namespace
}  // namespace mossferry
