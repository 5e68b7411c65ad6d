// The pieces of the host's routing: rule patterns, the redirects and headers files as the
// host reads them, and request paths. The table of whole answers is in HostRoutingCases,
// run by the preview's tests and against the host's own server.

#include "core/site/HostRouting.h"

#include <gtest/gtest.h>

#include <set>

#include "core/site/HostHeaders.h"
#include "core/site/HostPath.h"
#include "core/site/HostRedirects.h"
#include "core/site/HostRulePattern.h"

namespace mossferry {
namespace {

using Captures = HostRulePattern::Captures;

// An expected nullopt means the rule does not match, while empty Captures mean that it matches and
// captures nothing. The host takes part only where the rule names one, which is why the path rules
// pass with the dummy host "h".
TEST(HostRulePattern, MatchesAsTheHostDoes) {
    struct Case {
        std::string source, path, host;
        std::optional<Captures> expected;
    };
    const std::vector<Case> cases = {
        // A placeholder is one segment; a splat anything, "/" included.
        {"/assets/:hash/:file", "/assets/0123456789abcdef/photo.png", "h", Captures{{"file", "photo.png"}, {"hash", "0123456789abcdef"}}},
        {"/assets/:hash/:file", "/assets/0a1b2c3d4e-photo.png", "h", std::nullopt},
        {"/assets/:hash/:file", "/assets/a/b/c.png", "h", std::nullopt},
        {"/shop/*", "/shop/mugs/blue", "h", Captures{{"splat", "mugs/blue"}}},
        {"/shop/*", "/shop", "h", std::nullopt},
        {"/*.jpg", "/a/b.jpg", "h", Captures{{"splat", "a/b"}}},
        // Exact, and case-sensitive; the rule's punctuation is literal.
        {"/About", "/About", "h", Captures{}},
        {"/About", "/about", "h", std::nullopt},
        {"/a.b+(c)", "/a.b+(c)", "h", Captures{}},
        {"/a.b", "/aXb", "h", std::nullopt},
        // A host placeholder is one label.
        {"https://:project.pages.dev/*", "/x", "site.pages.dev", Captures{{"project", "site"}, {"splat", "x"}}},
        {"https://:project.pages.dev/*", "/x", "abc.site.pages.dev", std::nullopt},
        {"https://site.pages.dev/*", "/x", "site.pages.dev", Captures{{"splat", "x"}}},
        {"https://site.pages.dev/*", "/x", "www.site.test", std::nullopt},
        // What the host cannot compile matches nothing.
        {"/a/*/*", "/a/b/c", "h", std::nullopt},
        {"/:x/:x", "/a/b", "h", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.host + c.path);
        EXPECT_EQ(HostRulePattern(c.source).match(c.path, c.host), c.expected);
    }
    EXPECT_FALSE(HostRulePattern("/a/*/*").isValid());
    EXPECT_FALSE(HostRulePattern("/a/b").isDynamic());
    EXPECT_TRUE(HostRulePattern("/a/:b").isDynamic());
    const HostRulePattern news("/news/:year/:slug");
    // The match gives year 2024 and slug post; both are filled into the target by name, so their
    // order there is free and one may stand in the query.
    EXPECT_EQ(news.substituted("/blog/:slug?y=:year", *news.match("/news/2024/post", "h")), "/blog/post?y=2024");
}

// A rule's source is brought to the form a request path has, or the two would never compare equal:
// spaces and non-ASCII bytes are percent-encoded, dot segments resolved, query and fragment
// dropped. A source with neither a leading slash nor a host has no such form and gives nullopt.
TEST(HostRulePattern, SourcesAreReadAsURLPaths) {
    EXPECT_EQ(HostRulePattern::normalisedSource("/Our Team"), "/Our%20Team");
    EXPECT_EQ(HostRulePattern::normalisedSource("/caf\xC3\xA9"), "/caf%C3%A9");
    EXPECT_EQ(HostRulePattern::normalisedSource("/a/./b/../c?x#y"), "/a/c");
    EXPECT_EQ(HostRulePattern::normalisedSource("https://site.test/a b"), "https://site.test/a%20b");
    EXPECT_EQ(HostRulePattern::normalisedSource("https://site.test"), "https://site.test/");
    EXPECT_EQ(HostRulePattern::normalisedSource("relative"), std::nullopt);
}

// Normalising resolves dot segments even when written %2e, and going above the root stays at the
// root, so "/%2e%2e/x" is "/x". Other escapes stay as written: "/%41" does not become "/A" until
// it is decoded.
TEST(HostPath, NormalisedAsAURLParserDoesAndDecodedOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"}, {"/", "/"}, {"/a/./b/../c", "/a/c"}, {"/%2e%2e/x", "/x"}, {"/a/%2E./", "/"},
        {"/a/..", "/"}, {"/a b", "/a%20b"}, {"/\xD0\xBE", "/%D0%BE"}, {"/x?y#z", "/x"}, {"/%41", "/%41"},
        {"/a/.", "/a/"},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(HostPath::normalised(target), expected) << target;
    EXPECT_EQ(HostPath::query("/x?a=1&b#frag"), "?a=1&b");
    // Here the "?" comes after the "#" and so belongs to the fragment.
    EXPECT_EQ(HostPath::query("/x#?not"), "");
    // An encoded slash becomes a plain one on decoding and can no longer be told from a separator.
    EXPECT_EQ(HostPath::decoded("/%D0%BE-%2F"), "/\xD0\xBE-/");
    EXPECT_EQ(HostPath::decoded("/%ZZ"), std::nullopt);
    EXPECT_EQ(HostPath::decoded("/%C3%28"), std::nullopt);  // not UTF-8
}

// Static rules are tried before dynamic ones, and the first match wins within each kind. Once a
// pattern has been read, later rules without a placeholder count as dynamic too and wait their
// turn behind it.
TEST(HostRedirects, StaticRulesFirstThenPatternsInOrder) {
    const HostRedirects redirects(
        "# comment\n"
        "/a/b /static 301\n"
        "/a/* /pattern 302\n"
        "/a/c /late 301   # counts as dynamic once a pattern came before it\n"
        "/a/b /duplicate 301\n"
        "/plain /default\n"
        "/bad-status / 404\n"
        "/insecure http://elsewhere.test/ 301\n"
        "/loop/* /loop/index.html 301\n"
        "/three tokens are too many\n"
        "no-slash /fixed 301\n"
        "/away https://elsewhere.test/x 301\n"
        "/proxied https://elsewhere.test/x 200\n");
    // Writes a match as status and target, so that one comparison covers both. A rule without a
    // status gives 302.
    const auto to = [&](const std::string& path) {
        const auto match = redirects.match(path, "h");
        return match ? std::to_string(match->status) + " " + match->to : std::string("none");
    };
    EXPECT_EQ(to("/a/b"), "301 /static");
    EXPECT_EQ(to("/a/c"), "302 /pattern");  // the pattern comes first among the dynamic ones
    EXPECT_EQ(to("/plain"), "302 /default");
    EXPECT_EQ(to("/bad-status"), "none");
    EXPECT_EQ(to("/insecure"), "none");
    // The target lies under the rule's own pattern, so following it would match the rule again.
    EXPECT_EQ(to("/loop/x"), "none");
    EXPECT_EQ(to("/three"), "none");
    EXPECT_EQ(to("/no-slash"), "301 /fixed");
    EXPECT_EQ(to("/away"), "301 https://elsewhere.test/x");
    EXPECT_EQ(to("/proxied"), "none");
    EXPECT_EQ(redirects.staticCount(), 1u);
    EXPECT_EQ(redirects.dynamicCount(), 10u);  // the line of four tokens is refused before it counts
    ASSERT_EQ(redirects.lines().size(), 12u);
    EXPECT_EQ(redirects.lines()[0].number, 2u);
}

TEST(HostHeaders, EveryMatchingBlockAppliesInOrder) {
    const HostHeaders headers(
        "/*\n  X-A: one\n  Set-Twice: a\n  Set-Twice: b\n"
        "/page\n  X-A: two\n  ! X-Default\n"
        "/empty\n"
        "/broken\n  no colon here\n  Bad Name: x\n  X-Blank:\n"
        "https://site.test:8080/*\n  X-Port: refused\n"
        "https://site.test/*\n  X-Host: yes\n");
    EXPECT_EQ(headers.ruleCount(), 3u);  // neither the empty nor the broken block, nor one with a port
    HeaderFields fields;
    // Set beforehand so that the "! X-Default" line of the "/page" block has something to remove.
    fields.set("x-default", "from the host");
    headers.apply("/page", "site.test", fields);
    EXPECT_EQ(fields.get("x-a"), "one, two");
    EXPECT_EQ(fields.get("set-twice"), "a, b");
    EXPECT_EQ(fields.get("x-default"), std::nullopt);
    EXPECT_EQ(fields.get("x-host"), "yes");
    EXPECT_EQ(fields.get("x-port"), std::nullopt);
    HeaderFields other;
    headers.apply("/broken", "other.test", other);
    EXPECT_EQ(other.get("x-host"), std::nullopt);
    EXPECT_EQ(other.get("bad name"), std::nullopt);
    EXPECT_EQ(other.get("x-blank"), std::nullopt);
}

// What a deploy sends is what the host can serve by path.
TEST(HostRouting, OnlyDeployedFilesAreFilesOfTheSite) {
    // The host's own file names are special only at the root and only as whole names, so
    // "blog/_headers" and "_worker.js.map" are ordinary files. A leading dot alone does not keep a
    // file out either.
    for (const char* deployed : {"about.html", "blog/_headers", "functions/index.html", ".well-known/x.txt", "_worker.js.map"})
        EXPECT_TRUE(HostRouting::isDeployed(deployed)) << deployed;
    // Unlike the host's own files, node_modules and .DS_Store are refused below the root as well.
    // The empty path names no file.
    for (const char* never : {"_headers", "_redirects", "_routes.json", "_worker.js", ".git/HEAD", "a/node_modules/x.js",
                              "a/.DS_Store", ".DS_Store", ""})
        EXPECT_FALSE(HostRouting::isDeployed(never)) << never;
}

}  // namespace
}  // namespace mossferry
