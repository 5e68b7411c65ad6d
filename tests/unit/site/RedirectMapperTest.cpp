#include "core/site/RedirectMapper.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/project/ProjectJSON.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

// The page URL is made from the new path, so a move shows only in originalPath: capture("/about",
// "/about.html") has no .html anywhere else.
PageCapture capture(const std::string& path, const std::string& originalPath) {
    PageCapture page = test::pageCapture("https://example.com" + path, path);
    page.originalPath = originalPath;
    page.lang = "";
    return page;
}

using Rules = std::vector<RedirectRule>;

// An empty flag set yields no section rules, which leaves the page rules alone in the result.
Rules pageRules(const std::vector<PageCapture>& captures) {
    return RedirectMapper::rules(captures, SitePlatform::squarespace, {});
}

/// The rules without the old addresses written in their other forms (with a final "/", as a
/// ".html" file).
Rules primary(const Rules& rules, std::size_t count) { return Rules(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(std::min(count, rules.size()))); }

}  // namespace

void PrintTo(const RedirectRule& rule, std::ostream* out) { *out << rule.from << " " << rule.to << " " << rule.status; }

namespace {

// A moved page keeps every way its old address was linked within one redirect of its public
// address: the host matches rules exactly, so the address with a final "/" and as a ".html"
// file need rules of their own.
TEST(RedirectMapperPages, RedirectsOldAddressesOfMovedPagesInEachForm) {
    EXPECT_EQ(pageRules({capture("/about-us", "/About-Us")}),
              (Rules{{"/About-Us", "/about-us", 301}, {"/About-Us/", "/about-us", 301}, {"/About-Us.html", "/about-us", 301}}));
    // A page whose old address ended in "/" keeps that form as its public address.
    EXPECT_EQ(pageRules({capture("/about-us", "/About-Us/")}),
              (Rules{{"/About-Us", "/about-us/", 301}, {"/About-Us/", "/about-us/", 301},
                     {"/About-Us.html", "/about-us/", 301}}));
    EXPECT_EQ(pageRules({capture("/about", "/about.html")}), (Rules{{"/about.html", "/about", 301}}));
    // Unchanged addresses; the host answers their other forms itself.
    EXPECT_EQ(pageRules({capture("/about", "/about"), capture("/team", "/team/"), capture("/", "/"),
                         capture("/", "//")}),
              Rules{});
    // Every primary rule comes first, then the other forms.
    EXPECT_EQ(pageRules({capture("/a", "/A"), capture("/b", "/B")}),
              (Rules{{"/A", "/a", 301}, {"/B", "/b", 301}, {"/A/", "/a", 301}, {"/A.html", "/a", 301},
                     {"/B/", "/b", 301}, {"/B.html", "/b", 301}}));
}

TEST(RedirectMapperPages, TheOtherFormsStayWithinTheHostsStaticRules) {
    std::vector<PageCapture> captures;
    for (int i = 0; i < 900; ++i) captures.push_back(capture("/p" + std::to_string(1000 + i), "/P" + std::to_string(1000 + i)));
    const Rules rules = pageRules(captures);
    ASSERT_EQ(rules.size(), 2000u);
    for (std::size_t i = 0; i < 900; ++i) EXPECT_FALSE(rules[i].from.ends_with('/') || rules[i].from.ends_with(".html"));
}

// The host refuses a deployment whose redirects file holds a longer line.
TEST(RedirectMapperPages, NoRuleIsLongerThanTheHostTakes) {
    std::string longPath = "/";
    for (int i = 0; i < 60; ++i) longPath += "\xE6\x98\xA5";  // 60 characters, 540 bytes once encoded
    const Rules rules = pageRules({capture(longPath, longPath), capture("/a", "/A")});
    EXPECT_EQ(rules, (Rules{{"/A", "/a", 301}, {"/A/", "/a", 301}, {"/A.html", "/a", 301}}));
}

TEST(RedirectMapperPages, NeverShadowsAnotherPage) {
    // "/team" is the new address of one page and the old one of another.
    EXPECT_EQ(primary(pageRules({capture("/team", "/Team"), capture("/team-1", "/team/")}), 2),
              (Rules{{"/Team", "/team", 301}, {"/Team/", "/team", 301}}));
}

TEST(RedirectMapperPages, GivesOneRulePerOldPathToTheFirstNewPath) {
    const Rules rules = pageRules({capture("/b", "/Old/"), capture("/c", "/Other"), capture("/a", "/Old")});
    EXPECT_EQ(primary(rules, 2), (Rules{{"/Old", "/a", 301}, {"/Other", "/c", 301}}));
}

TEST(RedirectMapperPages, PercentEncodesOldPaths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Our Team", "/Our%20Team"},
        {"/\xC3\x9C" "ber-uns", "/%C3%9Cber-uns"},
        {"/caf\xC3\xA9/men\xC3\xBC", "/caf%C3%A9/men%C3%BC"},
        {"/100%", "/100%25"},
        {"/a;b?c#d\"e<f>", "/a%3Bb%3Fc%23d%22e%3Cf%3E"},
        {"/a-b_c.d~e!$&'()*+,=:@", "/a-b_c.d~e!$&'()*+,=:@"},
    };
    for (const auto& [old, encoded] : cases) {
        SCOPED_TRACE(old);
        EXPECT_EQ(pageRules({capture("/new", old)}).front(), (RedirectRule{encoded, "/new", 301}));
    }
}

// The host matches a rule against the path as a browser sends it, so both ends are percent-encoded.
// Its own redirect of a path that is not ASCII fails, so those pages get rules for it.
TEST(RedirectMapperPages, PagesInOtherScriptsAndIndexPages) {
    const std::string onas = "/%D0%BE-%D0%BD%D0%B0%D1%81", kaisha = "/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81";
    const std::string oldOnas = "/%D0%9E-%D0%BD%D0%B0%D1%81";
    EXPECT_EQ(pageRules({capture("/\u043e-\u043d\u0430\u0441", "/\u041e-\u043d\u0430\u0441")}),
              (Rules{{oldOnas, onas, 301}, {onas + "/", onas, 301}, {onas + ".html", onas, 301},
                     {oldOnas + "/", onas, 301}, {oldOnas + ".html", onas, 301}}));
    EXPECT_EQ(pageRules({capture("/\u4f1a\u793e\u6982\u8981", "/\u4f1a\u793e\u6982\u8981.html")}),
              (Rules{{kaisha + ".html", kaisha, 301}, {kaisha + "/", kaisha, 301}}));
    // A page kept in its folder form answers at "/о-нас/".
    EXPECT_EQ(pageRules({capture("/\u043e-\u043d\u0430\u0441", "/\u043e-\u043d\u0430\u0441/"),
                         capture("/\u4f1a\u793e\u6982\u8981", "/\u4f1a\u793e\u6982\u8981")}),
              (Rules{{onas, onas + "/", 301}, {onas + "/index.html", onas + "/", 301}, {kaisha + "/", kaisha, 301},
                     {kaisha + ".html", kaisha, 301}}));
    // The address of an index page is kept, as a move to its folder's page.
    EXPECT_EQ(pageRules({capture("/", "/index.html"), capture("/blog", "/blog/index.html")}),
              (Rules{{"/index.html", "/", 301}, {"/blog/index.html", "/blog", 301}}));
}

TEST(RedirectMapperSections, SendsBuilderSectionsHomeByPlatformAndFlag) {
    using enum FeatureFlag;
    // The from field lists the expected sources in the order they are produced: store, then blog,
    // then members. The target and status are the same for each, "/" and 302, and are added in the
    // loop.
    struct Case {
        SitePlatform platform;
        std::set<FeatureFlag> flags;
        std::vector<std::string> from;
    };
    const std::vector<Case> cases = {
        {SitePlatform::squarespace, {store}, {"/cart", "/commerce/*", "/shop/*"}},
        {SitePlatform::unknown, {store}, {"/cart", "/commerce/*", "/shop/*"}},
        {SitePlatform::wix, {store}, {"/product-page/*", "/shop/*"}},
        {SitePlatform::wix, {blog}, {"/post/*"}},
        {SitePlatform::squarespace, {blog}, {}},
        {SitePlatform::unknown, {blog}, {}},
        {SitePlatform::squarespace, {members}, {"/account/*"}},
        {SitePlatform::wix, {members, blog, store}, {"/product-page/*", "/shop/*", "/post/*", "/account/*"}},
        {SitePlatform::wix, {gallery, form, video, embed}, {}},
        {SitePlatform::squarespace, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(SitePlatforms::raw(c.platform)) + " " + std::to_string(c.flags.size()));
        Rules expected;
        for (const auto& from : c.from) expected.push_back({from, "/", 302});
        // The unmoved home page adds no rule of its own, so only section rules can appear.
        EXPECT_EQ(RedirectMapper::rules({capture("/", "/")}, c.platform, c.flags), expected);
    }
}

TEST(RedirectMapperSections, FollowPageRulesAndSkipRealPages) {
    const auto rules = [](std::vector<PageCapture> captures) {
        return RedirectMapper::rules(captures, SitePlatform::squarespace, {FeatureFlag::store});
    };
    EXPECT_EQ(rules({capture("/about-us", "/About-Us")}),
              (Rules{{"/About-Us", "/about-us", 301}, {"/About-Us/", "/about-us", 301}, {"/About-Us.html", "/about-us", 301},
                     {"/cart", "/", 302}, {"/commerce/*", "/", 302}, {"/shop/*", "/", 302}}));
    EXPECT_EQ(rules({capture("/shop", "/shop")}), (Rules{{"/cart", "/", 302}, {"/commerce/*", "/", 302}}));
    EXPECT_EQ(rules({capture("/shop/mugs", "/shop/mugs"), capture("/cart", "/cart")}), (Rules{{"/commerce/*", "/", 302}}));
    // Only a whole path segment counts as being under a section.
    EXPECT_EQ(rules({capture("/shopping", "/shopping"), capture("/carts", "/carts")}),
              (Rules{{"/cart", "/", 302}, {"/commerce/*", "/", 302}, {"/shop/*", "/", 302}}));
    // A moved page already claimed the old address.
    EXPECT_EQ(rules({capture("/cart-page", "/cart")}),
              (Rules{{"/cart", "/cart-page", 301}, {"/cart/", "/cart-page", 301}, {"/cart.html", "/cart-page", 301},
                     {"/commerce/*", "/", 302}, {"/shop/*", "/", 302}}));
}

TEST(RedirectMapperRender, WritesOneLinePerRule) {
    EXPECT_EQ(RedirectMapper::render({}), "");
    EXPECT_EQ(RedirectMapper::rules({capture("/about", "/about")}, SitePlatform::wix, {}), Rules{});
    // Spaces separate the three fields, which works because spaces within old paths have already
    // been encoded as %20.
    EXPECT_EQ(RedirectMapper::render({{"/Our-Team", "/our-team", 301}, {"/shop/*", "/", 302}}),
              "/Our-Team /our-team 301\n/shop/* / 302\n");
}

TEST(RedirectMapperRule, RoundTripsThroughJSONAndHashesByAllFields) {
    const RedirectRule rule{"/Caf%C3%A9", "/cafe", 301};
    // Keys are written in alphabetical order, so status comes before to.
    EXPECT_EQ(rule.encoded().encoded(), R"({"from":"/Caf%C3%A9","status":301,"to":"/cafe"})");
    EXPECT_EQ(RedirectRule::decoded(JSONValue::parse(rule.encoded().encoded())), rule);
    // A whole number written as 302.0 is accepted as a status, and an unknown key is ignored.
    EXPECT_EQ(RedirectRule::decoded(JSONValue::parse(R"({"from":"/a","to":"/","status":302.0,"x":1})")),
              (RedirectRule{"/a", "/", 302}));
    // In turn: a missing field, a target of the wrong type, a status given as a string, and a
    // value that is not an object.
    for (const auto* bad : {R"({"to":"/","status":301})", R"({"from":"/a","to":3,"status":301})",
                            R"({"from":"/a","to":"/","status":"301"})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(RedirectRule::decoded(JSONValue::parse(bad)), DecodingError);
    }
    // Four entries leave three: the repeated rule collapses, while the others differ from it only
    // in status or only in target and must both be kept.
    const std::unordered_set<RedirectRule> set = {rule, rule, {"/Caf%C3%A9", "/cafe", 302}, {"/Caf%C3%A9", "/x", 301}};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace mossferry
