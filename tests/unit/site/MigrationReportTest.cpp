// The content check on small pairs of an original page and its rebuilt page, assembled the
// way the site folder is written.

#include "core/site/MigrationReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/site/MigrationReportJSON.h"
#include "core/site/ProjectSite.h"
#include "core/site/SiteAssembler.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

// The page fixtures below are joined from these constants while the file's globals are
// initialised. That happens in order of definition within one file, so a constant must stay above
// the strings that use it.
const std::string site = "https://www.harbour.example";
// Each image has the address the original page used and the local path its copy gets. project()
// pairs the two in the asset map, so a rebuilt page may name either one.
const std::string loaf = "https://images.cdn.example/content/loaf.jpg";
const std::string loafLocal = "/assets/0a1b2c3d4e-loaf.jpg";
const std::string rye = "https://images.cdn.example/content/rye.jpg";
const std::string ryeLocal = "/assets/5f6a7b8c9d-rye.jpg";

// The builder's own header and footer, as the reduction keeps them.
const std::string originalHeader =
    "<header><a href=\"" + site + "/our-menu#content\">Skip to content</a><nav><a href=\"" + site +
    "/\">Home</a> <a href=\"" + site + "/Our-Menu\">Menu</a> <a href=\"" + site + "/contact\">Contact</a></nav></header>";
// The rebuilt footer in design() splits this line into two paragraphs, drops the middle dot and
// writes the mail address with a capital H and a capital host, yet the menu cases expect nothing
// to be missing.
const std::string originalFooter = "<footer><p>14 Quay Street, Porthaven \u00B7 <a href=\"mailto:hello@harbour.example\">"
                                   "hello@harbour.example</a></p></footer>";

// The traps sit in the details: the about link has capitals and a fragment, the rye image has an
// empty alt text, and each form field sits inside its label. The rebuilt page differs on all three
// points except the empty alt.
const std::string menuOriginal =
    originalHeader +
    "<section><h1>Our menu</h1><p>Everything is baked each night in the old stone oven on Quay Street, and sold until "
    "it runs out.</p><h2>Bread</h2><ul><li>Country loaf \u00A34.20</li><li>Seeded rye \u00A34.80</li></ul>"
    "<p>Meet the bakers on our <a href=\"" + site + "/About-Us#team\">about page</a> and book a table on <a "
    "href=\"https://book.example.com/harbour\">the booking page</a>.</p><figure><img src=\"" + loaf +
    "\" alt=\"A country loaf\" data-w=\"600\"><figcaption>The country loaf, fresh at six.</figcaption></figure>"
    "<img src=\"" + rye + "\" alt=\"\" data-w=\"300\"><p>We close on Mondays so that the bakers can rest their "
    "arms and the oven can cool.</p><form><label>Your name <input name=\"name\" type=\"text\"></label><label>Email "
    "<input name=\"email\" type=\"email\"></label><label>Phone <input name=\"phone\" type=\"tel\"></label>"
    "<button>Send</button></form></section>" + originalFooter;

// The same content in another layout: other elements, other wrapping, addresses as Claude
// writes them (the original's absolute ones, or already local and relative ones).
const std::string menuRebuilt =
    "<article class=\"menu\"><div class=\"hero\"><h1 class=\"title\">Our   menu</h1></div><div class=\"intro\"><span>"
    "Everything is baked each night</span> in the old\nstone oven on Quay Street, and sold until it runs out.</div>"
    "<h2>Bread</h2><table><tr><td>Country loaf</td><td>\u00A34.20</td></tr><tr><td>Seeded rye</td><td>\u00A3 4.80</td>"
    "</tr></table><p>Meet the bakers on our <a href=\"/about-us/\">about page</a> and book a table on <a "
    "href=\"https://book.example.com/harbour\">the booking page</a>.</p><figure><img src=\"" + loaf +
    "\" alt=\"A country loaf\"><figcaption>The country loaf, fresh at six.</figcaption></figure><picture><img "
    "srcset=\"" + ryeLocal + " 1x\" alt=\"\"></picture><p>We close on Mondays so that the bakers can rest their arms "
    "and the oven can cool.</p><form action=\"/api/contact\" method=\"post\"><label for=\"n\">Your name</label><input "
    "id=\"n\" name=\"your-name\"><label>Email</label><input name=\"address\" placeholder=\"Email\"><label>Phone "
    "<input name=\"tel\"></label><button type=\"submit\">Send</button></form></article>";

// The rebuilt body holds no menu links, contact link or street address of its own, so the
// assembled page has these from here alone. Menu and contact links mix absolute and relative forms
// on purpose, and the builder's skip link is left out.
DesignSystem design() {
    return {.css = "body{margin:0}",
            .headerHTML = "<header class=\"site\"><a href=\"/\">Home</a> <a href=\"" + site +
                          "/Our-Menu\">Menu</a> <a href=\"/contact\">Contact</a></header>",
            .footerHTML = "<footer><p>14 Quay Street, Porthaven</p><p><a href=\"mailto:Hello@Harbour.example\">"
                          "hello@harbour.example</a></p></footer>",
            .headHTML = "",
            .notes = ""};
}

// Builds a captured page whose reduced HTML is the original side of the comparison. No forms are
// set here; menuCapture() adds them for the page that has one.
PageCapture capture(const std::string& path, const std::string& reducedHTML, const std::string& title) {
    PageCapture page = test::pageCapture(site + path, path);
    page.title = title;
    page.metaDescription = "What the bakery sells.";
    page.reducedHTML = reducedHTML;
    return page;
}

PageCapture menuCapture() {
    PageCapture page = capture("/our-menu", menuOriginal, "Our menu \u2014 Harbour Bakery");
    // The labels are the ones the form cases expect to read back in formsMissing, so a label
    // changed here has to change in those cases and in the form markup of menuOriginal too.
    page.forms = {{{{"name", "text", "Your name", false}, {"email", "email", "Email", true},
                    {"phone", "tel", "Phone", false}}}};
    page.flags = {FeatureFlag::form};
    return page;
}

// A pair without a built page leaves a capture that has not been rebuilt, which is how the JSON
// test gets its second page.
Project project(const std::vector<std::pair<PageCapture, std::optional<BuiltPage>>>& pages) {
    Project project = Project::fromSourceURL(test::url(site + "/"));
    project.displayName = "Harbour Bakery";
    project.design = design();
    project.assetMap = {{loaf, loafLocal}, {rye, ryeLocal}};
    // Inside this loop the names capture and built mean the two halves of the pair and hide the
    // helper functions of the same names.
    for (const auto& [capture, built] : pages) {
        project.captures.push_back(capture);
        // The key is the captured path, not the path stored in the built page, so a test has to
        // give both the same path for them to agree.
        if (built) project.builtPages[capture.path] = *built;
    }
    return project;
}

// The meta description is filled in so that pages made here raise no head issue about it. The head
// test overwrites it to provoke that issue.
BuiltPage built(const std::string& path, const std::string& body, const std::string& title) {
    return {.path = path, .title = title, .metaDescription = "Bread and cakes.", .bodyHTML = body,
            .pageCSS = "", .notes = "", .sourceHash = ""};
}

// Runs the real assembler first, so the check sees the page with its header, footer and head in
// place rather than the bare body. No file sizes are passed, which is why the weight test calls
// make() itself.
MigrationReport reportOf(const Project& project) {
    return MigrationReport::make(project, SiteAssembler::files(*ProjectSite::assemblerInput(project, std::nullopt)));
}

/// The report of the menu page rebuilt as `body`.
PageReport menuReport(const std::string& body, const std::string& title = "Menu \u2014 Harbour Bakery") {
    auto report = reportOf(project({{menuCapture(), built("/our-menu", body, title)}}));
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns a report.
    // If there is no page, at(0) below throws and ends the test.
    EXPECT_EQ(report.pages.size(), 1u);
    return report.pages.at(0);
}

// Cuts out the first occurrence of `part`. The expectation on the position matters: if menuRebuilt
// is edited and the passage no longer occurs, the case fails here instead of quietly testing an
// unchanged page.
std::string without(std::string text, const std::string& part) {
    const auto at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    // erase() throws when given npos as a position, so a passage that was not found gives back the
    // text unchanged after the failure has been recorded.
    return at == std::string::npos ? text : text.erase(at, part.size());
}

// Works like without(), but puts `by` in place of the first occurrence. Later occurrences stay, so
// `part` should be long enough to be unique.
std::string replaced(std::string text, const std::string& part, const std::string& by) {
    const auto at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part;
    return at == std::string::npos ? text : text.replace(at, part.size(), by);
}

// One rebuilt body and what the report must say about it. The lists are compared exactly,
// including their order, while the share of kept text is given as a range.
struct Case {
    std::string name;
    std::string body;
    // Equal bounds pin the share: 1.0 and 1.0 demand exactly all the text. A dropped passage gets
    // a range, so the test does not depend on exactly how the text is weighed.
    double lowestKept, highestKept;
    std::vector<std::string> missingText;
    std::vector<std::string> linksMissing;
    std::vector<std::string> imagesMissing;
    // Each entry lists all the fields of the original form first, then those the rebuilt form
    // lacks.
    std::vector<MissingForm> formsMissing;
};

TEST(MigrationReportTest, PagePairs) {
    // Each case after the first changes one thing in menuRebuilt. Findings quote the original:
    // removing "£ 4.80" is reported as "£4.80", and a lost about link as /About-Us#team. Case, a
    // final slash and the fragment do not tell links apart, so /about-us/ matches but /about does
    // not. A field needs its input: the label "Phone" remains when the input goes, yet Phone is
    // missing. Without the opening form tag, all three fields are missing although their inputs
    // are still there.
    const std::vector<Case> cases = {
        {"the same content in another layout", menuRebuilt, 1.0, 1.0, {}, {}, {}, {}},
        {"a dropped paragraph",
         without(menuRebuilt, "<p>We close on Mondays so that the bakers can rest their arms and the oven can cool.</p>"),
         0.7, 0.85, {"We close on Mondays so that the bakers can rest their arms and the oven can cool."}, {}, {}, {}},
        {"a dropped price", replaced(menuRebuilt, "\u00A3 4.80", ""), 0.9, 0.97, {"\u00A34.80"}, {}, {}, {}},
        {"a dropped link", replaced(menuRebuilt, "<a href=\"https://book.example.com/harbour\">the booking page</a>",
                                    "the booking page"),
         1.0, 1.0, {}, {"https://book.example.com/harbour"}, {}, {}},
        {"a link rewritten to another form of the same page",
         replaced(menuRebuilt, "href=\"/about-us/\"", "href=\"" + site + "/about-us#bakers\""), 1.0, 1.0, {}, {}, {}, {}},
        {"a link to another page", replaced(menuRebuilt, "href=\"/about-us/\"", "href=\"/about\""), 1.0, 1.0, {},
         {site + "/About-Us#team"}, {}, {}},
        {"a dropped image", without(menuRebuilt, "<img src=\"" + loaf + "\" alt=\"A country loaf\">"), 1.0, 1.0, {},
         {}, {loaf}, {}},
        {"an image kept under its local path",
         replaced(menuRebuilt, "<img src=\"" + loaf + "\"", "<img src=\"" + loafLocal + "\""), 1.0, 1.0, {}, {}, {}, {}},
        {"an image moved to a background", replaced(menuRebuilt, "<img src=\"" + loaf + "\" alt=\"A country loaf\">",
                                                     "<div style=\"background-image:url('" + loaf + "')\"></div>"),
         1.0, 1.0, {}, {}, {}, {}},
        {"a form missing a field", without(menuRebuilt, "<input name=\"tel\">"), 1.0, 1.0, {},
         {}, {}, {{{"Your name", "Email", "Phone"}, {"Phone"}}}},
        {"no form at all", without(menuRebuilt, "<form action=\"/api/contact\" method=\"post\">"), 1.0, 1.0, {}, {},
         {}, {{{"Your name", "Email", "Phone"}, {"Your name", "Email", "Phone"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = menuReport(c.body);
        ASSERT_TRUE(page.rebuilt);
        // The share is optional and is dereferenced below, so an empty one has to stop the test
        // here.
        ASSERT_TRUE(page.textKept);
        EXPECT_GE(*page.textKept, c.lowestKept);
        EXPECT_LE(*page.textKept, c.highestKept);
        EXPECT_EQ(page.missingText, c.missingText);
        EXPECT_EQ(page.linksMissing, c.linksMissing);
        EXPECT_EQ(page.imagesMissing, c.imagesMissing);
        EXPECT_EQ(page.formsMissing, c.formsMissing);
        // The original title begins with "Our menu" and the rebuilt one with "Menu", so this also
        // shows that leaving out "Our" is not a head issue.
        EXPECT_EQ(page.headIssues, std::vector<std::string>{});
    }
}

TEST(MigrationReportTest, IdenticalContentInAnotherLayoutKeepsAllItsText) {
    // The builder's skip link leads to the page itself: its text is not content to keep.
    auto original = menuCapture();
    auto report = reportOf(project({{original, built("/our-menu", menuRebuilt, "Our menu \u2014 Harbour Bakery")}}));
    ASSERT_EQ(report.pages.size(), 1u);
    // Comparing the optional directly is enough: an empty one is unequal to 1.0, so no separate
    // check is needed before it.
    EXPECT_EQ(report.pages[0].textKept, 1.0);
    // Stricter than the share of text: links, images, forms or head issues would count too. On
    // failure the whole report is printed as JSON to show which of them it was.
    EXPECT_FALSE(report.pages[0].hasFindings()) << MigrationReportJSON::encoded(report).encoded();
}

TEST(MigrationReportTest, NonLatinText) {
    // Japanese puts no spaces between words, so text split at spaces alone would turn each
    // sentence into a single word.
    const std::string japanese = "<p>\u6BCE\u671D\u3001\u77F3\u7AAF\u3067\u30D1\u30F3\u3092\u713C\u3044\u3066\u3044"
                                 "\u307E\u3059\u3002</p><p>\u6708\u66DC\u65E5\u306F\u304A\u4F11\u307F\u3002</p>";
    // The first two words return in accented capitals in the other layout, which needs case
    // folding beyond ASCII. The final full stop is dropped there as well, and must not count as
    // lost text.
    const std::string greek = "<p>\u03A8\u03AE\u03BD\u03BF\u03C5\u03BC\u03B5 \u03C8\u03C9\u03BC\u03AF \u03BA\u03AC\u03B8\u03B5 "
                              "\u03C0\u03C1\u03C9\u03AF \u03C3\u03C4\u03BF\u03BD \u03C0\u03AD\u03C4\u03C1\u03B9\u03BD\u03BF "
                              "\u03C6\u03BF\u03CD\u03C1\u03BD\u03BF.</p>";
    const std::string original = "<h1>\u30E1\u30CB\u30E5\u30FC</h1>" + japanese + greek;
    // Another layout, and Greek in capitals: all kept.
    const std::string sameInOtherLayout =
        "<h1>\u30E1\u30CB\u30E5\u30FC</h1><div>\u6BCE\u671D\u3001\u77F3\u7AAF\u3067\u30D1\u30F3\u3092\u713C\u3044"
        "\u3066\u3044\u307E\u3059\u3002\u6708\u66DC\u65E5\u306F\u304A\u4F11\u307F\u3002</div><div>"
        "\u03A8\u0389\u039D\u039F\u03A5\u039C\u0395 \u03A8\u03A9\u039C\u038A \u03BA\u03AC\u03B8\u03B5 \u03C0\u03C1\u03C9\u03AF "
        "\u03C3\u03C4\u03BF\u03BD \u03C0\u03AD\u03C4\u03C1\u03B9\u03BD\u03BF \u03C6\u03BF\u03CD\u03C1\u03BD\u03BF</div>";
    // Removes the second Japanese sentence, which shares its div with the first. The report has to
    // name just that sentence, as it stood in its own paragraph of the original.
    const std::string droppedSentence = without(sameInOtherLayout, "\u6708\u66DC\u65E5\u306F\u304A\u4F11\u307F\u3002");
    auto report = reportOf(project({
        {capture("/ja", original, "\u30E1\u30CB\u30E5\u30FC"), built("/ja", sameInOtherLayout, "\u30E1\u30CB\u30E5\u30FC")},
        {capture("/ja-2", original, "\u30E1\u30CB\u30E5\u30FC"), built("/ja-2", droppedSentence, "\u30E1\u30CB\u30E5\u30FC")},
    }));
    ASSERT_EQ(report.pages.size(), 2u);
    // /ja-2 was added second but comes first, because the report puts the page that kept the least
    // text at the top.
    EXPECT_EQ(report.pages[0].path, "/ja-2");
    EXPECT_LT(*report.pages[0].textKept, 0.8);
    EXPECT_EQ(report.pages[0].missingText, std::vector<std::string>{"\u6708\u66DC\u65E5\u306F\u304A\u4F11\u307F\u3002"});
    EXPECT_EQ(report.pages[1].path, "/ja");
    EXPECT_EQ(report.pages[1].textKept, 1.0) << testing::PrintToString(report.pages[1].missingText);
    EXPECT_TRUE(report.pages[1].headIssues.empty()) << testing::PrintToString(report.pages[1].headIssues);
}

TEST(MigrationReportTest, HeadIssues) {
    // Serves as the original page in every case, and as the rebuilt body in the first two, so that
    // those differ in the title alone.
    const std::string body = "<h1>Our menu</h1><p>Everything is baked each night in the old stone oven.</p>";
    struct HeadCase {
        std::string title, description, body;
        std::vector<std::string> issues;
    };
    // The original title is "Our Menu — Harbour Bakery". Another separator, other capitals and a
    // missing "Our" are accepted; missing words are quoted in the original's spelling. The third
    // case fixes the order of the issues: title, description, headings. The last shows that an h2
    // with the right words does not replace the h1.
    const std::vector<HeadCase> cases = {
        {"Menu | Harbour Bakery", "Bread.", body, {}},
        {"Harbour Bakery", "Bread.", body, {"Title leaves out \u201CMenu\u201D"}},
        {"Menu", "", body + "<h1>Second</h1>",
         {"Title leaves out \u201CHarbour\u201D, \u201CBakery\u201D", "No meta description", "2 h1 headings (one expected)"}},
        {"MENU \u2014 harbour bakery", "Bread.", "<h2>Our menu</h2>", {"No h1 heading"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto page = built("/our-menu", c.body, c.title);
        page.metaDescription = c.description;
        auto original = capture("/our-menu", body, "Our Menu \u2014 Harbour Bakery");
        // The header and footer from design() contain no h1, so the headings counted are those of
        // the body under test.
        EXPECT_EQ(reportOf(project({{original, page}})).pages.at(0).headIssues, c.issues);
    }
}

TEST(MigrationReportTest, WeightCountsThePageAndEachFileItFetchesOnce) {
    auto original = menuCapture();
    original.transferBytes = 2'400'000;
    original.requestCount = 87;
    // The loaf now occurs twice, once by its original address and once by its local path, and must
    // count as one file. The image on another host is there to show that it is left out of the
    // count.
    const std::string body = menuRebuilt + "<img src=\"" + loafLocal + "\" alt=\"\"><img src=\"https://elsewhere.example/x.png\">";
    // The qualified name is needed because the new variable is already in scope in its own
    // initialiser and hides the helper function.
    auto project = mossferry::project({{original, built("/our-menu", body, "Menu \u2014 Harbour Bakery")}});
    const auto files = SiteAssembler::files(*ProjectSite::assemblerInput(project, std::nullopt));
    // Sizes are keyed by the path within the site folder, without the leading slash:
    // "assets/0a1b2c3d4e-loaf.jpg".
    const auto report = MigrationReport::make(project, files, {{loafLocal.substr(1), 50'000}});
    const auto& page = report.pages.at(0);
    // The page, site.css, site.js and the loaf; the rye file's size is unknown but it is fetched.
    EXPECT_EQ(page.bytesAfter, static_cast<std::int64_t>(files.at("our-menu.html").size() + files.at("site.css").size() +
                                                         files.at("site.js").size()) + 50'000);
    // Page, site.css, site.js, loaf and rye make five. The rye adds a request but no bytes, as its
    // size was not passed in.
    EXPECT_EQ(page.requestsAfter, 5);
    EXPECT_EQ(page.bytesBefore, 2'400'000);
    EXPECT_EQ(page.requestsBefore, 87);
    EXPECT_EQ(report.summary.bytesBefore, 2'400'000);
    EXPECT_EQ(report.summary.bytesAfter, page.bytesAfter);
}

TEST(MigrationReportTest, SummaryAndLogLine) {
    // Makes a report by hand, without assembling a site, so that the shares can be chosen freely.
    // An empty share stands for a page not rebuilt.
    const auto page = [](std::string path, std::optional<double> kept) {
        PageReport report;
        report.path = std::move(path);
        report.rebuilt = kept.has_value();
        report.textKept = kept;
        return report;
    };
    auto withLink = page("/contact", 0.99);
    withLink.linksMissing = {"https://book.example.com/", "mailto:hi@harbour.example"};
    withLink.bytesBefore = 1000;
    auto report = MigrationReport::of({page("/", 1.0), page("/menu", 0.714), withLink, page("/shop", std::nullopt),
                                       page("/about", 0.985)});
    std::vector<std::string> order;
    for (const auto& p : report.pages) order.push_back(p.path);
    // Sorted by rising share: 0.714, 0.985, 0.99, 1.0. /shop has no share and goes to notRebuilt
    // instead.
    EXPECT_EQ(order, (std::vector<std::string>{"/menu", "/about", "/contact", "/"}));
    ASSERT_EQ(report.notRebuilt.size(), 1u);
    // This total includes the page not rebuilt, whereas the log line below counts its "3 of 4"
    // among rebuilt pages.
    EXPECT_EQ(report.summary.pages, 5u);
    // 0.985 and 0.99 count as all text here, so a small loss is tolerated. The two missing links
    // of /contact do not matter to this count.
    EXPECT_EQ(report.summary.keptAllText, 3u);
    // Four pages have a share, so the median is the mean of the middle two, 0.9875.
    EXPECT_DOUBLE_EQ(*report.summary.medianTextKept, (0.985 + 0.99) / 2);
    EXPECT_EQ(report.summary.lowestPath, "/menu");
    EXPECT_EQ(report.summary.linksMissing, 2u);
    EXPECT_EQ(report.summary.bytesBefore, std::nullopt);  // known for one page only
    EXPECT_EQ(report.logLine(), "Content check: 3 of 4 pages kept all their text; lowest: /menu 71%; 1 page not rebuilt yet.");

    // Even when all pages pass, the lowest is named if it is below 100%.
    EXPECT_EQ(MigrationReport::of({page("/", 1.0), page("/a", 0.99)}).logLine(),
              "Content check: all 2 pages kept all their text; lowest: /a 99%.");
    EXPECT_EQ(MigrationReport::of({page("/", 1.0)}).logLine(), "Content check: the page kept all its text.");
    EXPECT_EQ(MigrationReport::of({page("/", std::nullopt)}).logLine(), "Content check: no page has been rebuilt yet.");
    EXPECT_EQ(MigrationReport::of({}).logLine(), "Content check: no page has been rebuilt yet.");
    // 0.29 * 100 comes out slightly below 29 in floating point, so plain truncation would print
    // 28%.
    EXPECT_EQ(MigrationReport::percent(0.29), "29%");
    // Rounds down, so a page that lost a little text is not shown as 100%.
    EXPECT_EQ(MigrationReport::percent(0.9999), "99%");
    EXPECT_EQ(MigrationReport::byteSize(812), "812 B");
    EXPECT_EQ(MigrationReport::byteSize(4'240), "4.2 KB");
    // The unit is chosen with rounding in mind: 999.7 KB would otherwise print as 1000 KB. Units
    // are decimal, with 1000 bytes to the KB.
    EXPECT_EQ(MigrationReport::byteSize(999'700), "1.0 MB");
    EXPECT_EQ(MigrationReport::byteSize(37'000'000), "37 MB");
}

TEST(MigrationReportTest, RestoreInstructionNamesWhatIsMissing) {
    PageReport page;
    page.path = "/menu";
    page.rebuilt = true;
    page.textKept = 0.8;
    // The share alone yields no instruction; sentences come from the lists of findings, and there
    // are none yet.
    EXPECT_EQ(MigrationReport::restoreInstruction(page), "");
    page.headIssues = {"No h1 heading"};
    // An issue is put in lower case at its start to fit into the sentence. "Also" appears further
    // down, where other requests come before it.
    EXPECT_EQ(MigrationReport::restoreInstruction(page), "Fix this problem: no h1 heading.");
    page.headIssues.clear();
    page.missingText = {"Seeded rye \u00A34.80"};
    EXPECT_EQ(MigrationReport::restoreInstruction(page),
              "Restore this text that the original had: \u201CSeeded rye \u00A34.80\u201D.");
    page.missingText.push_back("We close on Mondays.");
    page.linksMissing = {"https://book.example.com/harbour"};
    page.imagesMissing = {loaf, rye};
    // The two forms take different wording: the first lacks one of three fields and is to be
    // completed, the second lacks every field and is to be restored as a whole.
    page.formsMissing = {{{"Name", "Email", "Phone"}, {"Phone"}}, {{"Email"}, {"Email"}}};
    page.headIssues = {"No meta description", "No h1 heading"};
    // Fixes the order of the parts, which is text, links, images, forms and then head issues, as
    // well as the switch to plural wording.
    EXPECT_EQ(MigrationReport::restoreInstruction(page),
              "Restore these passages that the original had: \u201CSeeded rye \u00A34.80\u201D and \u201CWe close on "
              "Mondays.\u201D. Restore the original's link to https://book.example.com/harbour. Restore the original's "
              "images " + loaf + " and " + rye + ". Give the form the fields of the original that it lacks: Phone. "
              "Restore the form of the original with the fields Email. Also fix these problems: no meta description; "
              "no h1 heading.");
}

TEST(MigrationReportTest, JSONDocument) {
    auto original = menuCapture();
    original.transferBytes = 2'400'000;
    original.requestCount = 87;
    auto report = reportOf(project({
        {original, built("/our-menu", without(menuRebuilt, "<input name=\"tel\">"), "Menu \u2014 Harbour Bakery")},
        {capture("/shop", "<p>Cakes</p>", "Shop"), std::nullopt},
    }));
    const auto json = MigrationReportJSON::encoded(report);
    const auto& pages = *json["pages"].array();
    ASSERT_EQ(pages.size(), 2u);
    const auto& menu = pages[0];
    EXPECT_EQ(*menu["path"].string(), "/our-menu");
    EXPECT_EQ(menu["rebuilt"], JSONValue(true));
    // The share is written with four decimals, so the expected value is rounded the same way
    // before comparing.
    EXPECT_EQ(menu["textKept"], JSONValue(std::round(*report.pages[0].textKept * 10000) / 10000));
    // A list without findings is written as an empty array, so a reader of the document need not
    // handle a missing key.
    EXPECT_EQ(menu["missingText"], JSONValue::array({}));
    EXPECT_EQ(menu["linksMissing"], JSONValue::array({}));
    EXPECT_EQ(menu["formsMissing"], JSONValue::array({JSONValue::object(
                                        {{"fields", JSONValue::array({"Your name", "Email", "Phone"})},
                                         {"missingFields", JSONValue::array({"Phone"})}})}));
    EXPECT_EQ(menu["bytesBefore"], JSONValue(2'400'000));
    EXPECT_EQ(menu["requestsBefore"], JSONValue(87));
    // The value depends on the size of the assembled files, so just its type is checked here.
    EXPECT_TRUE(menu["bytesAfter"].integer());
    const auto& shop = pages[1];
    EXPECT_EQ(shop["rebuilt"], JSONValue(false));
    for (auto key : {"textKept", "bytesBefore", "bytesAfter", "requestsBefore", "requestsAfter"})
        EXPECT_TRUE(shop[key].isNull()) << key;
    // Both pages must have exactly these keys, rebuilt or not. A key added to or removed from the
    // page document has to be changed here too.
    const std::set<std::string> pageKeys = {"path", "rebuilt", "textKept", "missingText", "linksMissing", "imagesMissing",
                                            "formsMissing", "headIssues", "linksToUnmigratedPages",
                                            "brokenReferences", "bytesBefore", "bytesAfter",
                                            "requestsBefore", "requestsAfter"};
    for (const auto& page : pages) {
        std::set<std::string> keys;
        for (const auto& [key, value] : *page.object()) keys.insert(key);
        EXPECT_EQ(keys, pageKeys);
    }
    const auto& summary = json["summary"];
    EXPECT_EQ(summary["pages"], JSONValue(2));
    EXPECT_EQ(summary["notRebuilt"], JSONValue(1));
    // Counts forms, not fields: one form that lacks one field gives 1.
    EXPECT_EQ(summary["formsMissing"], JSONValue(1));
    EXPECT_EQ(*summary["lowestPath"].string(), "/our-menu");
    EXPECT_EQ(*summary["line"].string(), report.logLine());
    for (auto key : {"unmigratedPages", "unmigratedLinks", "brokenReferences"}) EXPECT_TRUE(summary[key].integer()) << key;
    EXPECT_TRUE(json["brokenInOtherFiles"].object());
}

// The line counts the links to pages that were not migrated, one or many.
TEST(MigrationReportLine, CountsTheLinksToPagesThatWereNotMigrated) {
    PageReport page;
    page.path = "/";
    page.rebuilt = true;
    page.textKept = 1;
    // Each entry holds the path of the page that was not migrated and the number of links to it.
    page.linksToUnmigratedPages = {{"/menu", 1}};
    EXPECT_EQ(MigrationReport::of({page}).logLine(),
              "Content check: the page kept all its text; 1 page that was not migrated is linked once.");
    page.linksToUnmigratedPages = {{"/menu", 300}, {"/events", 27}};
    PageReport other = page;
    other.path = "/about";
    other.linksToUnmigratedPages = {{"/menu", 2}, {"/shop", 1}};
    // /menu is linked from both pages but counts as one page, so /menu, /events and /shop make 3.
    // The links add up: 300 + 27 + 2 + 1 = 330.
    const auto report = MigrationReport::of({page, other});
    EXPECT_EQ(report.unmigratedSentence(), "3 pages that were not migrated are linked 330 times");
    EXPECT_EQ(report.summary.unmigratedPages, 3u);
    EXPECT_EQ(report.summary.unmigratedLinks, 330u);
    page.linksToUnmigratedPages.clear();
    // With no such links the sentence is empty, so there is nothing to add to the log line.
    EXPECT_EQ(MigrationReport::of({page}).unmigratedSentence(), "");
}

}  // namespace
}  // namespace mossferry
