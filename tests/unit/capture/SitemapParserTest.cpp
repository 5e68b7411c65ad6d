/*
 * Checks how sitemap XML becomes two lists, page URLs and child sitemaps, and where reading stops.
 * Most tests give a whole document to the static parse; others feed one parser in pieces until
 * feed returns false or the input ends, then call finish for the result. The urls and pages
 * helpers build expected results, and urlsetOpen and entry build the input. Broken or oversized
 * documents keep what was read before the stop, while a document that declares entities yields
 * nothing.
 */
#include "core/capture/SitemapParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace mossferry {

// Failures show the lists rather than the bytes of the vectors.
inline void PrintTo(const SitemapResult& result, std::ostream* out) {
    // Iterates over pointers so that the address tells which list is being printed, even when both
    // are equal or empty.
    for (const auto* list : {&result.pageURLs, &result.childSitemaps}) {
        *out << (list == &result.pageURLs ? "pages {" : " children {");
        for (const URL& url : *list) *out << " " << url.absoluteString();
        *out << " }";
    }
}

namespace {

std::vector<URL> urls(std::initializer_list<std::string_view> texts) {
    std::vector<URL> result;
    for (auto text : texts) {
        auto parsed = URL::parse(text);
        // Throwing makes a mistyped expected URL fail the test; skipping it would silently shorten
        // the expected list.
        if (!parsed) throw std::invalid_argument("bad test URL: " + std::string(text));
        result.push_back(*parsed);
    }
    return result;
}

SitemapResult pages(std::initializer_list<std::string_view> texts) { return {urls(texts), {}}; }

// The XML declaration has to be the very first bytes of a document, so nothing may come before it
// in the literal. The urlset element is left open for each test to add entries and close, or not.
constexpr const char* urlsetOpen = R"(<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
        xmlns:image="http://www.google.com/schemas/sitemap-image/1.1">)";

// The parser neither sorts nor removes duplicates: /b comes before /a and appears twice. The &amp;
// in the source arrives as a plain &.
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
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(SitemapParser::parse(xml),
              (SitemapResult{{}, urls({"https://example.com/pages-sitemap.xml", "https://example.com/blog-sitemap.xml"})}));
}

// Text and CDATA within one loc are joined before the ends are trimmed, so "mixed" and "/tail"
// form one URL. Inside CDATA, & and < are taken literally. Trimming goes beyond ASCII: the
// no-break space U+00A0 and the line separator U+2028 are removed too.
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

// A bad location drops only its own entry, and reading goes on to the next. The relative path is
// skipped too, not resolved against another URL.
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

// The first entry has both kinds of location and gives only the page; the second has only an image
// location and gives nothing.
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

// A loc counts only inside an entry element: directly under urlset, or under an element of another
// name, it is ignored.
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
    // "two" is kept although its url element never closes properly: a location counts as soon as
    // its </loc> is read.
    EXPECT_EQ(SitemapParser::parse(broken), pages({"https://example.com/one", "https://example.com/two"}));
}

TEST(SitemapParser, YieldsNothingForEmptyOrNonXMLInput) {
    // The last input is given an explicit length because it ends in null bytes, where a plain
    // literal would be cut short.
    for (std::string_view input : {std::string_view{}, std::string_view{"https://example.com/"},
                                   std::string_view{"<html><body>Not found</body>"},
                                   std::string_view{"\x89PNG\r\n\x1a\n\0\0", 10}}) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(SitemapParser::parse(input), SitemapResult{});
    }
}

// The URL is inserted as it stands, so callers have to write & as &amp; themselves.
std::string entry(const std::string& url) { return "<url><loc>" + url + "</loc></url>\n"; }

TEST(SitemapParser, FeedingInPiecesGivesWhatTheWholeDocumentGives) {
    // Holds what a split can damage: a named and a numeric character reference, CDATA markers, and
    // an é that takes two bytes in UTF-8. Pieces of one byte split all of them.
    const std::string xml = std::string(urlsetOpen) + "\n" + entry("https://example.com/a?x=1&amp;y=&#x32;") +
                            "<url><loc> <![CDATA[https://example.com/cdata]]>/tail </loc></url>\n" +
                            entry("https://example.com/caf\xC3\xA9") + "</urlset>";
    const SitemapResult whole = SitemapParser::parse(xml);
    // Makes sure the reference result is complete; otherwise two equally wrong empty results would
    // pass.
    ASSERT_EQ(whole.pageURLs.size(), 3u);
    for (std::size_t piece : {1u, 2u, 7u, 64u}) {
        SitemapParser parser;
        // True means that the parser wants more. The substr call shortens the last piece by
        // itself.
        for (std::size_t at = 0; at < xml.size(); at += piece) EXPECT_TRUE(parser.feed(std::string_view(xml).substr(at, piece)));
        EXPECT_EQ(parser.finish(), whole) << "pieces of " << piece;
    }
}

TEST(SitemapParser, TakesAtMostFiftyThousandLocationsAndStopsReading) {
    std::string xml = urlsetOpen;
    // The <= adds one entry too many, p0 to p50000, so the last one kept is p49999.
    for (std::size_t i = 0; i <= SitemapParser::maxLocations; ++i) xml += entry("https://example.com/p" + std::to_string(i));
    xml += "</urlset>";

    SitemapParser parser;
    // Half the document holds only about half the entries, so the first feed stays under the limit
    // and the second one crosses it.
    const std::size_t half = xml.size() / 2;
    EXPECT_TRUE(parser.feed(std::string_view(xml).substr(0, half)));
    EXPECT_FALSE(parser.feed(std::string_view(xml).substr(half)));  // the limit was reached in this piece
    const SitemapResult result = parser.finish();
    ASSERT_EQ(result.pageURLs.size(), SitemapParser::maxLocations);
    EXPECT_EQ(result.pageURLs.back().absoluteString(), "https://example.com/p49999");

    // Child sitemaps count towards the same limit.
    std::string index = "<sitemapindex>" + entry("https://example.com/page");
    // With the page before them these make one location too many, so the last sitemap is dropped.
    // The page is listed even inside a sitemapindex: the entry's own element decides the list, not
    // the root.
    for (std::size_t i = 0; i < SitemapParser::maxLocations; ++i)
        index += "<sitemap><loc>https://example.com/s" + std::to_string(i) + ".xml</loc></sitemap>";
    const SitemapResult mixed = SitemapParser::parse(index + "</sitemapindex>");
    EXPECT_EQ(mixed.pageURLs.size(), 1u);
    EXPECT_EQ(mixed.childSitemaps.size(), SitemapParser::maxLocations - 1);
}

TEST(SitemapParser, ReadsNoFurtherThanFiftyMebibytes) {
    // An entry that ends on the last byte of the limit is read; one after it is not.
    const std::string first = std::string(urlsetOpen) + entry("https://example.com/first");
    const std::string last = entry("https://example.com/last");
    std::string xml = first;
    // Spaces between the two entries are valid XML and move the end of the last entry exactly onto
    // the limit.
    xml.append(SitemapParser::maxDocumentBytes - first.size() - last.size(), ' ');
    xml += last;
    ASSERT_EQ(xml.size(), SitemapParser::maxDocumentBytes);
    xml += entry("https://example.com/beyond") + "</urlset>";
    EXPECT_EQ(SitemapParser::parse(xml), pages({"https://example.com/first", "https://example.com/last"}));

    SitemapParser parser;
    constexpr std::size_t piece = 1 << 20;
    // Advances only after a feed that returned true. The piece that reaches the limit returns
    // false, so fed stays at that piece's start, and adding one piece gives the limit.
    std::size_t fed = 0;
    while (fed < xml.size() && parser.feed(std::string_view(xml).substr(fed, piece))) fed += piece;
    EXPECT_EQ(fed + piece, SitemapParser::maxDocumentBytes);  // the piece that reached the limit said stop
    EXPECT_EQ(parser.finish(), pages({"https://example.com/first", "https://example.com/last"}));
}

TEST(SitemapParser, DocumentsThatDeclareEntitiesYieldNothing) {
    // Eight levels of ten give 10^8 copies: a few hundred bytes that would expand to gigabytes.
    std::string laughs = "<!DOCTYPE urlset [<!ENTITY l0 \"https://example.com/lol\">";
    // Each level refers ten times to the one below, so &l8; alone stands for 10^8 copies of a
    // 23-byte text.
    for (int level = 1; level <= 8; ++level) {
        laughs += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy) laughs += "&l" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    // A single small entity is refused as well, so the declaration itself is what counts, not how
    // far it would expand.
    const std::string named = R"(<!DOCTYPE urlset [<!ENTITY site "https://example.com">]>)";
    for (const std::string& doctype : {laughs, named}) {
        // The plain entry comes first and uses no entity. Had the parse merely stopped at a later
        // reference, this entry would have been kept.
        const std::string xml = doctype + "<urlset>" + entry("https://example.com/plain") +
                                entry("&site;/page") + entry("&l8;") + "</urlset>";
        EXPECT_EQ(SitemapParser::parse(xml), SitemapResult{}) << doctype;
    }
}

}  // namespace
}  // namespace mossferry
