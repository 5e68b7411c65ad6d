/*
 * Checks the requests that Rebuilder composes for the design, for a page and for a tweak, without
 * sending anything. Fixture functions build a small two-page site, its asset map, a design and a
 * built page; whole requests made from them are compared with golden files. Further tests look at
 * what must not be sent, where the cache marker sits, and the order of the content. The pieces of
 * text are then checked one by one with edge cases, and the last two tests cover which title and
 * description survive an answer.
 */
#include "core/rebuild/Rebuilder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/claude/Content.h"
#include "core/rebuild/Prompts.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

// Ends in a slash because file names are appended directly.
const std::string fixtures = std::string(MOSSFERRY_FIXTURES) + "/rebuild/";

/// A capture of `address` with every other field empty.
PageCapture capture(std::string_view address) {
    // The values go by position, so they have to follow the order of the members of PageCapture.
    return PageCapture{url(address), "", "", "", "", "", false, {}, {}, {}, {}, {}, "en", {}};
}

// A two-page Squarespace site. The hero image was downloaded under its full-resolution address
// only, the logo under its own address, and one image failed to download.
PageCapture homeCapture() {
    PageCapture home = capture("https://www.fernandmoss.test/");
    home.path = "/";
    home.originalPath = "/";
    home.title = "Fern & Moss";
    home.metaDescription = "Hand-made terrariums";
    home.reducedHTML = "<h1>Fern &amp; Moss</h1>\n<p>Hand-made terrariums.</p>";
    // The three addresses take different ways through the asset map: hero.jpg is found only by its
    // full-resolution address, logo.png directly, and missing.gif not at all.
    home.assetURLs = {url("https://images.squarespace-cdn.com/content/v1/5f/hero.jpg?format=1500w"),
                      url("https://images.squarespace-cdn.com/content/v1/5f/logo.png"),
                      url("https://www.fernandmoss.test/s/missing.gif")};
    home.nav = {{"Home", "/"}, {"About us", "/about-us"}};
    home.lang = "en";
    home.screenshotFiles = {"home-0.jpg", "home-1.jpg"};
    return home;
}

// The page behind the page and tweak requests. It is marked as cut short and has two forms, one of
// them with an unlabelled field, so the golden page request covers those branches as well.
PageCapture aboutCapture() {
    PageCapture about = capture("https://www.fernandmoss.test/about-us");
    about.path = "/about-us";
    about.originalPath = "/about-us";
    about.title = "About us";
    about.reducedHTML = "<h2>Our story</h2>\n<p>Since 2019.</p>";
    about.truncated = true;
    about.assetURLs = {url("https://images.squarespace-cdn.com/content/v1/5f/team.jpg")};
    about.forms = {CapturedForm{{{"name", "text", "Name", true},
                                 {"email", "email", "", true},
                                 {"message", "textarea", "Message", false}}},
                   CapturedForm{{{"newsletter", "email", "Newsletter", false}}}};
    about.nav = {{"Home", "/"}};
    about.lang = "en";
    return about;
}

// Maps the address an image was downloaded from to its local path. No page uses unused.jpg, which
// lets a test check that a request lists the page's own images only.
Rebuilder::AssetMap fixtureAssetMap() {
    return {
        {"https://images.squarespace-cdn.com/content/v1/5f/hero.jpg?format=original", "/assets/1a2b3c4d5e-hero.jpg"},
        {"https://images.squarespace-cdn.com/content/v1/5f/logo.png", "/assets/2b3c4d5e6f-logo.png"},
        {"https://images.squarespace-cdn.com/content/v1/5f/team.jpg", "/assets/3c4d5e6f7a-team.jpg"},
        {"https://images.squarespace-cdn.com/content/v1/5f/unused.jpg", "/assets/4d5e6f7a8b-unused.jpg"},
    };
}

// Header, footer and head must never reach a page call; the markers make that visible.
DesignSystem fixtureDesign() {
    // The order is stylesheet, header, footer, head, notes. Only the first and the last belong in
    // a page request.
    return {"body { margin: 0; }\n.hero { min-height: 60vh; }",
            "<header>HEADER-NOT-SENT</header>",
            "<footer>FOOTER-NOT-SENT</footer>",
            "<link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css2?family=Lora\">",
            "- .hero: the full-width first band"};
}

// The notes hold a marker text, because the notes of an earlier answer must not go out again with
// a tweak.
BuiltPage fixtureBuilt() {
    return {"/about-us", "Our story, told", "How we began",
            "<section class=\"hero\"><h1>Our story</h1></section>", ".story { color: green; }",
            "NOTES-NOT-SENT", "0123abcd"};
}

std::vector<PageCapture> fixturePages() { return {homeCapture(), aboutCapture()}; }

// Covers the system blocks, the messages and the schema. A change to another setting of the
// request would not show in the golden files. The newline at the end matches those files.
std::string encoded(const ClaudeRequest& request) {
    return JSONValue::object({{"system", request.system},
                              {"messages", request.messages},
                              {"schema", request.schema}})
               .encoded({.pretty = true}) +
           "\n";
}

// The text is the last block, because the screenshots come before it. The result refers into
// `request`, which therefore has to outlive it.
const std::string& userText(const ClaudeRequest& request) {
    const JSONValue::Array& content = *request.messages.at(0)["content"].array();
    return *content.back()["text"].string();
}

/// Every "cache_control" member anywhere in `value`, as the paths that lead to it.
void collectCacheMarkers(const JSONValue& value, const std::string& path, std::vector<std::string>& out) {
    if (const auto* object = value.object()) {
        for (const auto& [key, member] : *object) {
            // Records the path of the object that carries the marker, not of the marker itself, so
            // a marked second system block gives "system[1]".
            if (key == "cache_control") out.push_back(path);
            collectCacheMarkers(member, path + "." + key, out);
        }
    } else if (const auto* array = value.array()) {
        for (std::size_t i = 0; i < array->size(); ++i)
            collectCacheMarkers((*array)[i], path + "[" + std::to_string(i) + "]", out);
    }
}

// Looks through the system blocks first and then the messages, so the paths come out in that
// order. The schema is not searched.
std::vector<std::string> cacheMarkers(const ClaudeRequest& request) {
    std::vector<std::string> out;
    collectCacheMarkers(JSONValue(request.system), "system", out);
    collectCacheMarkers(JSONValue(request.messages), "messages", out);
    return out;
}

TEST(Prompts, SystemPromptsAreTheFixedTexts) {
    // Byte for byte, so a change of wording in the prompt has to be made in the fixture too.
    EXPECT_EQ(Prompts::rebuildSystem(), test::readFile(fixtures + "rebuild-system.txt"));
    EXPECT_EQ(Prompts::designSystem(), test::readFile(fixtures + "design-system.txt"));
}

TEST(Prompts, DesignBlockCarriesNotesAndStylesheetOnly) {
    // Header, footer and head are left out, and the closing sentence tells the model that the
    // first two are added later. The notes come before the stylesheet.
    EXPECT_EQ(Prompts::designBlock(fixtureDesign()),
              "<design_system>\n"
              "The site's shared stylesheet (/site.css). Reuse these classes; put only page-specific "
              "additions in pageCSS.\n"
              "<notes>\n- .hero: the full-width first band\n</notes>\n"
              "<site_css>\nbody { margin: 0; }\n.hero { min-height: 60vh; }\n</site_css>\n"
              "The shared header and footer are inserted around your bodyHTML automatically. Do not "
              "repeat them.\n"
              "</design_system>");
}

TEST(RebuilderRequests, MatchGoldenFiles) {
    const auto pages = fixturePages();
    const auto assets = fixtureAssetMap();
    struct Case {
        const char* golden;
        ClaudeRequest request;
    };
    // The three requests also differ in their screenshots: two tiles for the design, one for the
    // page and none for the tweak.
    const Case cases[] = {
        {"design-request.json",
         Rebuilder::designRequest(homeCapture(), {"tile-one", "tile-two"}, "Fern & Moss",
                                  SitePlatform::squarespace, pages, assets)},
        {"page-request.json",
         Rebuilder::pageRequest(aboutCapture(), {"tile-three"}, fixtureDesign(), pages, assets)},
        {"tweak-request.json",
         Rebuilder::tweakRequest(aboutCapture(), fixtureBuilt(), "Make the heading blue.", {},
                                 fixtureDesign(), pages, assets)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        EXPECT_EQ(encoded(c.request), test::readFile(fixtures + c.golden));
    }
}

TEST(RebuilderRequests, OnlyThePageSystemCarriesTheCacheMarkerAndNoSharedChromeIsSent) {
    const auto pages = fixturePages();
    const auto assets = fixtureAssetMap();
    const auto design = Rebuilder::designRequest(homeCapture(), {"tile"}, "Fern & Moss",
                                                 SitePlatform::squarespace, pages, assets);
    const auto page = Rebuilder::pageRequest(aboutCapture(), {"tile"}, fixtureDesign(), pages, assets);
    const auto tweak = Rebuilder::tweakRequest(aboutCapture(), fixtureBuilt(), "x", {"tile"},
                                               fixtureDesign(), pages, assets);

    // The design request carries no marker at all.
    EXPECT_TRUE(cacheMarkers(design).empty());
    for (const auto* request : {&page, &tweak}) {
        // The marker sits on the second system block, so the cached prefix takes in the fixed
        // prompt and the design block, but nothing that belongs to a single page.
        EXPECT_EQ(cacheMarkers(*request), std::vector<std::string>{"system[1]"});
        // Page and tweak requests must have the same system blocks, as a cached prefix is only
        // found again when it matches exactly.
        EXPECT_EQ(request->system, Rebuilder::pageSystem(fixtureDesign()));
        EXPECT_EQ(request->schema, RebuildSchemas::page());
        const std::string body = encoded(*request);
        // The texts come from the header, the footer, the head, the old notes and an image that is
        // not on this page.
        for (const char* secret : {"HEADER-NOT-SENT", "FOOTER-NOT-SENT", "family=Lora", "NOTES-NOT-SENT", "unused.jpg"})
            EXPECT_EQ(body.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(design.schema, RebuildSchemas::design());
    // The page does have two forms, but a tweak request does not list them.
    EXPECT_EQ(userText(tweak).find("Forms on this page:"), std::string::npos);
}

TEST(RebuilderRequests, PageSystemDiffersBetweenDesignsOnlyInTheDesignBlock) {
    DesignSystem other = fixtureDesign();
    // Only the stylesheet changes, so a difference in the first block would mean that design text
    // had leaked into the fixed part.
    other.css = "main { padding: 2rem; }";
    const auto first = Rebuilder::pageSystem(fixtureDesign());
    const auto second = Rebuilder::pageSystem(other);
    // ASSERT, because both blocks are read by index below.
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], Content::text(Prompts::rebuildSystem()));
    EXPECT_EQ(first[0], second[0]);
    // The second argument asks for the cache marker; the fixed prompt above is built without it.
    EXPECT_EQ(second[1], Content::text(Prompts::designBlock(other), true));
    EXPECT_NE(first[1], second[1]);
}

TEST(RebuilderRequests, ScreenshotsPrecedeTheTextInTheGivenOrder) {
    const auto pages = fixturePages();
    const auto none = Rebuilder::pageRequest(aboutCapture(), {}, fixtureDesign(), pages, {});
    ASSERT_EQ(none.messages.size(), 1u);
    EXPECT_EQ(none.messages[0]["role"], JSONValue("user"));
    // Without screenshots only the text block is left, with no empty image in its place.
    ASSERT_EQ(none.messages[0]["content"].array()->size(), 1u);
    EXPECT_EQ(none.messages[0]["content"][0]["type"], JSONValue("text"));

    const auto three = Rebuilder::pageRequest(aboutCapture(), {"a", "b", "c"}, fixtureDesign(), pages, {});
    const auto& content = *three.messages[0]["content"].array();
    // Three images and one text. The images must keep their order, since the prompt describes them
    // as running from top to bottom.
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0], Content::jpeg("a"));
    EXPECT_EQ(content[1], Content::jpeg("b"));
    EXPECT_EQ(content[2], Content::jpeg("c"));
    EXPECT_EQ(content[3]["type"], JSONValue("text"));
}

TEST(RebuilderRequests, DesignRequestForAnUnknownPlatformWithoutNavigation) {
    PageCapture home = homeCapture();
    // Without links the heading stays and is followed by an empty line, as the expected text below
    // shows.
    home.nav.clear();
    const auto request =
        Rebuilder::designRequest(home, {}, "fernandmoss.test", SitePlatform::unknown, {home}, {});
    // Refers into `request`, which is a named variable for that reason.
    const std::string& text = userText(request);
    // Only the beginning is compared, up to the page content. The sentence about the screenshots
    // is there even though none are passed.
    EXPECT_TRUE(text.starts_with("Site: fernandmoss.test (migrating from Unknown platform). Above: "
                                 "screenshots of the home page, top to bottom.\n\nOriginal navigation:\n"
                                 "\n\nNew site pages (use these paths in the nav):\n- /  (Fern & Moss)  "
                                 "was https://www.fernandmoss.test/\n\nAsset map (original \u2192 local):\n"
                                 "(none)\n\n<page_content "))
        << text;
    // A design request has one system block, where a page request has two.
    ASSERT_EQ(request.system.size(), 1u);
    EXPECT_EQ(request.system[0], Content::text(Prompts::designSystem()));
}

TEST(RebuilderPieces, PageList) {
    // No pages give an empty string, while missing assets and forms are written as "(none)".
    EXPECT_EQ(Rebuilder::pageList({}), "");
    EXPECT_EQ(Rebuilder::pageList(fixturePages()),
              "- /  (Fern & Moss)  was https://www.fernandmoss.test/\n"
              "- /about-us  (About us)  was https://www.fernandmoss.test/about-us");
}

// The page's own address is looked up first, and its full-resolution form only if that finds
// nothing. The line always shows the address as the page has it, because the model meets that one
// in the HTML.
TEST(RebuilderPieces, AssetLinesUseTheFullResolutionFallbackAndShowThePagesOwnAddress) {
    // both.jpg is stored under two addresses, so the case for it shows which lookup comes first.
    // The Wix entry has no size in its path, unlike the address on the page.
    const Rebuilder::AssetMap assets = {
        {"https://images.squarespace-cdn.com/a/hero.jpg?format=original", "/assets/1111111111-hero.jpg"},
        {"https://images.squarespace-cdn.com/a/both.jpg?format=300w", "/assets/2222222222-small.jpg"},
        {"https://images.squarespace-cdn.com/a/both.jpg?format=original", "/assets/3333333333-big.jpg"},
        {"https://static.wixstatic.com/media/abc~mv2.jpg", "/assets/4444444444-abc.jpg"},
        {"https://cdn.example.test/plain.png", "/assets/5555555555-plain.png"},
    };
    struct Case {
        const char* name;
        std::vector<const char*> assets;
        std::string expected;
    };
    const Case cases[] = {
        {"no assets", {}, "(none)"},
        {"all missing",
         {"https://cdn.example.test/gone.png", "https://images.squarespace-cdn.com/a/gone.jpg?format=500w"},
         "(none)"},
        {"direct hit", {"https://cdn.example.test/plain.png"},
         "- https://cdn.example.test/plain.png \u2192 /assets/5555555555-plain.png"},
        {"squarespace full resolution",
         {"https://images.squarespace-cdn.com/a/hero.jpg?format=1500w"},
         "- https://images.squarespace-cdn.com/a/hero.jpg?format=1500w \u2192 /assets/1111111111-hero.jpg"},
        {"wix full resolution",
         {"https://static.wixstatic.com/media/abc~mv2.jpg/v1/fill/w_600,h_400/abc.jpg"},
         "- https://static.wixstatic.com/media/abc~mv2.jpg/v1/fill/w_600,h_400/abc.jpg \u2192 "
         "/assets/4444444444-abc.jpg"},
        {"own address wins over the full-resolution one",
         {"https://images.squarespace-cdn.com/a/both.jpg?format=300w"},
         "- https://images.squarespace-cdn.com/a/both.jpg?format=300w \u2192 /assets/2222222222-small.jpg"},
        {"order kept, missing skipped",
         {"https://images.squarespace-cdn.com/a/hero.jpg?format=1500w", "https://cdn.example.test/gone.png",
          "https://cdn.example.test/plain.png"},
         "- https://images.squarespace-cdn.com/a/hero.jpg?format=1500w \u2192 /assets/1111111111-hero.jpg\n"
         "- https://cdn.example.test/plain.png \u2192 /assets/5555555555-plain.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so addresses do not pile up from one case to the next.
        PageCapture page = capture("https://www.fernandmoss.test/");
        for (const char* asset : c.assets) page.assetURLs.push_back(url(asset));
        EXPECT_EQ(Rebuilder::assetLines(page, assets), c.expected);
    }
}

// Each form gets a line of its own, with its fields separated by semicolons. The type stands in
// brackets, followed by "required" where it applies.
TEST(RebuilderPieces, FormLines) {
    struct Case {
        const char* name;
        std::vector<CapturedForm> forms;
        std::string expected;
    };
    // A form without fields still gets its line, so the numbers keep matching the position of each
    // form on the page.
    const Case cases[] = {
        {"no forms", {}, "(none)"},
        {"labels, names and required",
         {CapturedForm{{{"name", "text", "Name", true},
                        {"email", "email", "Email", true},
                        {"message", "textarea", "Message", false}}}},
         "Form 1: Name [text, required]; Email [email, required]; Message [textarea]"},
        {"empty label falls back to the name",
         {CapturedForm{{{"phone", "tel", "", false}}}}, "Form 1: phone [tel]"},
        {"numbered from one, one line each",
         {CapturedForm{{{"q", "search", "Search", false}}}, CapturedForm{{{"email", "email", "", true}}}},
         "Form 1: Search [search]\nForm 2: email [email, required]"},
        {"form without fields", {CapturedForm{}}, "Form 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageCapture page = capture("https://www.fernandmoss.test/");
        page.forms = c.forms;
        EXPECT_EQ(Rebuilder::formLines(page), c.expected);
    }
}

TEST(RebuilderPieces, NavigationLines) {
    PageCapture page = capture("https://www.fernandmoss.test/");
    EXPECT_EQ(Rebuilder::navigationLines(page), "");
    page.nav = {{"Shop", "https://shop.example.test/"}, {"About", "/about-us"}};
    // Links to other sites and local paths are both written as they are, in the order of the
    // navigation.
    EXPECT_EQ(Rebuilder::navigationLines(page), "- Shop: https://shop.example.test/\n- About: /about-us");
}

TEST(RebuilderPieces, PageContentBlockAddsTheTruncationSentenceOnlyWhenCut) {
    PageCapture page = capture("https://www.fernandmoss.test/a?b=1&c=2");
    page.title = "Say \"hi\" <now>";
    page.reducedHTML = "<p>x</p>";
    const std::string whole =
        "<page_content url=\"https://www.fernandmoss.test/a?b=1&c=2\" title=\"Say \"hi\" <now>\">\n"
        "<p>x</p>\n</page_content>";
    EXPECT_EQ(Rebuilder::pageContentBlock(page), whole);
    page.truncated = true;
    // The sentence follows the closing tag on a line of its own, so it is not taken for part of
    // the page. The block before it stays the same.
    EXPECT_EQ(Rebuilder::pageContentBlock(page),
              whole + "\n(The page content above was truncated because the page is very long.)");
}

}  // namespace
}  // namespace mossferry

namespace mossferry {
namespace {

// The captured title and description win over the model's, so a rebuilt page keeps the head it
// had. The answer only fills what was empty.
TEST(RebuilderHead, PagesKeepTheOriginalTitleAndDescriptionUnlessItHadNone) {
    struct Case {
        std::string capturedTitle, capturedDescription, answeredTitle, answeredDescription;
        std::string title, description;
    };
    // The third case has a title but no description, which shows that the two are decided
    // separately.
    const std::vector<Case> cases = {
        {"About us", "Since 2019", "About Fern", "Model's words", "About us", "Since 2019"},
        {"", "", "About Fern", "Model's words", "About Fern", "Model's words"},
        {"About us", "", "About Fern", "Model's words", "About us", "Model's words"},
    };
    for (const auto& c : cases) {
        PageCapture page = capture("https://www.fernandmoss.test/about");
        page.title = c.capturedTitle;
        page.metaDescription = c.capturedDescription;
        BuiltPage answer{"/about", c.answeredTitle, c.answeredDescription, "<p>x</p>", "", "", "hash"};
        const BuiltPage kept = Rebuilder::keepingOriginalHead(answer, page);
        EXPECT_EQ(kept.title, c.title) << c.capturedTitle;
        EXPECT_EQ(kept.metaDescription, c.description) << c.capturedTitle;
        // Only the head is replaced; the body remains the one from the answer.
        EXPECT_EQ(kept.bodyHTML, answer.bodyHTML);
    }
}

// For a revision the rule turns round: a title in the answer wins, and an empty one means that it
// was not to change.
TEST(RebuilderHead, ARevisionChangesTheTitleOnlyWhenItsAnswerDoes) {
    const BuiltPage current{"/about", "About us", "Since 2019", "<p>x</p>", "", "", "hash"};
    BuiltPage asked = current;
    asked.title = "About the bakery";
    EXPECT_EQ(Rebuilder::keepingCurrentHead(asked, current).title, "About the bakery");
    // An answer that leaves out both fields must not blank the page's head.
    BuiltPage silent = current;
    silent.title = "";
    silent.metaDescription = "";
    EXPECT_EQ(Rebuilder::keepingCurrentHead(silent, current).title, "About us");
    EXPECT_EQ(Rebuilder::keepingCurrentHead(silent, current).metaDescription, "Since 2019");
}

}  // namespace
}  // namespace mossferry
