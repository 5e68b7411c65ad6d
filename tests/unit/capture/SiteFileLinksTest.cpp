/*
 * Decides which links lead to a file of the site, such as a document, an archive or a recording,
 * and gathers them from captured pages. isFileLink judges a single URL against the site's root by
 * its host, folder and extension. fileLinks goes through the links of the given pages and returns
 * each file once, in the order first met, without fragments.
 */
#include "core/capture/SiteFileLinks.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

TEST(SiteFileLinks, KnowsTheFilesOfTheSiteFromItsPages) {
    // The root has a path, yet files outside "/en" count too: only its host is compared.
    const URL root = url("https://www.harbour-bakery.com/en");
    struct Case {
        std::string link;
        bool file;
    };
    const Case cases[] = {
        // The site's own files, in any folder of its host.
        {"https://www.harbour-bakery.com/s/menu.pdf", true},
        {"https://harbour-bakery.com/files/Price-List.DOCX", true},
        {"https://www.harbour-bakery.com/en/rates.xlsx?v=2", true},
        {"https://www.harbour-bakery.com/talks/slides.pptx", true},
        {"https://www.harbour-bakery.com/a.odt", true},
        {"https://www.harbour-bakery.com/a.ods", true},
        {"https://www.harbour-bakery.com/all.zip", true},
        {"https://www.harbour-bakery.com/notes.txt", true},
        {"https://www.harbour-bakery.com/table.csv", true},
        {"https://www.harbour-bakery.com/jingle.mp3", true},
        {"https://www.harbour-bakery.com/tour.mp4", true},
        {"https://www.harbour-bakery.com/recipes.epub", true},
        {"https://www.harbour-bakery.com/big/loaf.jpg", true},
        {"http://www.harbour-bakery.com/s/price-list", true},  // Squarespace's file folder
        {"https://www.harbour-bakery.com/_files/ugd/7d4c2e_5a5f6a7b8c9d4e0f.pdf", true},
        // The builders' file hosts.
        {"https://static1.squarespace.com/static/5c5a519771c10ba3470d8101/t/5c5a/1551195702118/menu.pdf", true},
        {"https://static.wixstatic.com/ugd/7d4c2e_5a5f6a7b8c9d4e0f.pdf", true},
        {"https://7d4c2e0f-a1b2-c3d4-e5f6-a7b8c9d0e1f2.usrfiles.com/ugd/7d4c2e_5a5f6a7b8c9d4e0f.pdf", true},
        {"https://7d4c2e0f.filesusr.com/ugd/7d4c2e_5a5f6a7b8c9d4e0f.docx", true},
        // Pages, other sites, and what is no file of the site.
        {"https://www.harbour-bakery.com/en/about", false},
        {"https://www.harbour-bakery.com/en/index.html", false},
        {"https://www.harbour-bakery.com/styles.css", false},
        {"https://www.harbour-bakery.com/", false},
        {"https://shop.harbour-bakery.com/menu.pdf", false},
        {"https://other.example/menu.pdf", false},
        {"https://static1.squarespace.com/static/5c5a/t/x/site.css", false},
        {"https://static.wixstatic.com/media/7d4c2e_0f2c~mv2.jpg", false},  // an image the page shows is an asset
        {"https://usrfiles.com.evil.example/ugd/x.pdf", false},
        {"mailto:bread@harbour-bakery.com", false},
        {"ftp://www.harbour-bakery.com/menu.pdf", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SiteFileLinks::isFileLink(*URL::parse(c.link), root), c.file) << c.link;
}

TEST(SiteFileLinks, ListsEachFileOnceWithoutAPlaceInIt) {
    const URL root = url("https://example.com");
    auto home = test::pageCapture("https://example.com/", "/");
    // The fragment names a page inside the PDF, not another file, so "#page=2", no fragment and
    // "#page=3" on the next page all stand for one menu.pdf.
    home.links = {url("https://example.com/s/menu.pdf#page=2"), url("https://example.com/about"),
                  url("https://example.com/s/menu.pdf")};
    auto about = test::pageCapture("https://example.com/about", "/about");
    about.links = {url("https://example.com/files/a.docx"), url("https://example.com/s/menu.pdf#page=3")};
    const auto files = SiteFileLinks::fileLinks({home, about}, root);
    ASSERT_EQ(files.size(), 2u);
    // The menu comes first because the home page was given first; sorted by URL, "/files/a.docx"
    // would precede "/s/menu.pdf".
    EXPECT_EQ(files[0].absoluteString(), "https://example.com/s/menu.pdf");
    EXPECT_EQ(files[1].absoluteString(), "https://example.com/files/a.docx");
}

}  // namespace
}  // namespace mossferry
