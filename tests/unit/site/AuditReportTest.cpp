/*
 * Checks the three forms an audit summary is given out in: the text table, the JSON value and the
 * HTML section. The helpers build pages with fixed speed and issue figures and add up their
 * weights, and each test looks for known pieces in the output. The wanted texts follow from the
 * helpers' numbers, so changing one means changing the other.
 */
#include "core/site/AuditReport.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

AuditedPage page(std::string path, std::int64_t before, std::int64_t after) {
    AuditedPage audited;
    audited.path = std::move(path);
    audited.phoneBytesBefore = before;
    audited.phoneBytesAfter = after;
    audited.lcpBefore = 3200;
    audited.lcpAfter = 1400;
    audited.issuesBefore = 4;
    audited.issuesAfter = 1;
    audited.phoneLikeness = 0.82;
    return audited;
}

// The weights are added up before the pages are moved away. The medians are set by hand and stay
// 3200 and 1400 whatever the pages hold.
AuditSummary summaryOf(std::vector<AuditedPage> pages) {
    AuditSummary summary;
    for (const auto& p : pages) {
        summary.phoneBytesBefore += p.phoneBytesBefore;
        summary.phoneBytesAfter += p.phoneBytesAfter;
    }
    summary.pages = std::move(pages);
    summary.medianLCPBefore = 3200;
    summary.medianLCPAfter = 1400;
    return summary;
}

TEST(AuditReportTest, TableShowsTheHeaviestAgainstItsOriginalFirst) {
    auto stale = page("/menu", 1000, 1500);
    stale.stale = true;
    const auto text = AuditReport::table(summaryOf({page("/", 2'000'000, 400'000), stale}));
    // The line break and the space around "/" find the home page's row; a bare "/" would already
    // match inside "/menu".
    const auto menu = text.find("/menu"), home = text.find("\n/ ");
    ASSERT_NE(menu, std::string::npos);
    ASSERT_NE(home, std::string::npos);
    // The order goes by ratio, not bytes: /menu grew to 1.5 times its weight, while / shrank to
    // 0.2 times but is still far larger.
    EXPECT_LT(menu, home);
    EXPECT_NE(text.find("2.0 MB \u2192 400 KB"), std::string::npos) << text;
    EXPECT_NE(text.find("3.2 s \u2192 1.4 s"), std::string::npos);
    EXPECT_NE(text.find("4 \u2192 1"), std::string::npos);
    EXPECT_NE(text.find("(stale)"), std::string::npos);
    EXPECT_NE(text.find("1 page is heavier than before: /menu."), std::string::npos);
}

TEST(AuditReportTest, JSONHoldsEachPagesFigures) {
    auto unknown = page("/a", 10, 5);
    unknown.lcpAfter.reset();
    unknown.brokenReferences = {"https://fonts.example/x.woff2"};
    const JSONValue json = AuditReport::encoded(summaryOf({unknown}));
    const JSONValue& first = (*json["pages"].array())[0];
    EXPECT_EQ(*first["path"].string(), "/a");
    EXPECT_EQ(first["phoneBytesAfter"].integer(), 5);
    EXPECT_TRUE(first["lcpMillisecondsAfter"].isNull());
    EXPECT_EQ(first["lcpMillisecondsBefore"].number(), 3200);
    EXPECT_EQ(*(*first["brokenReferences"].array())[0].string(), "https://fonts.example/x.woff2");
    EXPECT_EQ(first["heavier"].boolean(), false);
    EXPECT_NE(json["sentence"].string()->find("lighter"), std::string::npos);
}

TEST(AuditReportTest, HTMLSectionEscapesTheSiteAndReferencesNothingOutside) {
    // The picture pair has JPEG bytes on one side and an empty string on the other, so one call
    // covers both the inlined image and the text that replaces a missing one.
    const auto section = AuditReport::html(summaryOf({page("/<script>", 10, 20)}),
                                           {{"/<script> phone", {"\xFF\xD8\xFFjpeg", ""}}});
    EXPECT_EQ(section.find("<script>"), std::string::npos);
    EXPECT_NE(section.find("/&lt;script&gt;"), std::string::npos);
    EXPECT_NE(section.find("data:image/jpeg;base64,"), std::string::npos);
    EXPECT_NE(section.find("No screen"), std::string::npos);  // the rebuilt side had none
    // Three charts: weight, LCP, accessibility.
    std::size_t charts = 0;
    for (auto at = section.find("<svg"); at != std::string::npos; at = section.find("<svg", at + 1)) ++charts;
    EXPECT_EQ(charts, 3u);
    EXPECT_TRUE(test::outsideReferences("<!doctype html><html><body>" + section + "</body></html>").empty());
}

}  // namespace
}  // namespace mossferry
