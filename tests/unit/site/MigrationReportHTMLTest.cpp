/*
 * Checks the HTML rendering of a content check report in two ways, as a parsed page and as raw
 * markup. One fixture report full of markup characters feeds both tests. The first renders it,
 * reads the result back with PageContent and expects the hostile strings as plain text, with no
 * link or script among them. The second searches the markup itself for the charts, their order and
 * their labels.
 */
#include "core/site/MigrationReportHTML.h"

#include <gtest/gtest.h>

#include "core/claude/Content.h"
#include "core/site/PageContent.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

const std::string hostile = "<script>alert('x')</script> & \"quoted\" </blockquote><img src=x onerror=alert(1)>";

// The first page has losses of every kind and no bytesBefore, so its size before must show as
// unknown. The second is whole and has both sizes. The third leaves rebuilt unset, which puts the
// path of a page still to be rebuilt through the escaping too.
MigrationReport hostileReport() {
    PageReport page;
    page.path = "/a<b>\"c\"";
    page.rebuilt = true;
    page.textKept = 0.5;
    page.missingText = {hostile};
    page.linksMissing = {"javascript:alert(1)", "https://elsewhere.example/booking?a=1&b=2"};
    page.imagesMissing = {"https://cdn.example/a.jpg\" onload=\"alert(1)"};
    page.formsMissing = {{{"<b>Name</b>"}, {"<b>Name</b>"}}};
    page.headIssues = {"Title leaves out \u201C<i>\u201D"};
    page.bytesAfter = 12'000;
    PageReport kept;
    kept.path = "/";
    kept.rebuilt = true;
    kept.textKept = 1;
    kept.bytesBefore = 900'000;
    kept.bytesAfter = 40'000;
    PageReport waiting;
    waiting.path = "/later<x>";
    return MigrationReport::of({page, kept, waiting});
}

TEST(MigrationReportHTMLTest, TextsFromTheSiteAreEscapedAndNothingIsFetched) {
    const std::string thumbnail = "\xFF\xD8\xFF\xE0 not really a JPEG";
    const auto html = MigrationReportHTML::render(
        hostileReport(), {"Fish & Chips <Co>", "https://www.fish.example/", "2025-05-01 09:30", {{"/a<b>\"c\"", thumbnail}}});
    EXPECT_EQ(test::outsideReferences(html), std::vector<std::string>{}) << html;
    // Read back, every text is there as written, and none became markup.
    const auto read = PageContent::parse(html);
    for (const std::string& text : {hostile, std::string("javascript:alert(1)"), std::string("/later<x>"),
                                    std::string("Fish & Chips <Co>"), std::string("https://cdn.example/a.jpg\" onload=\"alert(1)")})
        EXPECT_NE(read.text.find(text), std::string::npos) << text;
    EXPECT_EQ(read.title, "Content check \u2014 Fish & Chips <Co>");
    EXPECT_TRUE(read.links.empty());
    EXPECT_TRUE(read.scripts.empty());
    // The thumbnail is found by page path, so its key above repeats the hostile page's path. Its
    // bytes go into the data address unchanged, although they are no real image.
    EXPECT_EQ(read.fetchedImages, std::vector<std::string>{"data:image/jpeg;base64," + Content::base64(thumbnail)});
    EXPECT_NE(html.find("prefers-color-scheme:dark"), std::string::npos);
}

TEST(MigrationReportHTMLTest, ChartsWorstFirst) {
    const auto html = MigrationReportHTML::render(hostileReport(), {"Site", "https://site.example/", "now", {}});
    std::size_t charts = 0;
    for (auto at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++charts;
    EXPECT_EQ(charts, 2u);
    // The worst page's bar comes before the whole one's, in both charts.
    const auto worst = html.find("<title>/a&lt;b&gt;&quot;c&quot;</title>");
    const auto whole = html.find("<title>/</title>");
    // npos is the largest size_t, so without these two checks a missing second title would still
    // satisfy the EXPECT_LT below.
    ASSERT_NE(worst, std::string::npos);
    ASSERT_NE(whole, std::string::npos);
    EXPECT_LT(worst, whole);
    EXPECT_NE(html.find(">50%</text>"), std::string::npos);
    EXPECT_NE(html.find(">900 KB \u2192 40 KB</text>"), std::string::npos);
    EXPECT_NE(html.find(">unknown \u2192 12 KB</text>"), std::string::npos);
    // Without rebuilt pages there is nothing to chart.
    const auto empty = MigrationReportHTML::render(MigrationReport::of({}), {"Site", "https://site.example/", "now", {}});
    EXPECT_EQ(empty.find("<svg"), std::string::npos);
    EXPECT_EQ(test::outsideReferences(empty), std::vector<std::string>{});
}

}  // namespace
}  // namespace mossferry
