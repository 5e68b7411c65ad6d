/*
 * Checks how SiteHeaders derives a content security policy from a site's files, and how it renders
 * that policy with the caching and indexing rules into one headers text. The inputs are small
 * pages held in memory. HostHeaders then reads the rendered text back, so its line lengths and
 * rule count are judged as parsed and not by searching the text.
 */
#include "core/site/SiteHeaders.h"

#include <gtest/gtest.h>

#include "core/site/HostHeaders.h"

namespace mossferry {
namespace {

std::string page(const std::string& head, const std::string& body) {
    return "<!doctype html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

// The policy allows exactly what the pages use from elsewhere: the hosts of their scripts,
// stylesheets, frames, objects and form endpoints, and the digest of any inline script.
TEST(SiteHeaders, ThePolicyAllowsWhatThePagesUse) {
    // Some of these hosts must stay out of the policy: images and icons fall under the general
    // "https:" source, and an ordinary link loads nothing. The JSON block is data, not script, so
    // it needs no digest. An iframe tag in robots.txt doesn't count, because that isn't a page.
    const std::map<std::string, std::string> files = {
        {"index.html", page("<link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css2?family=Lora\">"
                            "<link rel=\"icon\" href=\"https://icons.test/favicon.ico\">",
                            "<iframe src=\"https://www.youtube-nocookie.com/embed/x\"></iframe>"
                            "<iframe src=\"//maps.test:8080/embed\"></iframe><img src=\"https://images.test/a.jpg\">")},
        {"contact.html", page("<script src=\"https://widgets.test/book.js\"></script><script>go()</script>"
                              "<script type=\"application/ld+json\">{\"@type\":\"Bakery\"}</script>",
                              "<form action=\"https://forms.test/send\"></form><embed src=\"http://docs.test/a.pdf\">"
                              "<button onclick=\"go()\">Go</button><a href=\"https://elsewhere.test/\">x</a>")},
        {"site.css", "@import \"https://styles.test/more.css\"; body{background:url(https://images.test/b.png)}"},
        {"robots.txt", "<iframe src=\"https://not-a-page.test/\">"},
    };
    const std::string policy = SiteHeaders::contentSecurityPolicy(files);
    // go(), the script and the handler alike, by its SHA-256 digest in base64 (openssl dgst -sha256).
    const std::string go = "'sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw='";
    // The order of directives and hosts is fixed by this comparison. An address without a scheme
    // keeps none, so "//maps.test:8080/embed" gives "maps.test:8080". The form's host appears
    // under both connect-src and form-action. The click handler is what calls for 'unsafe-hashes',
    // and a site with neither objects nor scripts gets object-src 'none' and a bare script-src.
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self' 'unsafe-hashes' " + go + " https://widgets.test; "
              "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com https://styles.test; "
              "img-src 'self' data: blob: https:; font-src 'self' data: https:; media-src 'self' data: blob: https:; "
              "frame-src 'self' https://www.youtube-nocookie.com maps.test:8080; connect-src 'self' https://forms.test; "
              "form-action 'self' https://forms.test; object-src 'self' http://docs.test; base-uri 'self'; "
              "frame-ancestors 'self'");
    // A site of its own pages only.
    EXPECT_EQ(SiteHeaders::contentSecurityPolicy(
                  std::map<std::string, std::string>{{"index.html", page("", "<a href=\"/about\">About</a>")}}),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
              "font-src 'self' data: https:; media-src 'self' data: blob: https:; frame-src 'self'; connect-src 'self'; "
              "form-action 'self'; object-src 'none'; base-uri 'self'; frame-ancestors 'self'");
}

TEST(SiteHeaders, APolicyOfManyHostsStillFitsTheHostsLine) {
    std::string frames;
    // Two hundred different hosts take about 6,090 characters with their spaces, all in one
    // directive.
    for (int i = 0; i < 200; ++i) frames += "<iframe src=\"https://embed-" + std::to_string(i) + ".example.test/\"></iframe>";
    const std::string text = SiteHeaders::render(std::map<std::string, std::string>{{"index.html", page("", frames)}}, std::nullopt);
    const HostHeaders headers(text);
    for (const auto& line : headers.lines()) EXPECT_LE(line.length, HostHeaders::maxLineLength) << line.text;
    // When the list is too long, frame-src falls back to any https host. The directive for scripts
    // must not be loosened along with it.
    EXPECT_NE(text.find("frame-src 'self' https:;"), std::string::npos);
    EXPECT_NE(text.find("script-src 'self';"), std::string::npos);
}

TEST(SiteHeaders, TheFileHoldsTheCacheRuleAndHidesThePagesCopyWhenAsked) {
    const std::map<std::string, std::string> files = {{"index.html", page("", "")}};
    const std::string plain = SiteHeaders::render(files, std::nullopt);
    // The line break in front shows that the path starts its own line. The age is 365 days in
    // seconds, and "immutable" tells browsers not to ask again, so changed content needs a new
    // address.
    EXPECT_NE(plain.find("\n/assets/:hash/:file\n  Cache-Control: public, max-age=31536000, immutable\n"), std::string::npos);
    EXPECT_EQ(plain.find("X-Robots-Tag"), std::string::npos);
    const std::string hidden = SiteHeaders::render(files, "harbour-bakery.pages.dev");
    // The rule names the full host, so the same files served under another domain can still be
    // indexed. It has to come last in the text.
    EXPECT_TRUE(hidden.ends_with("https://harbour-bakery.pages.dev/*\n  X-Robots-Tag: noindex\n")) << hidden;
    // The noindex header forms a third rule of its own and isn't added to one of the other two.
    EXPECT_EQ(HostHeaders(hidden).ruleCount(), 3u);
}

}  // namespace
}  // namespace mossferry
