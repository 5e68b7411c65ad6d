// `mossferry report` through the built tool, on pages of the fixture bakery site as the crawl
// reduces them, with rebuilt pages that the test has edited.

#include <gtest/gtest.h>

#include "core/capture/ScreenshotTiler.h"
#include "core/common/JSONValue.h"
#include "core/net/URLNormalizer.h"
#include "core/project/ProjectStore.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;

const std::string site = "http://www.harbour-bakery.test:8080";
const std::string cdn = "http://images.squarespace-cdn.com:8080/content/v1/5c5a519771c10ba3470d8101";
const std::string logo = cdn + "/1551194470021-8V0G1C4ZQ2XK3L5M7N9P/harbour-logo.png?format=1500w";
const std::string bakers = cdn + "/1551195020447-R4T6Y8U0I2O4P6A8S0D2/bakers.jpg?format=500w";

// Writes absolute addresses, while design() uses root-relative ones for the same pages. The report
// is expected to take both forms as one link: /about in the rebuilt header must not leave the
// captured site + "/about" counted as missing. The text goes in unescaped.
std::string link(const std::string& path, const std::string& text) {
    return "<a href=\"" + site + path + "\">" + text + "</a>";
}

// The fixture site's shared parts, as the reduction script writes them.
std::string header(const std::string& page) {
    // The skip link carries the page's own path, so it differs from page to page. design() has no
    // such link, and the report on /about is still expected to list /history alone as missing.
    return link(page + "#page", "Skip to Content") + " <header><a href=\"" + site + "/\"><img src=\"" + logo +
                           "\" alt=\"Harbour Bakery\" data-w=\"180\"></a> <nav>" + link("/", "Home") + " " +
                           link("/about", "About") + " " + link("/blog", "Journal") + " " + link("/shop", "Shop") + " " +
                           link("/gallery", "Gallery") + " " + link("/contact", "Contact") + "</nav></header>";
}
// Calls link(), which reads site, so it has to stay below site: objects at namespace scope in one
// file are initialised in the order of their definitions. The same holds for the constants below
// that are joined from others.
const std::string footer =
    "<footer><section><p>14 Quay Street, Porthaven PH1 4QS \u00B7 <a href=\"mailto:hello@harbour-bakery.test\">"
    "hello@harbour-bakery.test</a> \u00B7 <a href=\"https://www.instagram.com/harbourbakery\">Instagram</a></p><p>Looking "
    "for gift boxes? " + link("/old-shop", "Visit our old online shop") + "</p></section></footer>";

const std::string opening = "<p>Margaret Penrose opened the bakery in 1962 with one oven and a handcart. Her "
                            "grandchildren still bake here every night.</p>";
const std::string history = link("/history", "Read our full history");
const std::string aboutContent =
    "<h1>About Harbour Bakery</h1>" + opening + "<figure><img src=\"" + bakers +
    "\" alt=\"The baking team at dawn\" data-w=\"800\"></figure><h2>The team</h2><ul><li><strong>Tomos Penrose</strong> "
    "\u2013 head baker</li><li><strong>Ana Ruiz</strong> \u2013 pastry</li><li><strong>Jo Kerr</strong> \u2013 front of "
    "house</li></ul><blockquote><p>\u201CThe best loaf on the coast.\u201D \u2014 Porthaven Gazette</p></blockquote><p>" +
    history + "</p>";
const std::string menuContent =
    "<h1>Caf\u00E9 menu</h1><p>Served at the harbour window from eight until four.</p><h2>Drinks</h2><ul><li>Filter "
    "coffee \u2014 \u00A32.20</li><li>Flat white \u2014 \u00A33.10</li><li>Pot of tea \u2014 \u00A32.60</li></ul><h2>To "
    "eat</h2><ul><li>Toasted country loaf with butter \u2014 \u00A33.50</li><li>Pasty of the day \u2014 \u00A34.80</li></ul>";

std::string reduced(const std::string& page, const std::string& content) {
    return header(page) + " <article><section>" + content + "</section></article> " + footer;
}

// Changes the first occurrence and leaves later ones alone. A part that is not there fails the
// test but gives the text back as it was: the fatal ASSERT macros need a void function, so the
// check is an EXPECT, and the return has to cope with npos, which text.replace would answer with
// an exception.
std::string replaced(std::string text, const std::string& part, const std::string& by) {
    const auto at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return at == std::string::npos ? text : text.replace(at, part.size(), by);
}

DesignSystem design() {
    return {.css = ".site-header{display:flex}",
            .headerHTML = "<header class=\"site-header\"><a class=\"brand\" href=\"/\"><img src=\"" + logo +
                          "\" alt=\"Harbour Bakery\"></a><nav><a href=\"/\">Home</a> <a href=\"/about\">About</a> <a "
                          "href=\"/blog\">Journal</a> <a href=\"/shop\">Shop</a> <a href=\"/gallery\">Gallery</a> <a "
                          "href=\"/contact\">Contact</a></nav></header>",
            .footerHTML = "<footer><p>14 Quay Street, Porthaven PH1 4QS \u00B7 <a href=\"mailto:hello@harbour-bakery.test\">"
                          "hello@harbour-bakery.test</a> \u00B7 <a href=\"https://www.instagram.com/harbourbakery\">"
                          "Instagram</a></p><p>Looking for gift boxes? <a href=\"/old-shop\">Visit our old online "
                          "shop</a></p></footer>",
            .headHTML = "",
            .notes = ""};
}

std::string tileJPEG() {
    // Three bytes for each of the 500 by 700 pixels, row after row from the top. Setting the first
    // 500 * 120 * 3 = 180,000 bytes therefore darkens the top 120 rows and leaves 580 light ones.
    Bitmap image{500, 700, std::vector<std::uint8_t>(500 * 700 * 3, 0xE8)};
    for (std::size_t i = 0; i < 500 * 120 * 3; ++i) image.pixels[i] = 0x33;  // a dark header band
    return *ScreenshotTiler::jpeg(image, 0.8);
}

// Saves one project with three pages that cover different cases: /about was rebuilt with losses,
// the menu was rebuilt with other markup but the same text, and /contact was captured and not
// rebuilt. The tool runs as a separate process, so what it knows of the project comes from the
// files under data.
class ReportCommandTest : public ::testing::Test {
protected:
    test::TempDir data;
    Project project = Project::fromSourceURL(test::url(site + "/"));

    fs::path projectsRoot() const { return data.path() / "Mossferry" / "Projects"; }
    // Opens the store anew at each call. The path in projectsRoot() has to be the one the tool
    // derives from XDG_DATA_HOME, or the tool would not find what the test saved.
    ProjectStore store() const { return ProjectStore(projectsRoot()); }
    std::string id() const { return project.id.string().substr(0, 8); }

    test::ProcessResult mossferry(const std::vector<std::string>& args) {
        // Both variables point into the temporary folder, so the tool reads the test's project and
        // not the data of whoever runs the tests.
        return test::runProcess(MOSSFERRY_BINARY, args,
                                {{"XDG_DATA_HOME", data.path().string()}, {"HOME", data.path().string()}});
    }

    PageCapture capture(const std::string& originalPath, const std::string& content, const std::string& title) {
        PageCapture page = test::pageCapture(site + originalPath, URLNormalizer::sanitizedPath(originalPath));
        page.originalPath = originalPath;
        page.title = title;
        page.metaDescription = "Three generations of bakers on Quay Street.";
        page.reducedHTML = reduced(originalPath, content);
        return page;
    }

    BuiltPage built(const PageCapture& capture, const std::string& body) {
        // The hash is taken from the capture as it stands at this call, so SetUp finishes a
        // capture before it builds the page from it.
        return {.path = capture.path, .title = capture.title, .metaDescription = capture.metaDescription,
                .bodyHTML = body, .pageCSS = "", .notes = "", .sourceHash = capture.contentHash()};
    }

    void SetUp() override {
        project.displayName = "Harbour Bakery";
        project.platform = SitePlatform::squarespace;
        project.design = design();
        project.assetMap = {{logo, "/assets/7b1e0c9a2d-harbour-logo.png"}, {bakers, "/assets/3f2a9c0d1e-bakers.jpg"}};
        auto about = capture("/about", aboutContent, "About \u2014 Harbour Bakery");
        // Of the three captures, this one alone gets a weight and a request count. The others stay
        // without, which is why the table prints "unknown" for the menu and for the total.
        about.transferBytes = 812'000;
        about.requestCount = 64;
        about.screenshotFiles = {"about-0.jpg"};
        const auto menu = capture("/Caf\u00E9-Menu", menuContent, "Caf\u00E9 menu \u2014 Harbour Bakery");
        const auto contact = capture("/contact", "<h1>Contact</h1><p>Ring us.</p>", "Contact \u2014 Harbour Bakery");
        project.captures = {about, menu, contact};
        // The test's edits: the opening paragraph dropped, the history link made plain text.
        const auto editedAbout = replaced(replaced(aboutContent, opening, ""), history, "Read our full history");
        // Rebuilt pages are keyed by the sanitised path of their capture. /contact gets no entry
        // here, and that absence is what the report counts as not rebuilt.
        project.builtPages[about.path] = built(about, "<article class=\"about\">" + editedAbout + "</article>");
        // One tag changes and no words do, so the page has to score 100% although its markup
        // differs from the capture.
        const auto otherLayout = replaced(menuContent, "<ul>", "<ul class=\"prices\">");
        project.builtPages[menu.path] = built(menu, "<div class=\"menu\">" + otherLayout + "</div>");
        // Saved after the last change to the project, since the tool sees the stored copy and not
        // this object.
        store().save(project);
        const auto siteFolder = store().siteDirectory(project.id);
        // 48,000 bytes here and 6,000 for the logo make the 54,000 that bytesAfter must exceed.
        test::writeFile(siteFolder / "assets" / "3f2a9c0d1e-bakers.jpg", std::string(48'000, 'j'));
        test::writeFile(siteFolder / "assets" / "7b1e0c9a2d-harbour-logo.png", std::string(6'000, 'p'));
        test::writeFile(store().capturesDirectory(project.id) / "about-0.jpg", tileJPEG());
    }
};

TEST_F(ReportCommandTest, TableJSONAndHTML) {
    auto table = mossferry({"report", id()});
    ASSERT_EQ(table.status, 0) << table.err;
    std::istringstream lines(table.out);
    std::string heading, first, second, third;
    std::getline(lines, heading);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_TRUE(heading.starts_with("Path ")) << table.out;
    EXPECT_NE(heading.find("Text kept  Links  Images  Forms  Unmigrated  Weight before \u2192 after"), std::string::npos)
        << heading;
    // Worst first: the edited page lost a paragraph and a link; the menu kept its text. The
    // shared header and footer link six times to five pages that were not migrated (the home
    // page among them); /contact was captured and is only not rebuilt yet.
    EXPECT_TRUE(first.starts_with("/about ")) << table.out;
    EXPECT_NE(first.find("%      1       0      0           6  812 KB \u2192 "), std::string::npos) << first;
    EXPECT_TRUE(second.starts_with(URLNormalizer::sanitizedPath("/Caf\u00E9-Menu") + " ")) << table.out;
    EXPECT_NE(second.find("  100%  "), std::string::npos) << second;
    EXPECT_NE(second.find("unknown \u2192 "), std::string::npos) << second;
    EXPECT_TRUE(third.starts_with("/contact ")) << table.out;
    EXPECT_NE(third.find("not rebuilt"), std::string::npos) << third;
    EXPECT_NE(table.out.find("\nPages: 3 captured, 2 rebuilt, 1 not rebuilt\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Missing: 1 link, 0 images, 0 forms; head issues on 0 pages\n"), std::string::npos);
    EXPECT_NE(table.out.find("Weight: unknown \u2192 "), std::string::npos);
    EXPECT_NE(table.out.find("Not migrated: 5 pages that were not migrated are linked 12 times; raise the page limit "
                             "and resume the crawl to bring them over\n  /about \u2192 / (2), /blog (1), /gallery (1), "
                             "/old-shop (1), /shop (1)\n"),
              std::string::npos)
        << table.out;
    EXPECT_EQ(table.out.find("Not answered"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("Audit"), std::string::npos) << table.out;  // none was taken
    EXPECT_NE(table.err.find("--html report.html"), std::string::npos) << table.err;

    auto json = mossferry({"report", id(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = JSONValue::parse(json.out);
    const auto& about = document["pages"][0];
    EXPECT_EQ(*about["path"].string(), "/about");
    ASSERT_TRUE(about["textKept"].number());
    EXPECT_LT(*about["textKept"].number(), 0.85);
    EXPECT_GT(*about["textKept"].number(), 0.6);
    EXPECT_TRUE(about["missingText"][0].string()->starts_with("Margaret Penrose opened the bakery in 1962"))
        << json.out;
    EXPECT_EQ(about["linksMissing"], JSONValue::array({site + "/history"}));
    EXPECT_EQ(about["imagesMissing"], JSONValue::array({}));
    EXPECT_EQ(about["headIssues"], JSONValue::array({}));
    EXPECT_EQ(about["linksToUnmigratedPages"][1], JSONValue::object({{"path", "/blog"}, {"links", 1}}));
    EXPECT_EQ(about["brokenReferences"], JSONValue::array({}));
    EXPECT_EQ(document["summary"]["unmigratedPages"], JSONValue(5));
    EXPECT_EQ(document["summary"]["unmigratedLinks"], JSONValue(12));
    EXPECT_EQ(document["summary"]["brokenReferences"], JSONValue(0));
    EXPECT_EQ(about["bytesBefore"], JSONValue(812'000));
    EXPECT_EQ(about["requestsAfter"], JSONValue(5));  // the page, site.css, site.js, the logo, the bakers
    EXPECT_GT(*about["bytesAfter"].integer(), 54'000);
    EXPECT_EQ(document["pages"][1]["textKept"].number(), 1.0);
    EXPECT_EQ(document["pages"][2]["rebuilt"], JSONValue(false));
    EXPECT_TRUE(document["pages"][2]["textKept"].isNull());
    EXPECT_TRUE(document["summary"]["bytesBefore"].isNull());
    EXPECT_EQ(document["summary"]["linksMissing"], JSONValue(1));
    EXPECT_TRUE(document["summary"]["line"].string()->starts_with("Content check: 1 of 2 pages kept all their text; "
                                                                  "lowest: /about "));
    EXPECT_EQ(document.find("audit"), nullptr);

    const auto file = data.path() / "report.html";
    auto html = mossferry({"report", id(), "--html", file.string()});
    ASSERT_EQ(html.status, 0) << html.err;
    EXPECT_EQ(html.out, table.out);
    EXPECT_NE(html.err.find("Wrote the report to " + file.string()), std::string::npos) << html.err;
    const auto page = test::readFile(file);
    EXPECT_EQ(test::outsideReferences(page), std::vector<std::string>{});
    EXPECT_NE(page.find("Margaret Penrose opened the bakery in 1962"), std::string::npos);
    EXPECT_NE(page.find("src=\"data:image/jpeg;base64,/9j/"), std::string::npos);
    EXPECT_NE(page.find("<h3>Links to pages that were not migrated</h3><ul><li><code>/ (2 times)</code></li>"
                        "<li><code>/blog (once)</code></li>"),
              std::string::npos);
    EXPECT_EQ(page.find("Audit"), std::string::npos);
    // The report reads the project and writes nothing into its site folder.
    EXPECT_FALSE(fs::exists(store().siteDirectory(project.id) / "index.html"));
    EXPECT_FALSE(fs::exists(store().siteDirectory(project.id) / "about.html"));
}

TEST_F(ReportCommandTest, AnAuditAddsItsFiguresToTheTableJSONAndHTML) {
    auto& about = project.captures[0];
    LoadMeasurement before, after;
    before.costs["image"] = {2'400'000, 12};
    before.lcpMilliseconds = 3200;
    before.findings = {{"image-alt", "critical", {"img.hero"}}, {"label", "critical", {"#email", "#name"}}};
    before.screenFile = "audit-0-about-phone-original.jpg";
    after.costs["image"] = {300'000, 3};
    after.lcpMilliseconds = 1400;
    after.screenFile = "audit-0-about-phone-rebuilt.jpg";
    about.audit = PageAudit{{}, about.contentHash(), project.builtPages[about.path].contentHash(),
                            {before, after, 0.71}, {before, after, 0.64}};
    store().save(project);
    for (const auto& name : {before.screenFile, after.screenFile})
        test::writeFile(store().capturesDirectory(project.id) / name, tileJPEG());

    auto table = mossferry({"report", id()});
    ASSERT_EQ(table.status, 0) << table.err;
    const auto row = table.out.find("\n/about ", table.out.find("Phone weight before \u2192 after"));
    ASSERT_NE(row, std::string::npos) << table.out;
    const auto line = table.out.substr(row + 1, table.out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find("2.4 MB \u2192 300 KB"), std::string::npos) << line;
    EXPECT_NE(line.find("3.2 s \u2192 1.4 s"), std::string::npos) << line;
    EXPECT_NE(line.find("3 \u2192 0"), std::string::npos) << line;
    EXPECT_NE(table.out.find("Audit: the new site is 88% lighter on a phone, LCP 1.4 s instead of 3.2 s (median), 0 "
                             "broken references, 3 accessibility issues fewer.\n"),
              std::string::npos)
        << table.out;

    auto json = mossferry({"report", id(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto audit = JSONValue::parse(json.out)["audit"];
    EXPECT_EQ(audit["phoneBytesBefore"], JSONValue(2'400'000));
    EXPECT_EQ(audit["pages"][0]["accessibilityIssuesBefore"], JSONValue(3));
    EXPECT_EQ(audit["pages"][0]["stale"], JSONValue(false));

    const auto file = data.path() / "report.html";
    ASSERT_EQ(mossferry({"report", id(), "--html", file.string()}).status, 0);
    const auto page = test::readFile(file);
    EXPECT_EQ(test::outsideReferences(page), std::vector<std::string>{});
    EXPECT_NE(page.find("<h2>Accessibility issues, worst first</h2>"), std::string::npos);
    EXPECT_NE(page.find("<figcaption>Rebuilt, phone</figcaption>"), std::string::npos);
    EXPECT_NE(page.find("looks 71% alike on a phone"), std::string::npos);

    // A revised page makes its audit stale; the figures stay, marked.
    project.builtPages[about.path].bodyHTML += "<p>Revised.</p>";
    store().save(project);
    EXPECT_NE(mossferry({"report", id()}).out.find("(stale)"), std::string::npos);
}

// Status 1 is for a command that was understood but could not do its work, status 2 for arguments
// the tool cannot use: no project, --html without its file, or an id that matches no project.
TEST_F(ReportCommandTest, SaysWhyWhenThereIsNoReport) {
    // Replaces the project that SetUp saved. Without a design and rebuilt pages there is nothing
    // to compare, and the message goes to standard error so that standard output stays empty.
    project.design.reset();
    project.builtPages.clear();
    store().save(project);
    auto noSite = mossferry({"report", id()});
    EXPECT_EQ(noSite.status, 1);
    EXPECT_EQ(noSite.err, "Nothing to check yet: rebuild the site first.\n");
    EXPECT_EQ(noSite.out, "");

    auto unwritable = mossferry({"report", id(), "--html", (data.path() / "no-such-folder" / "r.html").string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(mossferry({"report"}).status, 2);
    EXPECT_EQ(mossferry({"report", id(), "--html"}).status, 2);
    EXPECT_EQ(mossferry({"report", "ffffffff"}).status, 2);
}

}  // namespace
}  // namespace mossferry
