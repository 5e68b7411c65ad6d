/*
 * Decodes the JSON that the in-page script returns into a ReducedDOM, then turns that into a
 * PageCapture for a given page URL, base path and list of screenshot files. The decoding tests
 * start from one complete sample, change or remove a single key, and expect a DecodingError that
 * carries the path of the fault. The capture tests change fields of a decoded sample and check
 * what pageCapture copies, drops, sorts or rewrites. Decoding is strict about types and missing
 * keys, while pageCapture quietly leaves out flags, links and assets it can't use.
 */
#include "core/capture/ReducedDOM.h"

#include <gtest/gtest.h>

#include "core/project/ProjectJSON.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

// What the in-page script returns for a small page.
constexpr std::string_view scriptOutput = R"({
  "title": "About – Café",
  "description": "Who we are",
  "html": "<h1>About</h1><p>Hi &amp; welcome</p>",
  "truncated": false,
  "links": ["https://example.com/contact", "mailto:hi@example.com"],
  "assets": ["https://cdn.example.com/a.jpg"],
  "forms": [{"fields": [{"name": "email", "type": "email", "label": "Email", "required": true}]}],
  "flags": ["form", "video"],
  "nav": [{"text": "Home", "href": "https://example.com/"}],
  "lang": "fr",
  "docHeight": 2400.5
})";

TEST(ReducedDOMDecode, ReadsEveryKey) {
    const ReducedDOM dom = ReducedDOM::decode(JSONValue::parse(scriptOutput));
    const ReducedDOM expected{
        .title = "About – Café",
        .description = "Who we are",
        .html = "<h1>About</h1><p>Hi &amp; welcome</p>",
        .truncated = false,
        .links = {"https://example.com/contact", "mailto:hi@example.com"},
        .assets = {"https://cdn.example.com/a.jpg"},
        .forms = {CapturedForm{{FormField{"email", "email", "Email", true}}}},
        .flags = {"form", "video"},
        .nav = {NavItem{"Home", "https://example.com/"}},
        .lang = "fr",
        .docHeight = 2400.5,
        .head = std::nullopt,
    };
    EXPECT_EQ(dom, expected);
}

TEST(ReducedDOMDecode, DocHeightMayBeAnyNumber) {
    // The object is copied by value, because the parsed JSONValue is a temporary that is gone at
    // the end of this statement.
    JSONValue::Object object = *JSONValue::parse(scriptOutput).object();
    // A whole number has to decode as well as the sample's 2400.5, since a script writes a height
    // without a fraction when it has none.
    object["docHeight"] = JSONValue(900);
    EXPECT_EQ(ReducedDOM::decode(JSONValue(object)).docHeight, 900.0);
}

TEST(ReducedDOMDecode, EveryKeyIsRequired) {
    const JSONValue::Object complete = *JSONValue::parse(scriptOutput).object();
    // The sample has no "head", so this loop covers the required keys only; the optional one has
    // its own test below.
    for (const auto& [key, value] : complete) {
        SCOPED_TRACE(key);
        // Each round erases from a fresh copy, which keeps the loop's iterators valid and leaves
        // exactly one key missing.
        JSONValue::Object object = complete;
        object.erase(key);
        try {
            ReducedDOM::decode(JSONValue(object));
            // Reached only when decode does not throw; without it a key that became optional would
            // pass unnoticed.
            ADD_FAILURE() << "decoded without " << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path, key);
            EXPECT_EQ(error.reason, "missing key");
        }
    }
}

TEST(ReducedDOMDecode, WrongTypesFailWithTheirPath) {
    struct Case {
        std::string_view key;
        std::string json;
        std::string path;
    };
    // Paths join keys with dots and count array elements from 0, so the number 3 in second place
    // of assets is reported as assets[1]. A key missing inside an element is named as if it were
    // there, as in nav[0].href.
    const std::vector<Case> cases = {
        {"title", "null", "title"},
        {"truncated", "\"false\"", "truncated"},
        {"links", "\"https://example.com/\"", "links"},
        {"assets", "[\"https://example.com/a.jpg\", 3]", "assets[1]"},
        {"forms", "[{\"fields\": [{\"name\": \"a\", \"type\": \"text\", \"label\": \"A\"}]}]",
         "forms[0].fields[0].required"},
        {"forms", "[{\"fields\": [{\"name\": \"a\", \"type\": \"text\", \"label\": 1, \"required\": true}]}]",
         "forms[0].fields[0].label"},
        {"forms", "[[]]", "forms[0]"},
        {"flags", "[\"form\", null]", "flags[1]"},
        {"nav", "[{\"text\": \"Home\"}]", "nav[0].href"},
        {"lang", "[]", "lang"},
        {"docHeight", "\"900\"", "docHeight"},
        {"head", "[]", "head"},
        {"head", R"({"canonical": "", "meta": [{"key": "og:title"}], "jsonLD": [], "jsonLDDropped": 0,
                     "icons": [], "alternates": [], "feeds": []})", "head.meta[0].content"},
        {"head", R"({"canonical": "", "meta": [], "jsonLD": [{}], "jsonLDDropped": 0,
                     "icons": [], "alternates": [], "feeds": []})", "head.jsonLD[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        JSONValue::Object object = *JSONValue::parse(scriptOutput).object();
        // This replaces the sample's value, or adds the key in the case of "head", which the
        // sample lacks. The other keys stay valid, so the error can only come from the one under
        // test.
        object[std::string(c.key)] = JSONValue::parse(c.json);
        try {
            ReducedDOM::decode(JSONValue(object));
            ADD_FAILURE() << "decoded " << c.json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path, c.path);
        }
    }
    EXPECT_THROW(ReducedDOM::decode(JSONValue::parse("[]")), DecodingError);
    // A JSON string that contains "{}" is still a string; its text must not be parsed a second
    // time.
    EXPECT_THROW(ReducedDOM::decode(JSONValue::parse("\"{}\"")), DecodingError);
}

TEST(ReducedDOMDecode, TheHeadIsOptionalAndReachesTheCapture) {
    EXPECT_FALSE(ReducedDOM::decode(JSONValue::parse(scriptOutput)).head);
    JSONValue::Object object = *JSONValue::parse(scriptOutput).object();
    // Entries of jsonLD are strings that hold JSON text, which is why the quotes are escaped here
    // and why a bare object in that list fails in the test above.
    object["head"] = JSONValue::parse(R"({"canonical": "https://example.com/about", "meta": [],
        "jsonLD": ["{\"@type\":\"Bakery\"}"], "jsonLDDropped": 1, "icons": [], "alternates": [], "feeds": []})");
    const ReducedDOM dom = ReducedDOM::decode(JSONValue(object));
    ASSERT_TRUE(dom.head);
    EXPECT_EQ(dom.head->jsonLDDropped, 1);
    // Comparing the whole optional shows that pageCapture carries the head over unchanged, with
    // the dropped count included.
    EXPECT_EQ(pageCapture(dom, url("https://example.com/about"), "/", {}).head, dom.head);
}

// Decodes anew on each call, so a test can alter its copy without touching another's.
ReducedDOM sampleDOM() {
    return ReducedDOM::decode(JSONValue::parse(scriptOutput));
}

TEST(ReducedDOMPageCapture, PathIsRelativeToTheBasePath) {
    struct Case {
        std::string page;
        std::string basePath;
        std::string originalPath;
        std::string path;
    };
    // With base path "/en", "/en/Team/Jane" loses its first segment and gives "/Team/Jane"; path
    // is the same in lower case. The base matches whatever its case, so "/EN" is the base itself
    // and becomes "/". It has to match a whole segment: "/english" merely starts with the same
    // letters and is kept.
    const std::vector<Case> cases = {
        {"https://example.com/About-Us", "/", "/About-Us", "/about-us"},
        {"https://example.com/", "/", "/", "/"},
        {"https://example.com/en/Team/Jane", "/en", "/Team/Jane", "/team/jane"},
        {"https://example.com/EN", "/en", "/", "/"},
        // Outside the base path the whole path is kept.
        {"https://example.com/shop/Item-1", "/en", "/shop/Item-1", "/shop/item-1"},
        {"https://example.com/english", "/en", "/english", "/english"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page + " under " + c.basePath);
        const PageCapture capture = pageCapture(sampleDOM(), url(c.page), c.basePath, {});
        EXPECT_EQ(capture.originalPath, c.originalPath);
        EXPECT_EQ(capture.path, c.path);
    }
}

TEST(ReducedDOMPageCapture, CopiesTheReducedPage) {
    ReducedDOM dom = sampleDOM();
    // The sample says false, so setting true here shows that the value is copied and not left at a
    // default.
    dom.truncated = true;
    const PageCapture capture = pageCapture(dom, url("https://example.com/about"), "/",
                                            {"about-0.png", "about-1.png"});
    EXPECT_EQ(capture.url, url("https://example.com/about"));
    EXPECT_EQ(capture.title, "About – Café");
    EXPECT_EQ(capture.metaDescription, "Who we are");
    EXPECT_EQ(capture.reducedHTML, dom.html);
    EXPECT_TRUE(capture.truncated);
    EXPECT_EQ(capture.forms, dom.forms);
    EXPECT_EQ(capture.nav, dom.nav);
    EXPECT_EQ(capture.lang, "fr");
    EXPECT_EQ(capture.screenshotFiles, (std::vector<std::string>{"about-0.png", "about-1.png"}));
}

TEST(ReducedDOMPageCapture, FlagsNamingNothingAreDropped) {
    ReducedDOM dom = sampleDOM();
    // Names match exactly, case included, so "Form" is dropped with "sparkles" while "form" stays.
    // The rest keep the order in which the page gave them.
    dom.flags = {"video", "sparkles", "blog", "Form", "form", "members"};
    const PageCapture capture = pageCapture(dom, url("https://example.com/"), "/", {});
    EXPECT_EQ(capture.flags, (std::vector<FeatureFlag>{FeatureFlag::video, FeatureFlag::blog,
                                                       FeatureFlag::form, FeatureFlag::members}));
}

TEST(ReducedDOMPageCapture, AssetsAreParsedDedupedAndSorted) {
    ReducedDOM dom = sampleDOM();
    // Of these seven entries four remain: the two that don't parse go, and the repeated b.jpg
    // counts once. B.jpg is a different file because paths are case-sensitive. Sorting compares
    // characters, so "http:" comes before "https:", as ':' precedes 's', and "B" comes before "b".
    dom.assets = {"https://cdn.example.com/b.jpg", "not a url", "https://cdn.example.com/B.jpg",
                  "http://cdn.example.com/z.jpg", "https://cdn.example.com/b.jpg", "",
                  "https://a.example.com/x.png"};
    const PageCapture capture = pageCapture(dom, url("https://example.com/"), "/", {});
    std::vector<std::string> strings;
    for (const URL& asset : capture.assetURLs) strings.push_back(asset.absoluteString());
    EXPECT_EQ(strings, (std::vector<std::string>{"http://cdn.example.com/z.jpg", "https://a.example.com/x.png",
                                                 "https://cdn.example.com/B.jpg",
                                                 "https://cdn.example.com/b.jpg"}));
}

TEST(ReducedDOMPageCapture, LinksThatParseKeepTheirOrder) {
    ReducedDOM dom = sampleDOM();
    // Mail and telephone targets have no authority, so they are no URLs here.
    dom.links = {"https://example.com/z", "mailto:hi@example.com", "/relative", "https://example.com/a",
                 "tel:+15550100", "https://example.com/a#team", "ftp://files.example.com/x"};
    // Unlike assets, links are not sorted. "/relative" is dropped rather than resolved against the
    // page's URL, a link that differs only in its fragment stays as an entry of its own, and
    // schemes other than http are let through.
    const PageCapture capture = pageCapture(dom, url("https://example.com/"), "/", {});
    std::vector<std::string> strings;
    for (const URL& link : capture.links) strings.push_back(link.absoluteString());
    EXPECT_EQ(strings, (std::vector<std::string>{"https://example.com/z", "https://example.com/a",
                                                 "https://example.com/a#team", "ftp://files.example.com/x"}));
}

}  // namespace
}  // namespace mossferry
