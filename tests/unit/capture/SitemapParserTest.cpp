#include "core/capture/SitemapParser.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mossferry {
namespace {

std::vector<URL> urls(std::initializer_list<std::string_view> texts) {
    std::vector<URL> result;
    for (auto text : texts) {
        auto parsed = URL::parse(text);
        if (!parsed) throw std::invalid_argument("bad test URL: " + std::string(text));
        result.push_back(*parsed);
    }
    return result;
}

SitemapResult pages(std::initializer_list<std::string_view> texts) { return {urls(texts), {}}; }

constexpr const char* urlsetOpen = R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
        xmlns:image="http://www.google.com/schemas/sitemap-image/1.1">)";

TEST(SitemapParser, ListsPageLocationsInDocumentOrderWithDuplicates) {
    const std::string xml = std::string(urlsetOpen) + R"(
  <url><loc>https://example.com/</loc><lastmod>2024-01-01</lastmod><priority>1.0</priority></url>
  <url><loc>https://example.com/b</loc></url>
  <url><loc>https://example.com/a?x=1&amp;y=2</loc></url>
  <url><loc>https://example.com/b</loc></url>
</urlset>)";
    EXPECT_EQ(SitemapParser::parse(xml),
              pages({"https://example.com/", "https://example.com/b", "https://example.com/a?x=1&y=2",
                     "https://example.com/b"}));
}

TEST(SitemapParser, ListsChildSitemapsOfAnIndex) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <sitemap><loc>https://example.com/pages-sitemap.xml</loc><lastmod>2024-01-01</lastmod></sitemap>
  <sitemap><loc>https://example.com/blog-sitemap.xml</loc></sitemap>
</sitemapindex>)";
    EXPECT_EQ(SitemapParser::parse(xml),
              (SitemapResult{{}, urls({"https://example.com/pages-sitemap.xml", "https://example.com/blog-sitemap.xml"})}));
}

TEST(SitemapParser, TrimsWhiteSpaceAndReadsCDATA) {
    const std::string xml = std::string(urlsetOpen) + "\n"
        "<url><loc>\n    https://example.com/spaced \t\r\n</loc></url>\n"
        "<url><loc><![CDATA[https://example.com/cdata?a=1&b=<2>]]></loc></url>\n"
        "<url><loc>\n  <![CDATA[https://example.com/mixed]]>/tail\n</loc></url>\n"
        "<url><loc>&#xA0;https://example.com/nbsp&#x2028;</loc></url>\n"
        "</urlset>";
    EXPECT_EQ(SitemapParser::parse(xml),
              pages({"https://example.com/spaced", "https://example.com/cdata?a=1&b=<2>",
                     "https://example.com/mixed/tail", "https://example.com/nbsp"}));
}

TEST(SitemapParser, SkipsLocationsThatAreNotURLs) {
    const std::string xml = std::string(urlsetOpen) + R"(
  <url><loc>https://example.com/one</loc></url>
  <url><loc>not a url</loc></url>
  <url><loc>   </loc></url>
  <url><loc>/relative/path</loc></url>
  <url><loc>https://example.com/two</loc></url>
</urlset>)";
    EXPECT_EQ(SitemapParser::parse(xml), pages({"https://example.com/one", "https://example.com/two"}));
}

TEST(SitemapParser, MatchesOnlyUnprefixedNamesInTheirExactCase) {
    // With namespace processing off, "image:loc" is a name of its own, not "loc".
    const std::string xml = std::string(urlsetOpen) + R"(
  <url>
    <loc>https://example.com/gallery</loc>
    <image:image><image:loc>https://images.example.com/photo.jpg</image:loc></image:image>
  </url>
  <url><image:image><image:loc>https://images.example.com/only-image.jpg</image:loc></image:image></url>
  <URL><LOC>https://example.com/upper</LOC></URL>
  <url><Loc>https://example.com/mixed-case</Loc></url>
</urlset>)";
    EXPECT_EQ(SitemapParser::parse(xml), pages({"https://example.com/gallery"}));
}

TEST(SitemapParser, IgnoresLocationsOutsideAnEntry) {
    const std::string xml = std::string(urlsetOpen) + R"(
  <loc>https://example.com/before</loc>
  <url><loc>https://example.com/inside</loc></url>
  <loc>https://example.com/after</loc>
  <other><loc>https://example.com/other</loc></other>
</urlset>)";
    EXPECT_EQ(SitemapParser::parse(xml), pages({"https://example.com/inside"}));
}

TEST(SitemapParser, KeepsEntriesCompletedBeforeTheDocumentBreaks) {
    const std::string complete = std::string(urlsetOpen) + R"(
  <url><loc>https://example.com/one</loc></url>
  <url><loc>https://example.com/two</loc></url>
  <url><loc>https://example.com/three</loc></url>
</urlset>)";
    const auto cut = complete.find("/three");
    EXPECT_EQ(SitemapParser::parse(complete.substr(0, cut)),
              pages({"https://example.com/one", "https://example.com/two"}));

    // A syntax error stops the parse there even though valid entries follow.
    const std::string broken = std::string(urlsetOpen) + R"(
  <url><loc>https://example.com/one</loc></url>
  <url><loc>https://example.com/two</loc></wrong>
  <url><loc>https://example.com/three</loc></url>
</urlset>)";
    EXPECT_EQ(SitemapParser::parse(broken), pages({"https://example.com/one", "https://example.com/two"}));
}

TEST(SitemapParser, YieldsNothingForEmptyOrNonXMLInput) {
    for (std::string_view input : {std::string_view{}, std::string_view{"https://example.com/"},
                                   std::string_view{"<html><body>Not found</body>"},
                                   std::string_view{"\x89PNG\r\n\x1a\n\0\0", 10}}) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(SitemapParser::parse(input), SitemapResult{});
    }
}

}  // namespace
}  // namespace mossferry
