// The markup of the generated site passes html-validate's recommended rules (apart from the
// doctype's letter case): the document the assembler writes around a page (head tags of
// search and sharing, pictures, the header's menu toggle, a gallery, a form), and the
// document as the site script leaves it once its lightbox is open.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/common/Templates.h"
#include "core/site/SiteAssembler.h"
#include "fakes/LoopbackServer.h"
#include "platform/ChromiumWebView.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::url;

// Climbs two levels from the fixtures folder, so with fixtures at /repo/tests/fixtures the path
// starts at /repo. A trailing slash in MOSSFERRY_FIXTURES would use up one of the two steps.
const fs::path checker = fs::path(MOSSFERRY_FIXTURES).parent_path().parent_path() / "third_party" / "web-checks" /
                         "node_modules" / ".bin" / "html-validate";

/// html-validate's report on `html`; empty when it passes. `serialised`: the document as the
/// browser writes out its live tree, which spells boolean attributes `required=""` and shows
/// the styles the script set on elements as style attributes; those are not markup anyone wrote.
std::string problems(const std::string& html, const fs::path& folder, bool serialised = false) {
    // Both files have fixed names and are overwritten on each call, so one folder serves every
    // check of a test as long as the calls run one after another.
    test::writeFile(folder / "page.html", html);
    test::writeFile(folder / "rules.json",
                    serialised ? R"({"extends": ["html-validate:recommended"], "rules": {"doctype-style": "off",
                                     "attribute-boolean-style": "off", "attribute-empty-style": "off",
                                     "no-inline-style": "off"}})"
                               : R"({"extends": ["html-validate:recommended"], "rules": {"doctype-style": "off"}})");
    // env finds node on the PATH. When node is missing, env itself exits with a non-zero status,
    // so the caller sees a failure and not an empty report.
    const auto result = test::runProcess("/usr/bin/env", {"node", checker.string(), "--config", (folder / "rules.json").string(),
                                                  (folder / "page.html").string()});
    // The exit status alone decides: with status zero the result is empty even if something was
    // printed. Otherwise both streams are joined, so a crash of the tool is reported as well as
    // its findings.
    return result.status == 0 ? "" : result.out + result.err;
}

// One page that holds the constructs under test, each with text that is awkward in HTML: an
// ampersand in the site's name, double quotes around a word, and a closing script tag inside the
// JSON-LD, which would end its script element early if it were written out raw.
SiteAssembler::Input siteInput() {
    PageCapture home = test::pageCapture("https://www.harbour.test/", "/");
    home.head = PageHead{.canonical = "https://www.harbour.test/",
                         .meta = {{"og:image", "https://cdn.test/shop.jpg"}, {"twitter:site", "@harbour"}},
                         .jsonLD = {R"({"@type":"Bakery","name":"Harbour </script>","url":"https://www.harbour.test/"})"},
                         .jsonLDDropped = 0,
                         .icons = {{"icon", "https://cdn.test/favicon.png", "32x32", "image/png"}},
                         .alternates = {},
                         .feeds = {{"application/rss+xml", "News", "https://www.harbour.test/blog?format=rss"}}};
    BuiltPage page{"/", "Harbour & Co", "Bread \"daily\"", "", ".hero{min-height:40vh}", "", ""};
    // The gallery's links and the header's .nav-toggle are what the test clicks later, so their
    // attributes must stay in step with its selectors. The loaf picture has an asset but no entry
    // among the responsive images, so the page holds images of both sorts.
    page.bodyHTML =
        "<section class=\"hero\"><h1>Harbour Bakery</h1><img src=\"https://cdn.test/shop.jpg\" alt=\"The shop\" "
        "data-w=\"1264\"></section>"
        "<section><h2>Gallery</h2><div class=\"gallery\" data-gallery>"
        "<a href=\"https://cdn.test/shop.jpg\"><img src=\"https://cdn.test/shop.jpg\" alt=\"Shop\" data-w=\"300\"></a>"
        "<a href=\"https://cdn.test/loaf.jpg\"><img src=\"https://cdn.test/loaf.jpg\" alt=\"A loaf\"></a></div></section>"
        "<section><h2>Write to us</h2><form data-contact-form action=\"/api/contact\" method=\"post\">"
        "<label for=\"name\">Name</label><input id=\"name\" name=\"name\" type=\"text\" required>"
        "<input type=\"hidden\" name=\"_form\" value=\"Contact\">"
        "<input type=\"text\" name=\"_gotcha\" tabindex=\"-1\" autocomplete=\"off\" class=\"visually-hidden\" aria-label=\"Leave empty\">"
        "<button type=\"submit\">Send</button><p class=\"form-status\" role=\"status\"></p></form></section>";
    // The path /assets/0a1b2c3d4e-shop.jpg also stands in assetMap as the target of the shop
    // picture's address. Change it in all places together, or the page's picture and these sizes
    // no longer refer to the same file.
    const ResponsiveImage shop{"/assets/0a1b2c3d4e-shop.jpg", 1600, 1000, "jpg",
                               {{"/assets/1111111111111111/shop-640w.avif", 640, "avif"},
                                {"/assets/2222222222222222/shop-1600w.avif", 1600, "avif"},
                                {"/assets/3333333333333333/shop-640w.webp", 640, "webp"},
                                {"/assets/4444444444444444/shop-640w.jpg", 640, "jpg"},
                                {"/assets/0a1b2c3d4e-shop.jpg", 1600, "jpg"}},
                               "/assets/5555555555555555/shop-share.jpg"};
    return SiteAssembler::Input{
        .siteName = "Harbour",
        .sourceURL = url("https://www.harbour.test/"),
        .design = DesignSystem{".lightbox{display:flex}",
                               "<header><a href=\"/\">Harbour</a><button class=\"nav-toggle\" type=\"button\" "
                               "aria-expanded=\"false\" aria-controls=\"site-nav\">Menu</button>"
                               "<nav id=\"site-nav\"><a href=\"https://www.harbour.test/\">Home</a></nav></header>",
                               "<footer><p>&copy; Harbour</p></footer>", "", ""},
        .pages = {page},
        .captures = {home},
        .assetMap = {{"https://cdn.test/shop.jpg", "/assets/0a1b2c3d4e-shop.jpg"},
                     {"https://cdn.test/loaf.jpg", "/assets/1b2c3d4e5f-loaf.jpg"},
                     {"https://cdn.test/favicon.png", "/assets/2c3d4e5f6a-favicon.png"}},
        .platform = SitePlatform::squarespace,
        .publicBaseURL = url("https://harbour.pages.dev/"),
        .includeContactWorker = true,
        .images = {{shop.original, shop}},
    };
}

// Checks the assembled text first and the live page second, since the script adds markup that the
// assembler never wrote.
TEST(SiteMarkupTest, TheAssembledDocumentAndTheScriptsMarkupPassHtmlValidate) {
    ASSERT_TRUE(fs::exists(checker)) << "run scripts/setup.sh: " << checker;
    test::TempDir folder;
    const auto files = SiteAssembler::files(siteInput());
    const std::string& html = files.at("index.html");
    // These two guard the check below: without a picture element and JSON-LD in the document, a
    // clean report would say nothing about either.
    ASSERT_NE(html.find("<picture>"), std::string::npos);
    ASSERT_NE(html.find("application/ld+json"), std::string::npos);
    EXPECT_EQ(problems(html, folder.path()), "") << html;
    EXPECT_EQ(problems(files.at("404.html"), folder.path()), "");

    // The same page in Chromium, once the site script has built its lightbox and opened it.
    LoopbackServer server([&](httplib::Server& s) {
        LoopbackServer::prepareForBrowser(s);
        // The handler reads html by reference from the server's threads. That holds because files,
        // which owns the string, is declared before the server and so is destroyed after it.
        s.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/") return response.set_content(html, "text/html; charset=utf-8");
            if (request.path == "/site.js") return response.set_content(std::string(Templates::siteJS), "text/javascript");
            if (request.path.starts_with("/assets/")) return response.set_content(test::onePixelPNG(), "image/png");
            response.status = 404;
        });
    });
    WebViewOptions options;
    options.hostResolverRules = "MAP harbour.test 127.0.0.1:" + std::to_string(server.port()) + ", MAP * ^NOTFOUND";
    ChromiumWebView view(options, {});
    ASSERT_EQ(view.load(*URL::parse("http://harbour.test/"), 20s, {}).outcome, NavigationResult::Outcome::finished);
    // Waits up to 50 times 20 ms, about one second, for the script to build its lightbox, then
    // opens the menu and the first gallery picture. The doctype is put back by hand because
    // outerHTML of the root element leaves it out.
    const auto live = view.evaluateToString(R"js((async () => {
        for (let i = 0; i < 50 && !document.querySelector(".lightbox"); ++i) await new Promise((r) => setTimeout(r, 20));
        document.querySelector(".nav-toggle").click();
        document.querySelector("[data-gallery] a").click();
        await new Promise((r) => setTimeout(r, 50));
        return "<!DOCTYPE html>\n" + document.documentElement.outerHTML;
      })())js",
                                            10s, {});
    ASSERT_TRUE(live);
    // If the wait above ran out, this fails and prints the page, before the validator could pass a
    // document that has no lightbox in it.
    ASSERT_NE(live->find("class=\"lightbox\""), std::string::npos) << *live;
    EXPECT_EQ(problems(*live, folder.path(), true), "") << *live;
}

}  // namespace
}  // namespace mossferry
