/*
 * Checks how addresses in a copied page are turned into addresses of the new site. A rewriter is
 * built from the site's root, a map of downloaded files and, optionally, the site's pages;
 * rewriteURL handles a single address, and rewrite finds addresses in a whole text and treats each
 * of them the same way. An address is looked for among the downloaded files, then taken as a page
 * link, and otherwise comes back exactly as written. The last test compares the quick paths of
 * rewriteURL with its full one over thousands of addresses.
 */
#include "core/site/LinkRewriter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

// Input and wanted output; whether the input is one address or a whole text is decided by the
// caller of expectRewrites.
struct Case {
    std::string given;
    std::string expected;
};

// Maps the full address a file was found at to its local path. The keys hold plain characters,
// such as "&" and not "&amp;", so an address taken from HTML must be decoded before it is looked
// up. The map is built on first use and shared, so tests that need more entries work on a copy.
const std::map<std::string, std::string>& assets() {
    static const std::map<std::string, std::string> map = {
        {"https://cdn.other.com/img.png?w=1&h=2", "/assets/amp.png"},
        {"https://example.com/s/file.pdf", "/assets/file.pdf"},
        {"https://images.squarespace-cdn.com/content/v1/abc/photo.jpg?format=original", "/assets/photo.jpg"},
        {"https://static.wixstatic.com/media/abc_123~mv2.jpg", "/assets/wix.jpg"},
        {"https://example.com/a.jpg", "/assets/a.jpg"},
        {"https://example.com/b.jpg", "/assets/b.jpg"},
        {"https://example.com/c.jpg", "/assets/c.jpg"},
    };
    return map;
}

// A rewriter without site pages: absolute links to the site become clean paths by their form
// alone, and relative page links are left as they are.
LinkRewriter rewriter() { return LinkRewriter(url("https://example.com/"), assets()); }

// With wholeText the input is searched for attributes and CSS addresses; without it the whole
// input is one address. The trace names the failing input, which the expected value alone often
// would not.
void expectRewrites(const LinkRewriter& rewriter, const std::vector<Case>& cases, bool wholeText) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(wholeText ? rewriter.rewrite(c.given) : rewriter.rewriteURL(c.given), c.expected);
    }
}

// A page links to a file of the site as it pleases; the file was downloaded once, under the
// address it was found at.
TEST(LinkRewriterURL, FindsDownloadedFilesOfTheSiteWrittenAnotherWay) {
    expectRewrites(rewriter(),
                   {
                       // A place in the file stays after the local path.
                       {"/s/file.pdf#page=2", "/assets/file.pdf#page=2"},
                       {"https://example.com/s/file.pdf#page=2", "/assets/file.pdf#page=2"},
                       {"/s/file.pdf#", "/assets/file.pdf"},
                       // The site's host with "www." in front, in any case.
                       {"https://www.example.com/s/file.pdf", "/assets/file.pdf"},
                       {"https://WWW.Example.com/s/file.pdf#x", "/assets/file.pdf#x"},
                       {"//www.example.com/s/file.pdf", "/assets/file.pdf"},
                       // Another query is another address; another host another file.
                       {"/s/file.pdf?dl=1", "/s/file.pdf?dl=1"},
                       {"https://www.example.com/s/file.pdf?dl=1", "https://www.example.com/s/file.pdf?dl=1"},
                       {"https://www.other.com/s/file.pdf", "https://www.other.com/s/file.pdf"},
                       {"https://shop.example.com/s/file.pdf", "https://shop.example.com/s/file.pdf"},
                       {"https://www.example.com/s/missing.pdf#page=2", "https://www.example.com/s/missing.pdf#page=2"},
                       // A file that was not downloaded is never taken for a page of the new site.
                       {"https://example.com/files/list.csv", "https://example.com/files/list.csv"},
                       {"https://example.com/talks/Slides.PPTX#3", "https://example.com/talks/Slides.PPTX#3"},
                   },
                   false);
    // The same two addresses inside markup: each value keeps the kind of quote it had, and the
    // link text is untouched.
    EXPECT_EQ(rewriter().rewrite(R"(<a href="/s/file.pdf#page=2">Menu</a> <a href='https://www.example.com/s/file.pdf'>)"),
              R"(<a href="/assets/file.pdf#page=2">Menu</a> <a href='/assets/file.pdf'>)");
    // A site at the "www." host finds the files it found at the bare one.
    const LinkRewriter www(url("https://www.example.com/"), assets());
    EXPECT_EQ(www.rewriteURL("/s/file.pdf#page=3"), "/assets/file.pdf#page=3");
    EXPECT_EQ(www.rewriteURL("/a.jpg"), "/assets/a.jpg");
}

TEST(LinkRewriterURL, FindsDownloadedAssets) {
    // The image hosts serve one picture under many addresses. For Squarespace the query may differ
    // from the key's or be missing: "?format=500w" still finds the entry stored with
    // "?format=original". For Wix the part from "/v1/" on describes a size, so the lookup uses
    // "/media/abc_123~mv2.jpg". If the picture was never downloaded, as with other.jpg, the whole
    // address stays, size part included.
    expectRewrites(rewriter(),
                   {
                       // The key is the decoded address; the written one is entity-escaped.
                       {"https://cdn.other.com/img.png?w=1&amp;h=2", "/assets/amp.png"},
                       {"https://cdn.other.com/img.png?w=1&h=2", "/assets/amp.png"},
                       {"/s/file.pdf", "/assets/file.pdf"},
                       {"s/file.pdf", "/assets/file.pdf"},
                       // Another size or format of a downloaded image.
                       {"https://images.squarespace-cdn.com/content/v1/abc/photo.jpg?format=500w", "/assets/photo.jpg"},
                       {"https://images.squarespace-cdn.com/content/v1/abc/photo.jpg", "/assets/photo.jpg"},
                       {"https://static.wixstatic.com/media/abc_123~mv2.jpg/v1/fill/w_300,h_200/abc.jpg",
                        "/assets/wix.jpg"},
                       {"https://static.wixstatic.com/media/other.jpg/v1/fill/w_300,h_200/other.jpg",
                        "https://static.wixstatic.com/media/other.jpg/v1/fill/w_300,h_200/other.jpg"},
                   },
                   false);
}

TEST(LinkRewriterURL, TurnsSourcePageLinksIntoCleanPaths) {
    // The path is decoded, lowercased and stripped of accents, of ".html" and of a final slash:
    // "/Blog/Caf%C3%A9.html" becomes "/blog/café.html" and then "/blog/cafe". The query is dropped
    // and the fragment kept in its own case, except an empty one. Scheme and host are compared
    // without regard to case, and http counts as the same site as https.
    expectRewrites(rewriter(),
                   {
                       {"https://www.example.com/About-Us#team", "/about-us#team"},
                       {"https://www.example.com/About-Us#", "/about-us"},
                       {"https://www.example.com/About-Us?ref=nav#team", "/about-us#team"},
                       {"https://example.com/x?a=1&amp;b=2", "/x"},
                       {"HTTP://EXAMPLE.COM/Blog/Caf%C3%A9.html", "/blog/cafe"},
                       {"https://example.com/Blog/Post-1/", "/blog/post-1"},
                       {"https://example.com", "/"},
                       {"https://www.example.com/#top", "/#top"},
                   },
                   false);
}

// A page address in another script is written the way a browser sends it; an index page is
// its folder's page.
TEST(LinkRewriterURL, WritesPagesInOtherScriptsPercentEncoded) {
    // Lowercasing has to happen on the decoded letters, not on the escapes: %D0%9E is a capital
    // Cyrillic letter and comes out as %D0%BE, its small form. Raw UTF-8 and escapes give the same
    // result. Accented Latin letters lose their accent while other scripts keep their letters, so
    // one path can hold both "cafe" and escapes.
    expectRewrites(rewriter(),
                   {
                       {"https://example.com/%D0%9E-%D0%BD%D0%B0%D1%81#team", "/%D0%BE-%D0%BD%D0%B0%D1%81#team"},
                       {"https://example.com/\xD0\x9E-\xD0\xBD\xD0\xB0\xD1\x81/", "/%D0%BE-%D0%BD%D0%B0%D1%81"},
                       {"https://www.example.com/会社概要.html", "/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81"},
                       {"https://example.com/Blog/Caf%C3%A9-%D0%BA%D0%B0%D1%84%D0%B5", "/blog/cafe-%D0%BA%D0%B0%D1%84%D0%B5"},
                       {"https://example.com/index.html", "/"},
                       {"https://example.com/blog/index.html#top", "/blog#top"},
                   },
                   false);
    // Only the attribute's value is encoded; the same word as link text stays readable UTF-8.
    EXPECT_EQ(rewriter().rewrite(R"(<a href="https://example.com/%E3%83%96%E3%83%AD%E3%82%B0">ブログ</a>)"),
              R"(<a href="/%E3%83%96%E3%83%AD%E3%82%B0">ブログ</a>)");
}

TEST(LinkRewriterURL, LeavesEverythingElseAsWritten) {
    // An address that is not rewritten must come back byte for byte. Decoding "&amp;" is meant for
    // the lookup alone; if the decoded form were returned, the markup around it would change.
    // Hosts are compared whole, so neither a longer name that starts with the site's host nor a
    // subdomain of it counts as the site. An address starting with "//" can lead to a downloaded
    // file but is not turned into a page path. Port 99999 is above 65535, so that address does not
    // parse.
    expectRewrites(rewriter(),
                   {
                       // Builder-only sections and files stay on the source site.
                       {"https://example.com/cart", "https://example.com/cart"},
                       {"https://example.com/account/login", "https://example.com/account/login"},
                       {"https://example.com/s/other.pdf", "https://example.com/s/other.pdf"},
                       {"https://example.com/feed?a=1&amp;b=2", "https://example.com/feed?a=1&amp;b=2"},
                       // Relative page links and non-http addresses.
                       {"about", "about"},
                       {"/about", "/about"},
                       {"../About-Us#team", "../About-Us#team"},
                       {"#top", "#top"},
                       {"", ""},
                       {"mailto:hello@example.com", "mailto:hello@example.com"},
                       {"tel:+15551234", "tel:+15551234"},
                       {"//example.com/About", "//example.com/About"},
                       {"javascript:void(0)", "javascript:void(0)"},
                       // Other sites, including look-alikes.
                       {"https://other.com/About?a=1&amp;b=2", "https://other.com/About?a=1&amp;b=2"},
                       {"https://example.com.evil.net/About", "https://example.com.evil.net/About"},
                       {"https://shop.example.com/About", "https://shop.example.com/About"},
                       // Rejected by the parser: comes back with the entity intact.
                       {"https://exa mple.com/a?x=1&amp;y=2", "https://exa mple.com/a?x=1&amp;y=2"},
                       {"https://example.com:99999/a?x=1&amp;y=2", "https://example.com:99999/a?x=1&amp;y=2"},
                   },
                   false);
}

TEST(LinkRewriterURL, KeepsLinksOutsideTheSiteBasePath) {
    // The file map is empty, so these results come from the page rules alone.
    const LinkRewriter underBase(url("https://example.com/en/"), {});
    // The base path is removed without regard to case, so "/EN/Contact" becomes "/contact", and
    // the base itself becomes "/". It has to match whole segments: "/english" begins with "/en"
    // but lies outside the base. Even the host's own root is outside and keeps its address.
    expectRewrites(underBase,
                   {
                       {"https://example.com/en/About-Us#team", "/about-us#team"},
                       {"https://example.com/EN/Contact", "/contact"},
                       {"https://example.com/en", "/"},
                       {"https://example.com/fr/about", "https://example.com/fr/about"},
                       {"https://example.com/english", "https://example.com/english"},
                       {"https://example.com/", "https://example.com/"},
                   },
                   false);
}

/// A site whose "/team" page kept the final "/" its old address had.
SitePages sitePages() {
    PageCapture team = test::pageCapture("https://example.com/team/", "/team");
    // The original path is what gives this page the public address "/team/", although the site
    // knows it as "/team".
    team.originalPath = "/team/";
    // Page paths are given decoded, here with raw Cyrillic letters, while the links written for
    // them are percent-encoded.
    return SitePages({"/", "/about-us", "/team", "/blog/first-post", "/\xD0\xBE-\xD0\xBD\xD0\xB0\xD1\x81"}, {team});
}

// Each page is linked at its public address, however the page or the old site wrote it.
TEST(LinkRewriterURL, LinksToAPageOfTheSiteLeadToItsPublicAddress) {
    // With the pages known, relative links can be checked against them, which the plain rewriter
    // does not attempt.
    const LinkRewriter withPages(url("https://example.com/"), assets(), sitePages());
    // A link is brought to the form of a page path and then looked up: "/about--us", "/-about-us-"
    // and "/about-us/index" all lead to "/about-us". What is written is the page's public address,
    // so "/team" gains a slash and "Team#who" becomes "/team/#who". A relative link keeps its
    // query, entity included. If no page is found, a relative link stays as written, while an
    // absolute link to the site still becomes a path, as with "/menu".
    expectRewrites(withPages,
                   {
                       {"/About-Us", "/about-us"},
                       {"/about--us", "/about-us"},
                       {"/-about-us-", "/about-us"},
                       {"/about-us/index", "/about-us"},
                       {"/about-us/", "/about-us"},
                       {"/about-us.html#team", "/about-us#team"},
                       {"about-us?x=1&amp;y=2", "/about-us?x=1&amp;y=2"},
                       {"./about-us", "/about-us"},
                       {"/blog/first-post/index.html", "/blog/first-post"},
                       {"/team", "/team/"},
                       {"/team/", "/team/"},
                       {"https://www.example.com/Team#who", "/team/#who"},
                       {"https://example.com/About-Us/", "/about-us"},
                       {"/%D0%9E-%D0%BD%D0%B0%D1%81/", "/%D0%BE-%D0%BD%D0%B0%D1%81"},
                       {"/\xD0\xBE-\xD0\xBD\xD0\xB0\xD1\x81", "/%D0%BE-%D0%BD%D0%B0%D1%81"},
                       {"/", "/"},
                       // Already public, or no page of the site: as written.
                       {"/about-us", "/about-us"},
                       {"/menu", "/menu"},
                       {"https://example.com/menu", "/menu"},  // the address it would have
                       {"/site.css", "/site.css"},
                       {"/about-us.pdf", "/about-us.pdf"},
                       {"#top", "#top"},
                       {"?page=2", "?page=2"},
                       {"mailto:hi@example.com", "mailto:hi@example.com"},
                       {"//example.com/about-us/", "//example.com/about-us/"},  // never changed
                   },
                   false);
    // Without the pages, relative links are left as the page wrote them.
    EXPECT_EQ(rewriter().rewriteURL("/About-Us"), "/About-Us");
    // The CSS pass uses the same page lookup as the attribute pass, so an unquoted url() gets the
    // final slash as well.
    EXPECT_EQ(withPages.rewrite("<a href=\"/About-Us\">x</a> url(/team)"), "<a href=\"/about-us\">x</a> url(/team/)");
}

TEST(LinkRewriterSrcset, RewritesEachCandidateAndKeepsDescriptors) {
    // The list is split at commas, each candidate's address is rewritten on its own, and the parts
    // are joined with a comma and a space. Spaces and tabs around a candidate go, but those
    // between address and descriptor stay, as the two before "800w" show. Empty candidates vanish,
    // so "1x,,b.jpg 2x," yields two entries. A candidate of two spaces is kept, and with the
    // joining space it makes the three spaces in the expected text.
    expectRewrites(rewriter(),
                   {
                       {R"(<img srcset="a.jpg 1x,b.jpg 2x">)", R"(<img srcset="/assets/a.jpg 1x, /assets/b.jpg 2x">)"},
                       {R"(<img srcset=" a.jpg 480w ,	b.jpg  800w,c.jpg">)",
                        R"(<img srcset="/assets/a.jpg 480w, /assets/b.jpg  800w, /assets/c.jpg">)"},
                       {R"(<img srcset="a.jpg 1x,,b.jpg 2x,">)", R"(<img srcset="/assets/a.jpg 1x, /assets/b.jpg 2x">)"},
                       // A blank candidate passes through untouched.
                       {R"(<img srcset="a.jpg 1x,  ,b.jpg">)", R"(<img srcset="/assets/a.jpg 1x,   , /assets/b.jpg">)"},
                       {R"(<img SrcSet='https://other.com/x.jpg 1x, c.jpg 2x'>)",
                        R"(<img SrcSet='https://other.com/x.jpg 1x, /assets/c.jpg 2x'>)"},
                       {R"(<img srcset="">)", R"(<img srcset="">)"},
                       // Only srcset splits at commas: a src holding one is one address.
                       {R"(<img src="a.jpg 1x,b.jpg 2x">)", R"(<img src="a.jpg 1x,b.jpg 2x">)"},
                   },
                   true);
}

TEST(LinkRewriterRewrite, RewritesQuotedAttributes) {
    // The attribute name keeps its case and the value its quotes, but white space around "=" is
    // dropped, line breaks included. The value ends at the same kind of quote that opened it, so
    // double quotes may stand inside single ones, and a value whose closing quote is missing or of
    // the other kind is no match. The five names are href, src, data-src, poster and srcset; a
    // name that merely ends in one of them, such as xhref, does not count. Two attributes with no
    // space between them are both found.
    expectRewrites(
        rewriter(),
        {
            {R"(<a HREF = 'https://www.example.com/About-Us#team'>)", R"(<a HREF='/about-us#team'>)"},
            {"<a\nhref\n=\n\"https://example.com/Contact\">", "<a\nhref=\"/contact\">"},
            {R"(<img Src="/s/file.pdf" data-SRC="a.jpg"><video poster='b.jpg'>)",
             R"(<img Src="/assets/file.pdf" data-SRC="/assets/a.jpg"><video poster='/assets/b.jpg'>)"},
            {R"(<a href='say "hi"' title="https://example.com/About">)", R"(<a href='say "hi"' title="https://example.com/About">)"},
            {R"(<a href="https://cdn.other.com/img.png?w=1&amp;h=2">)", R"(<a href="/assets/amp.png">)"},
            // Not an attribute of the five, or not a quoted value.
            {R"(<a xhref="https://example.com/About">)", R"(<a xhref="https://example.com/About">)"},
            {R"(<a href=https://example.com/About>)", R"(<a href=https://example.com/About>)"},
            {R"(<a href="https://example.com/About>)", R"(<a href="https://example.com/About>)"},
            {R"(<a href='https://example.com/About">)", R"(<a href='https://example.com/About">)"},
            // Nothing is parsed as HTML: attribute-like text in a script is rewritten too.
            {R"(<script>s = 'src="a.jpg"';</script>)", R"(<script>s = 'src="/assets/a.jpg"';</script>)"},
            {R"(<a href="">x</a>)", R"(<a href="">x</a>)"},
            {R"(<img src="a.jpg"src='b.jpg'>)", R"(<img src="/assets/a.jpg"src='/assets/b.jpg'>)"},
        },
        true);
}

TEST(LinkRewriterRewrite, MatchesAttributeValuesAcrossLines) {
    // The key itself holds the line break, so the value has to reach the lookup with the break
    // still in it.
    const LinkRewriter multiLine(url("https://example.com/"), {{"https://example.com/one\ntwo", "/assets/two.jpg"}});
    EXPECT_EQ(multiLine.rewrite("<img src=\"https://example.com/one\ntwo\">"), "<img src=\"/assets/two.jpg\">");
    // A line break inside srcset is not trimmed, so only the first candidate is recognised.
    EXPECT_EQ(rewriter().rewrite("<img srcset=\"a.jpg 1x,\nb.jpg 2x\">"), "<img srcset=\"/assets/a.jpg 1x, \nb.jpg 2x\">");
}

TEST(LinkRewriterRewrite, RewritesCSSAddresses) {
    // Spaces just inside the parentheses are dropped, and the quotes are kept as they were,
    // single, double or none. The function name is matched in lower case only, unlike attribute
    // names. Opening and closing quote must agree. Page links are rewritten here too, as the
    // @import line shows, and matches may follow each other directly, as in
    // "url(b.jpg)url(c.jpg)".
    expectRewrites(rewriter(),
                   {
                       {"a { background: url( 'a.jpg' ) }", "a { background: url('/assets/a.jpg') }"},
                       {R"(b { background: url("https://example.com/s/file.pdf") })", R"(b { background: url("/assets/file.pdf") })"},
                       {"c { background: url(/s/file.pdf) }", "c { background: url(/assets/file.pdf) }"},
                       {"d { background: URL(/s/file.pdf) }", "d { background: URL(/s/file.pdf) }"},
                       {"e { background: url(data:image/png;base64,AAAA) }", "e { background: url(data:image/png;base64,AAAA) }"},
                       {R"(f { background: url('a.jpg") })", R"(f { background: url('a.jpg") })"},
                       {"@import url(https://www.example.com/About);", "@import url(/about);"},
                       {"g { background: url(a.jpg),url(b.jpg)url(c.jpg) }",
                        "g { background: url(/assets/a.jpg),url(/assets/b.jpg)url(/assets/c.jpg) }"},
                       // Style attributes are reached by the CSS pass.
                       {R"t(<div style="background:url('b.jpg')">)t", R"t(<div style="background:url('/assets/b.jpg')">)t"},
                   },
                   true);
}

TEST(LinkRewriterRewrite, CopiesEverythingBetweenMatches) {
    // Holds each kind of match next to text that must survive as it is: UTF-8 letters, an entity
    // outside any attribute, and line breaks. The href gets shorter and the file addresses longer,
    // so a slip in the copying between matches would shift what follows.
    const std::string piece =
        "<p>caf\xC3\xA9 &amp; more</p>\n<a href=\"https://www.example.com/About-Us#team\">About</a>"
        "<img src='a.jpg' srcset=\"b.jpg 2x, c.jpg 3x\"><style>.x{background:url(a.jpg)}</style>\n";
    const std::string rewritten =
        "<p>caf\xC3\xA9 &amp; more</p>\n<a href=\"/about-us#team\">About</a>"
        "<img src='/assets/a.jpg' srcset=\"/assets/b.jpg 2x, /assets/c.jpg 3x\"><style>.x{background:url(/assets/a.jpg)}</style>\n";
    std::string text, expected;
    // Repeating the piece 300 times puts many matches far from the start, where a wrong offset
    // would add up and show.
    for (int i = 0; i < 300; ++i) {
        text += piece;
        expected += rewritten;
    }
    EXPECT_EQ(rewriter().rewrite(text), expected);
    // Text without a match, empty text included, has to come out equal to the input.
    EXPECT_EQ(rewriter().rewrite(""), "");
    EXPECT_EQ(rewriter().rewrite("no addresses here"), "no addresses here");
}

TEST(LinkRewriterRewrite, GivesTheSameResultFromManyThreads) {
    // One rewriter serves all the threads, so rewrite must not change shared state without
    // protection. It is declared before the threads, as are the text and the results, so that they
    // outlive them.
    const auto shared = rewriter();
    // The "t" in the raw string's delimiter is needed: the text holds a closing parenthesis
    // followed by a quote, which would end a plain raw string. The text passes through both the
    // attribute and the CSS pass.
    const std::string text = R"t(<a href="https://example.com/About">x</a><img src="a.jpg" style="background:url(b.jpg)">)t";
    const std::string expected = R"t(<a href="/about">x</a><img src="/assets/a.jpg" style="background:url(/assets/b.jpg)">)t";
    // Sized before any thread starts and not resized later, so the references the threads hold
    // stay valid.
    std::vector<std::string> results(8);
    {
        // A jthread joins when destroyed, so the closing brace of this block waits for all eight.
        // Without the block the results would be read while threads still write them.
        std::vector<std::jthread> threads;
        // The loop variable is a reference to an element, so each thread writes to a string of its
        // own and no lock is needed.
        for (auto& result : results)
            threads.emplace_back([&] {
                // Fifty rounds make it likely that the threads overlap; each round overwrites the
                // one before, and the last is compared.
                for (int i = 0; i < 50; ++i) result = shared.rewrite(text);
            });
    }
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

// The shortcuts that spare a URL parse must give exactly what the full way gives.

/// Rewriters whose roots and maps make the shortcuts take every branch (or decline).
std::vector<LinkRewriter> differentialRewriters() {
    // A copy, because auto drops the reference; the shared map stays as the other tests expect it.
    auto map = assets();
    map["https://example.com/en/about.jpg"] = "/assets/en-about.jpg";
    map["https://example.com/blog/a.jpg"] = "/assets/blog-a.jpg";
    map["http://example.com/blog/a.jpg#f"] = "/assets/blog-a-f.jpg";
    map["https://static1.squarespace.com/static/x.png?format=original"] = "/assets/x.png";
    map["https://images.squarespace-cdn.com/a.jpg?format=original#top"] = "/assets/a-top.jpg";
    map["https://static.wixstatic.com/media/abc_123~mv2.jpg#x"] = "/assets/wix-x.jpg";
    // The host is in mixed case here, so an address written the same way equals the key only
    // before its host is lowercased.
    map["https://Example.com/Upper.jpg"] = "/assets/upper.jpg";
    // By its form this address is a page link, and without its query it would be one; as a key it
    // must be found as a file first.
    map["https://example.com/About-Us?x=1"] = "/assets/query.jpg";
    // Keys that are no web address, here and in the next line, so the full way may find entries
    // for addresses that a shortcut might wave through as not being http.
    map["mailto:hi@example.com"] = "/assets/mail.txt";
    map["relative/key.jpg"] = "/assets/key.jpg";
    std::vector<LinkRewriter> rewriters;
    // The roots differ in what a shortcut may rely on: a base path, a last segment without a
    // slash, a query, a port, an escape, a user name, and an image host that is the site itself.
    // With "/blog/post" as root, "a.jpg" resolves to "/blog/a.jpg", since the last segment is
    // replaced.
    for (const char* root : {"https://example.com/", "https://www.example.com/en/", "http://example.com/blog/post",
                             "https://example.com/en/?q=1", "https://example.com:8443/shop/", "https://images.squarespace-cdn.com/",
                             "https://example.com/a%20b/", "https://user@example.com/"})
        rewriters.emplace_back(url(root), map);
    // With no files to find, each address goes on to the page rules or stays as it is.
    rewriters.emplace_back(url("https://example.com/"), std::map<std::string, std::string>{});
    // The same roots as two of those above, now with pages, so that relative links may change as
    // well.
    rewriters.emplace_back(url("https://example.com/"), map, sitePages());
    rewriters.emplace_back(url("https://www.example.com/en/"), map, sitePages());
    return rewriters;
}

/// Awkward addresses written by hand: each one is a reason for a shortcut to decline.
const std::vector<std::string>& awkwardAddresses() {
    // Grouped roughly by what makes them awkward: bare marks and dot segments, words that merely
    // begin like a scheme, odd hosts and ports, escapes and entities, the image hosts with and
    // without their size parts, relative addresses that meet the keys added above, and other
    // schemes. The one with a zero byte is built with its length, 23, because a plain literal
    // would be cut at that byte after 21 characters.
    static const std::vector<std::string> addresses = {
        "", "#", "?", "/", "//", "///", "#top", "?x=1", "?x=1#y", "a", ".", "..", "./a", "../a", "a/./b", "a/../b",
        "/a/..", "/a/.", "/a//b", "a//b", "http", "https", "httpabout", "http-page", "HTTPabout", "http:", "https:",
        "http:/example.com/a", "http:example.com/a", "httphttps://www.example.com/About", "httpx://example.com/en/a,b", "https:///a", "https://", "https://?x", "https://#x",
        "https://example.com", "https://example.com?x=1", "https://example.com#x", "https://example.com/#",
        "https://example.com/?", "https://example.com/a?", "https://example.com/a?#", "https://example.com/a#",
        "https://example.com./a", "https://.example.com/a", "https://example..com/a", "https://exa_mple.com/a",
        "https://example.com:443/a", "https://example.com:/a", "https://user@example.com/a", "https://u:p@example.com/a",
        "https://EXAMPLE.com/About", "HTTPS://example.com/About", "Https://example.com/About", "https://1.2.3.4/a",
        "https://127.1/a", "https://0x7f.1/a", "https://[::1]/a", "https://example.com/caf%C3%A9", "https://example.com/café",
        "https://exämple.com/a", "https://example.com/a b", "https://example.com/a\\b", "https://example.com\\a",
        "https://example.com/a%2Fb", "https://example.com/%41bout", "https://example.com/a?x=%41", "https://example.com/a#%41",
        "https://example.com/a#b#c", "https://example.com/a?b?c", "https://example.com/a#b?c", "https://example.com/a?x=1&amp;y=2",
        "https://example.com/a?x=1&amp;amp;y=2", "&amp;", "https://example.com/a?x=a b", "https://example.com/a#a b",
        "https://www.example.com/About-Us#team", "https://www.www.example.com/a", "https://wwwexample.com/a",
        "https://example.com/cart", "https://example.com/Cart/x", "https://example.com/s/file.pdf", "https://example.com/x.JPG",
        "https://example.com/index.html", "https://example.com/a.htm.html", "https://example.com/en", "https://example.com/EN/",
        "https://example.com/en/About", "https://example.com/english", "https://example.com/blog/post/x",
        "https://example.com/-/-", "https://example.com/~x/_y", "https://example.com/...", "https://example.com/.a/b.",
        "https://images.squarespace-cdn.com/content/v1/abc/photo.jpg?format=500w",
        "https://images.squarespace-cdn.com/content/v1/abc/photo.jpg", "https://images.squarespace-cdn.com/a.jpg#top",
        "https://images.squarespace-cdn.com/a.jpg?format=1w#top", "https://IMAGES.squarespace-cdn.com/a.jpg",
        "https://x.squarespace-cdn.com/content/v1/abc/photo.jpg?x", "https://squarespace-cdn.com/a.jpg",
        "https://static1.squarespace.com/static/x.png", "https://static1.squarespace.com/static/x.png?w=1&h=2",
        "https://static.wixstatic.com/media/abc_123~mv2.jpg/v1/fill/w_300/abc.jpg",
        "https://static.wixstatic.com/media/abc_123~mv2.jpg/v1/fill/w_300,h_200/abc.jpg",
        "https://static.wixstatic.com/media/abc_123~mv2.jpg", "https://static.wixstatic.com/media/abc_123~mv2.jpg/",
        "https://static.wixstatic.com/media/abc_123~mv2.jpg#x", "https://static.wixstatic.com/media/abc_123~mv2.jpg?w=1#x",
        "https://static.wixstatic.com/media", "https://static.wixstatic.com/media/", "https://static.wixstatic.com/Media/a/b",
        "https://static.wixstatic.com/x/media/a", "/media/abc_123~mv2.jpg/v1", "https://example.com/Upper.jpg",
        "https://Example.com/Upper.jpg", "/Upper.jpg", "Upper.jpg", "https://example.com/About-Us?x=1", "/About-Us?x=1",
        "about.jpg", "a.jpg", "/a.jpg", "a.jpg?x=1", "a.jpg#f", "/blog/a.jpg", "/blog/a.jpg#f", "a.jpg#", "post",
        "/en/about.jpg", "about.jpg?", "relative/key.jpg", "/relative/key.jpg", "mailto:hi@example.com",
        "MAILTO:hi@example.com", "tel:+1", "javascript:void(0)", "data:image/png;base64,AAAA", "ftp://example.com/a",
        "//example.com/About", "//images.squarespace-cdn.com/a.jpg", "https://example.com/a\n", "https://example.com/\t",
        std::string("https://example.com/a\0b", 23), " https://example.com/About", "https://example.com/About ",
    };
    return addresses;
}

/// Every combination of a few schemes, hosts, paths and tails, absolute and relative.
std::vector<std::string> generatedAddresses() {
    // The bare "//" takes its scheme from the root, and the capitals check that the scheme is read
    // without regard to case.
    const std::vector<std::string> schemes = {"https://", "http://", "HTTP://", "//"};
    const std::vector<std::string> hosts = {"example.com", "www.example.com", "Example.com", "images.squarespace-cdn.com",
                                            "static1.squarespace.com", "static.wixstatic.com", "other.org", "10.0.0.1",
                                            "xn--caf-dma.com", "a-b.example"};
    const std::vector<std::string> paths = {"", "/", "/About-Us", "/en/About", "/en", "/EN/x/", "/blog/a.jpg",
                                            "/media/abc_123~mv2.jpg/v1/w_1/x.jpg", "/media/abc_123~mv2.jpg", "/a.jpg",
                                            "/s/file.pdf", "/cart", "/a/./b", "/a/../b", "/a//b", "/caf%C3%A9",
                                            "/caf\xC3\xA9", "/Index.HTML", "/http", "/content/v1/abc/photo.jpg",
                                            "/%D0%BE-%D0%BD%D0%B0%D1%81", "/\xE4\xBC\x9A\xE7\xA4\xBE", "/blog/index.html"};
    const std::vector<std::string> tails = {"", "?format=500w", "?a=1&amp;b=2", "?", "#team", "#", "?x=1#T-1", "#a%20b"};
    std::vector<std::string> result;
    // Each pair of path and tail gives 40 absolute addresses, from 4 schemes and 10 hosts, and up
    // to two relative ones. With 23 paths and 8 tails that makes 7720 addresses.
    for (const auto& path : paths) {
        for (const auto& tail : tails) {
            for (const auto& scheme : schemes)
                for (const auto& host : hosts) result.push_back(scheme + host + path + tail);
            // Relative to the host's root. When path and tail are both empty, this is the empty
            // address.
            result.push_back(path + tail);
            // Without its slash the path is relative to the root's folder, and "/http" turns into
            // a word that looks like a scheme. The check is needed because substr(1) throws on an
            // empty string.
            if (!path.empty()) result.push_back(path.substr(1) + tail);
        }
    }
    return result;
}

// The full way serves as the yardstick, so no expected values are written down: for each of the 11
// rewriters and each address, both ways must return the same string. A new shortcut needs an
// address here that takes it and one that just misses it.
TEST(LinkRewriterShortcuts, GiveWhatTheFullWayGives) {
    // Copied, so that the generated addresses can be appended without changing the shared list.
    auto addresses = awkwardAddresses();
    const auto generated = generatedAddresses();
    addresses.insert(addresses.end(), generated.begin(), generated.end());
    for (const auto& rewriter : differentialRewriters()) {
        // Names the root beside the address, since the same address may fail with one root and
        // pass with another.
        SCOPED_TRACE(rewriter.siteRoot().absoluteString());
        for (const auto& address : addresses) {
            SCOPED_TRACE(address);
            EXPECT_EQ(rewriter.rewriteURL(address), rewriter.rewriteURLWithoutShortcuts(address));
        }
    }
}

}  // namespace
}  // namespace mossferry
