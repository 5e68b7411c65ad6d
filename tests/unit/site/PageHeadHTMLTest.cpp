/*
 * Checks the head markup built for a page of the new site from what was captured of the old one. A
 * shared rewriter maps old asset addresses to local ones, a sample head supplies the captured
 * values, and a helper joins the two with fixed page details into one string of tags, which the
 * tests search or parse. Captured icons without a downloaded file, and old-host alternates without
 * a page in the new site, are expected to drop out. Address joining, structured data and the
 * favicon choice are also called directly.
 */
#include "core/site/PageHeadHTML.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/JSONValue.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;
using ::testing::HasSubstr;
using ::testing::Not;

// The map stands for the downloaded files: an address missing from it, such as
// never-downloaded.png in the sample head, counts as not downloaded. The object is static because
// callers get a reference to it.
const LinkRewriter& rewriter() {
    static const LinkRewriter value(url("https://www.harbour.test/"),
                                    {{"https://cdn.test/share.jpg", "/assets/0a1b2c3d4e-share.jpg"},
                                     {"https://www.harbour.test/favicon.ico", "/assets/1b2c3d4e5f-favicon.ico"},
                                     {"https://cdn.test/touch.png", "/assets/2c3d4e5f6a-touch.png"},
                                     {"https://cdn.test/logo.png", "/assets/3d4e5f6a7b-logo.png"}});
    return value;
}

// Holds old values that the new page must override, rewrite, keep or drop, so one head serves
// several tests. The adjacent raw strings join into a single JSON text whose name field tries to
// close the script element early.
PageHead bakeryHead() {
    return PageHead{
        .canonical = "https://www.harbour.test/about",
        .meta = {{"og:title", "Old title"}, {"og:type", "article"}, {"og:image", "https://cdn.test/share.jpg"},
                 {"og:image:alt", "The shopfront"}, {"twitter:site", "@harbour"}, {"twitter:card", "summary"},
                 {"article:author", "https://www.harbour.test/team"}},
        .jsonLD = {R"({"@type":"Bakery","url":"https://www.harbour.test/","logo":"https://cdn.test/logo.png",)"
                   R"("name":"Harbour </script><script>alert(1)</script>","sameAs":["https://social.test/harbour"]})"},
        .jsonLDDropped = 1,
        .icons = {{"icon", "https://www.harbour.test/favicon.ico", "", "image/x-icon"},
                  {"apple-touch-icon", "https://cdn.test/touch.png", "180x180", ""},
                  {"icon", "https://cdn.test/never-downloaded.png", "", ""}},
        .alternates = {{"de", "https://www.harbour.test/de/about"}, {"fr", "https://www.harbour.test/fr/gone"},
                       {"ja", "https://harbour.example.jp/about"}},
        .feeds = {{"application/rss+xml", "News", "https://www.harbour.test/blog?format=rss"}},
    };
}

// Varies just the captured head and the share image; title, description, site name and address
// stay fixed. The head is passed by pointer and must outlive the call.
std::string headFor(const PageHead* head, std::string share = "/assets/ab12/share-share.jpg") {
    // The new site's page addresses, as its links write them.
    static const std::set<std::string> paths = {"/", "/about", "/de/about"};
    // The share image is given as a path within the site, and the tags are expected to carry it as
    // an absolute address under the public base.
    const PageHeadHTML::Page page{"About & us", "Since 1921", "Harbour Bakery",
                                  PageHeadHTML::publicAddress(url("https://harbour.pages.dev/"), "/about"),
                                  url("https://harbour.pages.dev/"), head, std::move(share)};
    return PageHeadHTML::tags(page, {rewriter(), paths});
}

// A base with or without its final slash must give one slash at the join, and a path that is
// already encoded must not be encoded again: %C3%A9 stays as it is instead of becoming %25C3%25A9.
TEST(PageHeadHTML, PublicAddressIsTheBaseAndTheSiteAddressOnce) {
    const struct {
        const char* base;
        const char* path;
        const char* address;
    } cases[] = {
        {"https://harbour.pages.dev/", "/", "https://harbour.pages.dev/"},
        {"https://harbour.pages.dev", "/about", "https://harbour.pages.dev/about"},
        {"https://www.harbour.test/", "/caf%C3%A9/", "https://www.harbour.test/caf%C3%A9/"},
    };
    for (const auto& c : cases) EXPECT_EQ(PageHeadHTML::publicAddress(url(c.base), c.path), c.address) << c.path;
}

TEST(PageHeadHTML, WritesCanonicalSharingTagsIconsAndAlternatesFromTheCapture) {
    const PageHead head = bakeryHead();
    const std::string tags = headFor(&head);
    const struct {
        const char* tag;
        bool present;
    } cases[] = {
        {"<link rel=\"canonical\" href=\"https://harbour.pages.dev/about\">\n", true},
        {"<meta property=\"og:title\" content=\"About &amp; us\">\n", true},
        {"<meta property=\"og:description\" content=\"Since 1921\">\n", true},
        {"<meta property=\"og:url\" content=\"https://harbour.pages.dev/about\">\n", true},
        {"<meta property=\"og:type\" content=\"article\">\n", true},
        {"<meta property=\"og:site_name\" content=\"Harbour Bakery\">\n", true},
        {"<meta property=\"og:image\" content=\"https://harbour.pages.dev/assets/ab12/share-share.jpg\">\n", true},
        {"<meta property=\"og:image:alt\" content=\"The shopfront\">\n", true},
        {"<meta name=\"twitter:card\" content=\"summary_large_image\">\n", true},
        {"<meta name=\"twitter:site\" content=\"@harbour\">\n", true},
        {"<meta property=\"article:author\" content=\"https://harbour.pages.dev/team\">\n", true},
        {"Old title", false},                     // the page's own title wins
        {"content=\"summary\"", false},           // the card follows the image
        {"https://cdn.test/share.jpg", false},    // the original's image is never linked
        {"<link rel=\"icon\" href=\"/assets/1b2c3d4e5f-favicon.ico\" type=\"image/x-icon\">\n", true},
        {"<link rel=\"apple-touch-icon\" href=\"/assets/2c3d4e5f6a-touch.png\" sizes=\"180x180\">\n", true},
        {"never-downloaded", false},
        {"<link rel=\"alternate\" hreflang=\"de\" href=\"https://harbour.pages.dev/de/about\">\n", true},
        {"hreflang=\"fr\"", false},               // not a page of the new site
        {"<link rel=\"alternate\" hreflang=\"ja\" href=\"https://harbour.example.jp/about\">\n", true},
        {"format=rss", false},                    // the new site has no feed
    };
    for (const auto& c : cases) {
        // Absent rows hold short fragments rather than whole tags, so that a differently written
        // tag with the same value would fail too.
        if (c.present)
            EXPECT_THAT(tags, HasSubstr(c.tag));
        else
            EXPECT_THAT(tags, Not(HasSubstr(c.tag)));
    }
}

TEST(PageHeadHTML, StructuredDataIsRewrittenAndCannotEndItsScript) {
    const PageHead head = bakeryHead();
    const std::string tags = headFor(&head);
    const auto open = tags.find("<script type=\"application/ld+json\">");
    // Stops the test here, since adding a length to npos would wrap around and make the later
    // positions meaningless.
    ASSERT_NE(open, std::string::npos);
    const auto start = open + std::string_view("<script type=\"application/ld+json\">").size();
    const auto close = tags.find("</script>", start);
    ASSERT_NE(close, std::string::npos);
    const std::string block = tags.substr(start, close - start);
    // The first "</script>" after the start is the element's own end: nothing in the data closes it.
    EXPECT_EQ(tags.find("</script", start), close);
    // No "<" may appear in the block at all, yet the parsed name below must still contain it, so
    // the character has to be written as a JSON escape and not removed.
    EXPECT_EQ(block.find('<'), std::string::npos);
    const JSONValue data = JSONValue::parse(block);
    EXPECT_EQ(*data["name"].string(), "Harbour </script><script>alert(1)</script>");
    // The old home address becomes the public base, and the logo goes from its old address through
    // the asset path to an absolute one. The social link belongs to another host and stays
    // untouched.
    EXPECT_EQ(*data["url"].string(), "https://harbour.pages.dev/");
    EXPECT_EQ(*data["logo"].string(), "https://harbour.pages.dev/assets/3d4e5f6a7b-logo.png");
    EXPECT_EQ(*data["sameAs"][0].string(), "https://social.test/harbour");
    // Text that does not parse gives no block at all, rather than being passed on as it was
    // captured.
    EXPECT_FALSE(PageHeadHTML::structuredData("{broken", rewriter(), std::nullopt));
}

TEST(PageHeadHTML, APageWithoutCapturedHeadOrPublicAddressStillGetsItsSharingBasics) {
    // An empty description, no address, no captured head and no share image: the tags that depend
    // on them must be left out, not written empty.
    const PageHeadHTML::Page page{"Home", "", "Harbour", std::nullopt, std::nullopt, nullptr, ""};
    static const std::set<std::string> paths;
    const std::string tags = PageHeadHTML::tags(page, {rewriter(), paths});
    // Compares the whole string, so the order of the tags and the absence of further ones are
    // fixed as well. The type falls back to "website", and the card is "summary" because there is
    // no image.
    EXPECT_EQ(tags,
              "<meta property=\"og:title\" content=\"Home\">\n"
              "<meta property=\"og:type\" content=\"website\">\n"
              "<meta property=\"og:site_name\" content=\"Harbour\">\n"
              "<meta name=\"twitter:card\" content=\"summary\">\n");
}

TEST(PageHeadHTML, FaviconPrefersAnIcoFileThenAnyDownloadedIcon) {
    const std::map<std::string, std::string> assets = {{"https://a.test/i.png", "/assets/1-i.png"},
                                                       {"https://a.test/f.ico", "/assets/2-f.ico"},
                                                       {"https://a.test/t.png", "/assets/3-t.png"}};
    PageHead png;
    // The touch icon comes first on purpose, so that taking the first downloaded entry would give
    // the wrong answer.
    png.icons = {{"apple-touch-icon", "https://a.test/t.png", "", ""}, {"icon", "https://a.test/i.png", "", ""}};
    PageHead ico;
    ico.icons = {{"icon", "https://a.test/f.ico", "", ""}};
    PageHead touchOnly;
    touchOnly.icons = {{"apple-touch-icon", "https://a.test/t.png", "", ""}};
    // The .ico file wins although its head comes second, so the kind of file counts before the
    // order of pages.
    EXPECT_EQ(PageHeadHTML::faviconSource({&png, &ico}, assets), "/assets/2-f.ico");
    EXPECT_EQ(PageHeadHTML::faviconSource({&png}, assets), "/assets/1-i.png");
    // A touch icon alone is not used as a favicon even though it was downloaded, and a null head
    // in the list is skipped.
    EXPECT_EQ(PageHeadHTML::faviconSource({&touchOnly, nullptr}, assets), std::nullopt);
}

}  // namespace
}  // namespace mossferry
