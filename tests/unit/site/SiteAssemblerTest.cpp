/*
 * Checks how SiteAssembler turns a site's design, pages and captures into a map of file names to
 * bytes, and how it then lays that map down on disk. The document tests look at one HTML page, the
 * files tests at the whole map in memory, and the write tests at a temporary folder that may
 * already hold old pages, symbolic links or blocked paths. Small helpers build inputs around a
 * made-up site, so a test sets little beyond what it varies. Two tests compare complete output
 * with fixture files, while the others pin narrower rules such as which duplicate wins or what a
 * refused write leaves behind.
 */
#include "core/site/SiteAssembler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/common/Error.h"
#include "core/common/Templates.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using test::url;
using Files = std::map<std::string, std::string>;

const fs::path fixtures = fs::path(MOSSFERRY_FIXTURES) / "assembler";

// Keys are absolute source URLs and values are paths on the new site. The map is a function-local
// static, so the returned reference stays valid for the whole run.
const std::map<std::string, std::string>& fernAssets() {
    static const std::map<std::string, std::string> map = {
        {"https://fern.example/s/bg.png", "/assets/bg.png"},
        {"https://fern.example/favicon.ico", "/assets/favicon.ico"},
        {"https://fern.example/s/team.jpg", "/assets/team.jpg"},
    };
    return map;
}

LinkRewriter fernRewriter() { return LinkRewriter(url("https://fern.example/"), fernAssets()); }

// The stylesheet, header and head pieces hold absolute links to the old site, so a test can tell
// from the output which pieces were rewritten and which were copied as they stand.
DesignSystem fernDesign() {
    return {.css = "body{background:url(\"https://fern.example/s/bg.png\")}\n",
            .headerHTML = "<header><a href=\"https://www.fern.example/About/\">About</a></header>",
            .footerHTML = "<footer>© Fern</footer>",
            // In the asset map, yet kept as written: the head is the design's own.
            .headHTML = "<link rel=\"icon\" href=\"https://fern.example/favicon.ico\">",
            .notes = "Not part of any file."};
}

// `path` is the page's address on the new site and `originalPath` its address on the old one. They
// can differ, as in "/about" and "/About/".
PageCapture capture(std::string path, std::string originalPath, std::string lang,
                    std::vector<FeatureFlag> flags = {}) {
    // Reads originalPath for the URL before the next line moves it away, so these two lines can't
    // be swapped.
    PageCapture page = test::pageCapture("https://fern.example" + originalPath, path);
    page.originalPath = std::move(originalPath);
    page.flags = std::move(flags);
    page.lang = std::move(lang);
    return page;
}

// An empty title is meaningful input here: the assembler then falls back to the site's name.
BuiltPage page(std::string path, std::string title, std::string body = "<p>Hi</p>", std::string css = "") {
    BuiltPage page;
    page.path = std::move(path);
    page.title = std::move(title);
    page.bodyHTML = std::move(body);
    page.pageCSS = std::move(css);
    return page;
}

/// A home page only, nothing optional.
SiteAssembler::Input minimalInput() {
    // With no public address, no worker and no captures, the result is the smallest set of files.
    // Tests start from this and switch on one option at a time.
    return {.siteName = "Fern",
            .sourceURL = url("https://fern.example/"),
            .design = {},
            .pages = {page("/", "Home")},
            .captures = {},
            .assetMap = {},
            .platform = SitePlatform::unknown,
            .publicBaseURL = std::nullopt,
            .includeContactWorker = false};
}

// The names come out in the map's byte order, so expected lists must be written that way too:
// "404.html", then "_headers", then "index.html", because '4' sorts before '_' and '_' before the
// lowercase letters.
std::vector<std::string> keys(const Files& files) {
    std::vector<std::string> result;
    for (const auto& [key, bytes] : files) result.push_back(key);
    return result;
}

/// The part of `html` between `<title>` and `</title>`.
std::string titleOf(const std::string& html) {
    // Expects both tags to be present. The 7 is the length of "<title>", so the text starts right
    // behind the tag and is returned still escaped.
    const auto start = html.find("<title>") + 7;
    return html.substr(start, html.find("</title>") - start);
}

// The value ends at the first plain quote, which works because a quote inside it would have been
// written as an entity. The 12 is the length of the text searched for, its opening quote included.
std::string htmlLang(const std::string& html) {
    const auto start = html.find("<html lang=\"") + 12;
    return html.substr(start, html.find('"', start) - start);
}

// ---- document ----

TEST(SiteAssemblerDocument, MatchesTheGoldenDocument) {
    // The header link gains a fragment and the footer a mailto address, two link forms that the
    // shared design lacks. The page CSS below adds spaces inside url( ) and blank space at both
    // ends.
    DesignSystem design = fernDesign();
    design.headerHTML = "<header><a href=\"https://www.fern.example/About/#team\">About</a></header>";
    design.footerHTML = "<footer><a href=\"mailto:hi@fern.example\">hi@fern.example</a></footer>";
    const std::string html = SiteAssembler::document(
        "Tom's \"Best\" <Cakes> & Pies", "Fresh & \"local\" — café", "en-GB", design,
        "<h1>Cakes</h1>\n<img src=\"/s/team.jpg\" alt=\"Team\">",
        "\n  .hero{background:url( 'https://fern.example/s/bg.png' )}\n\t", fernRewriter());
    // The comparison is byte for byte, so a change of even one line break in the document's layout
    // needs the fixture updated with it.
    EXPECT_EQ(html, test::readFile(fixtures / "document.html"));
}

// Title, description and language are plain text and must be escaped. The header, footer, head,
// body and page CSS are already markup or CSS, and escaping them would show tags as text or break
// selectors and strings.
TEST(SiteAssemblerDocument, EscapesOnlyTitleDescriptionAndLanguage) {
    DesignSystem design;
    design.headerHTML = "<b>A & B</b>";
    design.footerHTML = "<i>\"q\"</i>";
    design.headHTML = "<meta x='&'>";
    const std::string html = SiteAssembler::document("<&>\"'", "a\"b'c&", "x<y", design, "<p>1 < 2 & \"3\"</p>",
                                                     "p::before{content:\"<&>\"}", fernRewriter());
    // The ampersand must be escaped before the other characters, or in one pass. Otherwise "<"
    // would become "&lt;" and then "&amp;lt;".
    EXPECT_EQ(titleOf(html), "&lt;&amp;&gt;&quot;&#39;");
    EXPECT_NE(html.find("<meta name=\"description\" content=\"a&quot;b&#39;c&amp;\">"), std::string::npos);
    EXPECT_NE(html.find("<html lang=\"x&lt;y\">"), std::string::npos);
    for (const std::string raw : {"<b>A & B</b>", "<i>\"q\"</i>", "<meta x='&'>", "<p>1 < 2 & \"3\"</p>",
                                  "p::before{content:\"<&>\"}"})
        EXPECT_NE(html.find(raw), std::string::npos) << raw;
}

TEST(SiteAssemblerDocument, PageCSSBecomesAStyleElementOnlyWhenNotBlank) {
    struct Case {
        std::string css;
        std::string expectedAfterStylesheet;
    };
    // The second field is the exact text that must follow the site.css link. Blank space is
    // trimmed from both ends of the CSS, but the empty line between two rules stays.
    const std::vector<Case> cases = {
        {"", "\n</head>"},
        {" \n\t\r\n ", "\n</head>"},
        {"\u00a0\u2028", "\n</head>"},  // Unicode white space counts too
        {"\n\n  a{b:c}  \n", "\n<style>\na{b:c}\n</style>\n</head>"},
        {"a{b:c}\n\nd{e:f}", "\n<style>\na{b:c}\n\nd{e:f}\n</style>\n</head>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.css));
        const std::string html = SiteAssembler::document("t", "", "en", {}, "", c.css, fernRewriter());
        const std::string stylesheet = "<link rel=\"stylesheet\" href=\"/site.css\">";
        const auto link = html.find(stylesheet);
        // Stops the test here if the link is missing, since the comparison below counts from its
        // position.
        ASSERT_NE(link, std::string::npos);
        // Compares at the place right behind the link, not just anywhere in the page. Page rules
        // have to come after site.css so that they win over shared rules of equal specificity.
        EXPECT_EQ(html.compare(link + stylesheet.size(), c.expectedAfterStylesheet.size(), c.expectedAfterStylesheet), 0);
        // A blank stylesheet must leave no style element anywhere in the document, not merely none
        // behind the link.
        EXPECT_EQ(html.find("<style>") == std::string::npos, c.expectedAfterStylesheet == "\n</head>");
    }
}

// ---- files ----

TEST(SiteAssemblerFiles, MatchesTheGoldenSite) {
    // The pages are listed out of order, and "/about" has no title, a differing old address and a
    // language of its own. One run therefore covers sorting, the fallback title and the use of
    // captures.
    SiteAssembler::Input input{
        .siteName = "Fern & Co",
        .sourceURL = url("https://fern.example/"),
        .design = fernDesign(),
        .pages = {page("/about", "", "<img src=\"/s/team.jpg\" alt=\"Team\">", "  .team{color:red}\n"),
                  page("/", "Home")},
        .captures = {capture("/", "/", "en-GB"), capture("/about", "/About/", "fr", {FeatureFlag::store})},
        .assetMap = fernAssets(),
        .platform = SitePlatform::squarespace,
        .publicBaseURL = url("https://fern.pages.dev/"),
        .includeContactWorker = true,
    };
    input.pages[0].metaDescription = "Who we are";
    input.pages[1].metaDescription = "Welcome";

    // These three are compared with the built-in templates instead of fixture copies, so editing a
    // template doesn't call for a second edit here.
    Files expected = {
        {"site.js", std::string(Templates::siteJS)},
        {"_worker.js", std::string(Templates::contactWorkerJS)},
        {"_routes.json", std::string(Templates::routesJSON)},
    };
    // Fixture paths relative to "site" become map keys. generic_string() gives forward slashes,
    // the form the assembler's keys have.
    for (const auto& entry : fs::recursive_directory_iterator(fixtures / "site"))
        if (entry.is_regular_file())
            expected[fs::relative(entry.path(), fixtures / "site").generic_string()] = test::readFile(entry.path());
    // Three templates and eight other files. A lost or stray fixture is reported here, before it
    // can look like a mistake in the assembler.
    ASSERT_EQ(expected.size(), 11u);

    const Files files = SiteAssembler::files(input);
    EXPECT_EQ(keys(files), keys(expected));
    // A missing file is compared as empty text instead of letting at() throw, so the remaining
    // files are still checked.
    for (const auto& [path, bytes] : expected) EXPECT_EQ(files.contains(path) ? files.at(path) : "", bytes) << path;
}

TEST(SiteAssemblerFiles, OptionalFilesAppearOnlyWhenAsked) {
    struct Case {
        std::optional<URL> publicBase;
        bool worker;
        std::vector<std::string> expected;
    };
    // A public address brings robots.txt and sitemap.xml together, as both need absolute URLs. The
    // worker brings its script and its routes file together.
    const std::vector<Case> cases = {
        {std::nullopt, false, {"404.html", "_headers", "index.html", "site.css", "site.js"}},
        {url("https://fern.pages.dev"), false,
         {"404.html", "_headers", "index.html", "robots.txt", "site.css", "site.js", "sitemap.xml"}},
        {std::nullopt, true,
         {"404.html", "_headers", "_routes.json", "_worker.js", "index.html", "site.css", "site.js"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.publicBase.has_value() << c.worker);
        auto input = minimalInput();
        // Flags by themselves must not produce a "_redirects" file. These two lead to no rule, so
        // that name is absent from the expected lists.
        input.captures = {capture("/", "/", "en", {FeatureFlag::blog, FeatureFlag::gallery})};  // no rules
        input.publicBaseURL = c.publicBase;
        input.includeContactWorker = c.worker;
        EXPECT_EQ(keys(SiteAssembler::files(input)), c.expected);
    }
}

// Duplicates are settled in opposite ways: among captures of one path the first gives the
// language, among pages of one path the last gives the content.
TEST(SiteAssemblerFiles, PagePathsTitlesAndLanguages) {
    auto input = minimalInput();
    input.siteName = "Fern \"&\" Co";
    // "/" becomes index.html, and "/blog/first-post" becomes a file inside a blog folder. The
    // empty title makes that page take the site's name.
    input.pages = {page("/", "Home"), page("/blog/first-post", ""), page("/solo", "Solo"),
                   page("/about", "First"), page("/about", "Second")};
    input.captures = {capture("/", "/", "de"), capture("/blog/first-post", "/blog/first-post", "pt-BR"),
                      capture("/blog/first-post", "/Blog/First-Post", "es")};
    const Files files = SiteAssembler::files(input);

    struct Case {
        std::string file, title, lang;
    };
    // The page for unknown addresses stays in "en" although the home page is in "de", because its
    // text is fixed English. Its title joins that text with the escaped site name.
    for (const auto& c : std::vector<Case>{
             {"index.html", "Home", "de"},
             {"blog/first-post.html", "Fern &quot;&amp;&quot; Co", "pt-BR"},  // first capture wins
             {"solo.html", "Solo", "en"},                                      // no capture
             {"about.html", "Second", "en"},                                   // later page wins
             {"404.html", "Page not found \u2014 Fern &quot;&amp;&quot; Co", "en"},
         }) {
        SCOPED_TRACE(c.file);
        // A failed assertion leaves the whole test, which keeps the at() calls below from throwing
        // on a missing key.
        ASSERT_TRUE(files.contains(c.file));
        EXPECT_EQ(titleOf(files.at(c.file)), c.title);
        EXPECT_EQ(htmlLang(files.at(c.file)), c.lang);
    }
    EXPECT_NE(files.at("404.html").find("<a href=\"/\">Go to the home page</a>"), std::string::npos);
}

TEST(SiteAssemblerFiles, NotFoundBodyGoesThroughTheRewriter) {
    auto input = minimalInput();
    // The link is "/" before rewriting and would normally look the same afterwards. Mapping the
    // root to an odd path makes the rewriting visible.
    input.assetMap = {{"https://fern.example/", "/assets/odd"}};  // "/" resolves to the site root
    EXPECT_NE(SiteAssembler::files(input).at("404.html").find("<a href=\"/assets/odd\">Go to the home page</a>"),
              std::string::npos);
}

// Covers the order of locations, joining a base with a path, and the two kinds of escaping a
// location needs.
TEST(SiteAssemblerFiles, SitemapAndRobots) {
    struct Case {
        std::string base;
        std::vector<std::string> paths;
        std::string locations;
        std::string robotsBase;
    };
    const std::vector<Case> cases = {
        {"https://fern.pages.dev/", {"/zeta", "/", "/about", "/Q&a"},
         "  <url><loc>https://fern.pages.dev/</loc></url>\n"
         "  <url><loc>https://fern.pages.dev/Q&amp;a</loc></url>\n"
         "  <url><loc>https://fern.pages.dev/about</loc></url>\n"
         "  <url><loc>https://fern.pages.dev/zeta</loc></url>",
         "https://fern.pages.dev"},
        // Locations are URLs: percent-encoded UTF-8, as the sitemap protocol asks.
        {"https://fern.pages.dev", {"/会社概要", "/о-нас"},
         "  <url><loc>https://fern.pages.dev/%D0%BE-%D0%BD%D0%B0%D1%81</loc></url>\n"
         "  <url><loc>https://fern.pages.dev/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81</loc></url>",
         "https://fern.pages.dev"},
        {"https://fern.example/shop/", {"/"}, "  <url><loc>https://fern.example/shop/</loc></url>",
         "https://fern.example/shop"},
        {"https://fern.pages.dev", {}, "", "https://fern.pages.dev"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto input = minimalInput();
        // Drops the home page from the minimal input, so the last case really has no pages. It
        // still gets a sitemap, with an empty line where the locations would stand.
        input.pages.clear();
        for (const auto& path : c.paths) input.pages.push_back(page(path, "T"));
        input.publicBaseURL = url(c.base);
        const Files files = SiteAssembler::files(input);
        EXPECT_EQ(files.at("sitemap.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n" +
                      c.locations + "\n</urlset>\n");
        // robots.txt takes the base without its final slash, since "/sitemap.xml" brings its own.
        EXPECT_EQ(files.at("robots.txt"), "User-agent: *\nAllow: /\nSitemap: " + c.robotsBase + "/sitemap.xml\n");
    }
}

// The rule sends addresses under "/account/" to the home page with a temporary redirect, as long
// as no capture covers that path.
TEST(SiteAssemblerFiles, RedirectsOnlyWithRules) {
    auto input = minimalInput();
    input.platform = SitePlatform::wix;
    input.captures = {capture("/", "/", "en", {FeatureFlag::members})};
    EXPECT_EQ(SiteAssembler::files(input).at("_redirects"), "/account/* / 302\n");
    // The members flag is still set and the list of pages is unchanged, so it is the capture of
    // "/account" that makes the rule disappear.
    input.captures = {capture("/", "/", "en"), capture("/account", "/account", "en", {FeatureFlag::members})};
    EXPECT_FALSE(SiteAssembler::files(input).contains("_redirects"));
}

TEST(SiteAssemblerFiles, SharedPiecesAreRewritten) {
    auto input = minimalInput();
    input.design = fernDesign();
    input.assetMap = fernAssets();
    const Files files = SiteAssembler::files(input);
    EXPECT_EQ(files.at("site.css"), "body{background:url(\"/assets/bg.png\")}\n");
    EXPECT_EQ(files.at("site.js"), Templates::siteJS);
    // The page for unknown addresses is built separately from the listed pages, so it is checked
    // for the same header, head and absence of notes.
    for (const auto& file : {"index.html", "404.html"}) {
        EXPECT_NE(files.at(file).find("<header><a href=\"/about\">About</a></header>"), std::string::npos) << file;
        EXPECT_NE(files.at(file).find("href=\"https://fern.example/favicon.ico\""), std::string::npos) << file;
        EXPECT_EQ(files.at(file).find("Not part of any file."), std::string::npos) << file;
    }
}

// ---- write ----

class SiteAssemblerWrite : public testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order they are declared.
    test::TempDir temp;
    fs::path site = temp.path() / "projects" / "p" / "site";  // parents missing at first
    // A sibling of the projects folder. Tests put files here to show that nothing beyond the site
    // folder is changed.
    fs::path outside = temp.path() / "outside";

    // Creates parent folders first, so a test that calls this with a path under `site` also brings
    // the site folder into being.
    void put(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        test::writeFile(path, bytes);
    }
};

TEST_F(SiteAssemblerWrite, WritesEveryFileAndCreatesFolders) {
    // Includes a nested path, whose folders must be created, and an empty file, which must still
    // be written.
    const Files files = {{"index.html", "home"}, {"blog/first-post/index.html", "post"}, {"site.css", ""}};
    SiteAssembler::write(files, site, {});
    for (const auto& [path, bytes] : files) EXPECT_EQ(test::readFile(site / path), bytes) << path;
}

TEST_F(SiteAssemblerWrite, RemovesOldPagesButNeverTheHomePage) {
    put(site / "index.html", "old home");
    put(site / "old" / "index.html", "old page");
    put(site / "gone" / "deep" / "index.html", "old deep page");
    put(site / "assets" / "a1b2c3d4e5.png", "image");
    put(site / "sitemap.xml", "stale sitemap");
    put(site / "_redirects", "stale redirects");
    // "/" is passed over even though the map holds no index.html. A page with no file on disk is
    // no error, and entries without a leading slash are ignored.
    SiteAssembler::write({{"site.css", "css"}}, site, {"/", "/old", "/gone/deep", "/never-there", "", "x"});
    EXPECT_EQ(test::readFile(site / "index.html"), "old home");
    EXPECT_EQ(test::readFile(site / "site.css"), "css");
    EXPECT_FALSE(fs::exists(site / "old" / "index.html"));
    // Just the page file goes. Its folder stays, even when empty.
    EXPECT_TRUE(fs::is_directory(site / "old"));
    EXPECT_FALSE(fs::exists(site / "gone" / "deep" / "index.html"));
    // Whatever the map does not mention stays.
    EXPECT_EQ(test::readFile(site / "assets" / "a1b2c3d4e5.png"), "image");
    // A stale sitemap or redirects file isn't cleaned up by a write that leaves it out, unlike the
    // worker's files.
    EXPECT_EQ(test::readFile(site / "sitemap.xml"), "stale sitemap");
    EXPECT_EQ(test::readFile(site / "_redirects"), "stale redirects");
}

// A folder written in the other page layout (by an earlier version, or before a page's old
// address was known) must not keep serving the other file beside the new one.
TEST_F(SiteAssemblerWrite, APageWrittenInTheOtherLayoutLeavesNoFileOfThatLayout) {
    put(site / "about" / "index.html", "about, folder layout");
    put(site / "team.html", "team, plain layout");
    put(site / "blog" / "index.html", "blog, folder layout");
    put(site / "blog.html", "blog, plain layout");
    put(site / "assets" / "photo" / "index.html", "a file of no page");
    // The list of removed pages is empty, so these deletions follow from the map alone: writing
    // "about.html" removes "about/index.html", and writing "team/index.html" removes "team.html".
    SiteAssembler::write({{"index.html", "home"}, {"about.html", "about"}, {"team/index.html", "team"},
                          {"blog.html", "blog"}, {"blog/index.html", "blog index"}, {"404.html", "lost"}},
                         site, {});
    EXPECT_FALSE(fs::exists(site / "about" / "index.html"));
    EXPECT_FALSE(fs::exists(site / "team.html"));
    EXPECT_EQ(test::readFile(site / "about.html"), "about");
    EXPECT_EQ(test::readFile(site / "team" / "index.html"), "team");
    // Both forms written: both stay.
    EXPECT_EQ(test::readFile(site / "blog.html"), "blog");
    EXPECT_EQ(test::readFile(site / "blog" / "index.html"), "blog index");
    // No key in the map is the other form of this path, so it is left alone.
    EXPECT_TRUE(fs::exists(site / "assets" / "photo" / "index.html"));
}

TEST_F(SiteAssemblerWrite, ARemovedPageGoesInEitherLayout) {
    put(site / "old.html", "old page");
    put(site / "older" / "index.html", "older page");
    // The caller names a page and not a file, so "/old" stands for both "old.html" and
    // "old/index.html".
    SiteAssembler::write({{"site.css", "css"}}, site, {"/old", "/older"});
    EXPECT_FALSE(fs::exists(site / "old.html"));
    EXPECT_FALSE(fs::exists(site / "older" / "index.html"));
}

TEST_F(SiteAssemblerWrite, WorkerFilesGoWhenTheWorkerDoes) {
    put(site / "_worker.js", "old worker");
    put(site / "_routes.json", "old routes");
    SiteAssembler::write({{"_worker.js", "worker"}, {"index.html", "x"}}, site, {});
    EXPECT_EQ(test::readFile(site / "_worker.js"), "worker");
    EXPECT_EQ(test::readFile(site / "_routes.json"), "old routes");  // only "_worker.js" decides

    // With no "_worker.js" in the map, both files go, because routes for a worker that no longer
    // exists serve no purpose.
    SiteAssembler::write({{"index.html", "x"}}, site, {});
    EXPECT_FALSE(fs::exists(site / "_worker.js"));
    EXPECT_FALSE(fs::exists(site / "_routes.json"));
}

TEST_F(SiteAssemblerWrite, RefusesKeysThatLeaveTheFolder) {
    put(outside / "victim", "safe");
    // fs::relative works here although the site folder doesn't exist yet, as it resolves just the
    // part of the path that does.
    const fs::path climb = fs::relative(outside / "victim", site);  // "../../../outside/victim"
    // Covers absolute paths, climbing segments, empty and "." segments, backslashes and a zero
    // byte. The last key needs its length of 3 given, or the string would end at that byte.
    for (const std::string& key : {std::string("/etc/passwd"), (outside / "victim").string(), climb.string(),
                                  std::string("a/../../x"), std::string(".."), std::string("a//b"),
                                  std::string("a/"), std::string(""), std::string("./a"), std::string("a\\..\\b"),
                                  std::string("a\0b", 3)}) {
        SCOPED_TRACE(testing::PrintToString(key));
        // "a.html" sorts before keys such as "a//b", so a writer that checked paths one at a time
        // would have created the folder by then.
        const Files files = {{"a.html", "fine"}, {key, "evil"}};
        try {
            SiteAssembler::write(files, site, {});
            ADD_FAILURE() << "written";
        } catch (const FileError& error) {
            // The wording is checked because a failed disk operation raises the same type, and
            // that would not show that the key itself was refused.
            EXPECT_NE(error.description().find("outside the site folder"), std::string::npos) << error.description();
        }
        EXPECT_FALSE(fs::exists(site));  // refused before anything is touched
        EXPECT_EQ(test::readFile(outside / "victim"), "safe");
    }
}

TEST_F(SiteAssemblerWrite, NeverWritesThroughASymbolicLink) {
    put(outside / "victim", "safe");
    fs::create_directories(site);
    // The key "blog/victim" looks harmless as text. Only the state of the disk shows that it leads
    // into the outside folder.
    fs::create_directory_symlink(outside, site / "blog");
    try {
        // The neighbouring keys sort before and after the refused one, so both a late check and a
        // skipped entry would leave a file to find.
        SiteAssembler::write({{"a.html", "first"}, {"blog/victim", "evil"}, {"z.html", "last"}}, site, {});
        ADD_FAILURE() << "written";
    } catch (const FileError& error) {
        EXPECT_NE(error.description().find("symbolic link"), std::string::npos) << error.description();
    }
    EXPECT_EQ(test::readFile(outside / "victim"), "safe");
    // Every path is checked before any file is written.
    EXPECT_FALSE(fs::exists(site / "a.html"));
    EXPECT_FALSE(fs::exists(site / "z.html"));

    // A link in the file's own place is replaced, not followed, even when what it points at
    // already holds the same bytes.
    fs::create_symlink(outside / "victim", site / "index.html");
    SiteAssembler::write({{"index.html", "safe"}}, site, {});
    EXPECT_FALSE(fs::is_symlink(site / "index.html"));
    EXPECT_EQ(test::readFile(site / "index.html"), "safe");
    EXPECT_EQ(test::readFile(outside / "victim"), "safe");
    // A count of 1 shows that index.html is a file of its own and not a second name for the one
    // outside.
    EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u);
}

// Unlike a bad key, a bad removed path raises no error: it is passed over and the write goes on.
TEST_F(SiteAssemblerWrite, DeletesNothingOutsideTheFolder) {
    put(outside / "index.html", "outside page");
    put(outside / "page" / "index.html", "linked page");
    // This is what "/.." would reach if joined blindly: site/../index.html is the index.html one
    // folder up.
    put(temp.path() / "projects" / "p" / "index.html", "project file");
    put(site / "_worker.js", "worker");
    fs::create_directory_symlink(outside, site / "linked");
    // A worker link pointing out: deleting it removes the link, never what it points at.
    fs::create_symlink(outside / "index.html", site / "_routes.json");
    // "/../../../outside" would climb from site through p and projects to the outside folder, and
    // "/linked/page" would get there through the link. The last entry gives its length of 6 to
    // keep the text behind the zero byte.
    const std::vector<std::string> removed = {"/..",          "/../..",         "/../../../outside",
                                              "//" + outside.string().substr(1), "/linked/page",
                                              "/a/../..",     "/..\\..",        std::string("/a\0/..", 6)};
    SiteAssembler::write({{"index.html", "home"}}, site, removed);
    EXPECT_EQ(test::readFile(outside / "index.html"), "outside page");
    EXPECT_EQ(test::readFile(outside / "page" / "index.html"), "linked page");
    EXPECT_EQ(test::readFile(temp.path() / "projects" / "p" / "index.html"), "project file");
    EXPECT_FALSE(fs::exists(site / "_worker.js"));
    // Asks about the link itself, since fs::exists would follow it to the target.
    EXPECT_FALSE(fs::is_symlink(site / "_routes.json"));
}

TEST_F(SiteAssemblerWrite, FileSystemFailuresAreFileErrors) {
    put(temp.path() / "plain", "a file, not a folder");
    // The site's parent is an ordinary file, so its folder can't be created.
    EXPECT_THROW(SiteAssembler::write({{"index.html", "x"}}, temp.path() / "plain" / "site", {}), FileError);

    put(site / "blog", "a file where a folder must go");
    // "a.html" sorts before the blocked path yet must not appear, so folder problems have to
    // surface before the first file is written.
    EXPECT_THROW(SiteAssembler::write({{"a.html", "a"}, {"blog/index.html", "b"}, {"c.html", "c"}}, site, {}),
                 FileError);
    EXPECT_FALSE(fs::exists(site / "a.html"));
    EXPECT_FALSE(fs::exists(site / "c.html"));

    // A failing file write (a folder stands where the file must go) is reported too.
    fs::create_directories(site / "taken" / "index.html");
    EXPECT_THROW(SiteAssembler::write({{"taken/index.html", "x"}}, site, {}), FileError);
}

TEST_F(SiteAssemblerWrite, LeavesFilesThatAlreadyHoldTheirBytes) {
    SiteAssembler::write({{"index.html", "home"}, {"about/index.html", "about"}}, site, {});
    // An inode number identifies the file itself, so it shows a replacement even when the bytes
    // are equal. lstat looks at a link and not at its target, and 0 stands for a missing file.
    const auto inode = [](const fs::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto home = inode(site / "index.html"), about = inode(site / "about" / "index.html");
    SiteAssembler::write({{"index.html", "home"}, {"about/index.html", "about, revised"}}, site, {});
    EXPECT_EQ(inode(site / "index.html"), home);  // not replaced
    // New content has to arrive as a new file put in place of the old one. Overwriting the old
    // file would keep its inode.
    EXPECT_NE(inode(site / "about" / "index.html"), about);
    EXPECT_EQ(test::readFile(site / "about" / "index.html"), "about, revised");
}

TEST_F(SiteAssemblerWrite, WritesALargeSiteCompletely) {
    Files files;
    // Length and letter together tell the files apart: pages 0 and 26 are both filled with 'a',
    // but hold 1000 and 1026 bytes.
    for (int n = 0; n < 60; ++n)
        files["page-" + std::to_string(n) + "/index.html"] = std::string(1000 + n, static_cast<char>('a' + n % 26));
    SiteAssembler::write(files, site, {});
    for (const auto& [path, bytes] : files) EXPECT_EQ(test::readFile(site / path), bytes) << path;
}

}  // namespace
}  // namespace mossferry
