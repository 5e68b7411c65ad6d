/*
 * Runs the page-reduction script in a real Chromium against small hand-written pages and compares
 * what comes back with exact expected values. sitePages builds a map from path to HTML, a loopback
 * server answers from that map, and the browser's host rules send the test hosts to that server. A
 * test names a path; reduce loads it, evaluates the script, parses the JSON text and decodes it
 * into a ReducedDOM. Pages, server and browser are created once and shared by the suite, so a
 * result always belongs to the page loaded last. Two tests at the end load a page and run the
 * lazy-load scroll script instead.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/capture/ReducedDOM.h"
#include "core/capture/ReductionScript.h"
#include "core/common/JSONValue.h"
#include "core/common/Templates.h"
#include "fakes/LoopbackServer.h"
#include "platform/ChromiumWebView.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;

// Every page is served as http://site.test/...; maps.test stands in for a third-party embed.
const std::string site = "http://site.test";

// A 1×1 GIF, served for every image address so that images really load.
const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
                      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                      43);

// The body goes in with no whitespace around it, so a case's markup is exactly what the reduction
// sees; the 60,000-character cases count on that. No lang is set on the html element, which makes
// these pages exercise the default language.
std::string page(const std::string& body, const std::string& head = "") {
    return "<!doctype html><html><head><meta charset=\"utf-8\">" + head + "</head><body>" + body +
           "</body></html>";
}

// One page and the flags it must raise. The path is both the key the page is served under and an
// input to the result, so it can't be renamed freely: "/blog-tips/x" is there because its first
// segment merely begins with "blog".
struct FlagCase {
    std::string path;
    std::string body;
    // Compared as a vector, so the order matters as well as the contents; an empty list asserts
    // that nothing is raised.
    std::vector<std::string> flags;
};

// Flags come from the address's path segments and from builder markup anywhere in the page.
const std::vector<FlagCase> flagCases = {
    {"/blog/x", "<p>Hi</p>", {"blog"}},
    {"/blog", "<p>Hi</p>", {"blog"}},
    {"/Journal/", "<p>Hi</p>", {"blog"}},
    {"/news/post", "<p>Hi</p>", {"blog"}},
    {"/blogging", "<p>Hi</p>", {}},
    {"/blog-tips/x", "<p>Hi</p>", {}},
    {"/my-blog/x", "<p>Hi</p>", {}},
    {"/shop/item-1", "<p>Hi</p>", {"store"}},
    {"/product-page/mug", "<p>Hi</p>", {"store"}},
    {"/stores", "<p>Hi</p>", {}},
    {"/markup/article", "<article class=\"BlogItem\"><p>Post</p></article>", {"blog"}},
    {"/markup/hidden-list", "<div class=\"blog-list\" style=\"display:none\"></div>", {"blog"}},
    {"/markup/cart", "<div class=\"sqs-add-to-cart-button\">Add</div>", {"store"}},
    {"/markup/wix-products", "<div data-hook=\"product-list\"></div>", {"store"}},
    {"/markup/login", "<button data-hook=\"login-button\">Log in</button>", {"members"}},
    {"/markup/pro-gallery", "<wix-pro-gallery></wix-pro-gallery>", {"gallery"}},
    {"/markup/gallery-testid", "<div data-testid=\"main-gallery-3\"></div>", {"gallery"}},
    {"/markup/lower-case-class", "<div class=\"blogitem\"></div><article class=\"blogitem\"></article>", {}},
    // Order of first raising: the walk (iframe), then blog, store, members, gallery, then form.
    {"/shop/blog/all",
     "<form><input name=\"q\"></form><div class=\"gallery-grid\"></div>"
     "<iframe data-src=\"https://player.vimeo.com/video/1\"></iframe>",
     {"video", "blog", "store", "gallery", "form"}},
};

// What ties the page together for assistive technology and in-page links, and what gives
// images their size, must survive the reduction: one small page per case, its reduced HTML.
struct KeptCase {
    // Becomes the last segment of the page's address, "/kept/" plus the name, so it must be unique
    // and usable in a URL; a repeated name would replace the earlier page.
    std::string name;
    std::string body;
    // The whole reduced HTML, not a fragment: an attribute that wrongly survives fails the case
    // just as a lost one does.
    std::string html;
};

// In the image cases width and height come from the builder's data where there is some, otherwise
// from the loaded file, while data-w is the width on screen. With "2500x1667" and a style of 200px
// the result is 2500, 1667 and data-w 200; without builder data the served GIF gives 1 and 1. An
// id survives when a label or an in-page link refers to it, so "stray" and "ignored" lose theirs.
// The span with lang="EN" is unwrapped because it matches the page's default language, whatever
// the case.
const std::vector<KeptCase> keptCases = {
    {"icon-link-aria-label", R"(<a href="/fb" aria-label="Facebook"><svg viewBox="0 0 1 1"><path d="M0 0"/></svg></a>)",
     R"(<a href="http://site.test/fb" aria-label="Facebook"></a>)"},
    {"icon-link-svg-title", R"(<a href="/ig"><svg viewBox="0 0 1 1"><title>Instagram</title><path d="M0 0"/></svg></a>)",
     R"(<a href="http://site.test/ig" aria-label="Instagram"></a>)"},
    {"icon-link-labelledby", R"(<span id="l1">Our</span><span id="l2" hidden>feed</span><a href="/rss" aria-labelledby="l1 l2"><i></i></a>)",
     R"(Our<a href="http://site.test/rss" aria-label="Our feed"></a>)"},
    {"text-link-has-no-extra-name", R"(<a href="/about" title="More">About</a>)", R"(<a href="http://site.test/about">About</a>)"},
    {"icon-button", R"(<button type="button" aria-label="Close"><svg><path d="M0 0"/></svg></button>)",
     R"(<button type="button" aria-label="Close"></button>)"},
    {"decorative-alt-differs-from-missing", R"(<img src="/img/a.gif" alt=""><img src="/img/b.gif">)",
     R"(<img src="http://site.test/img/a.gif" alt="" width="1" height="1" data-w="1"><img src="http://site.test/img/b.gif" width="1" height="1" data-w="1">)"},
    {"builder-image-dimensions-and-lazy",
     R"(<img src="/img/c.gif" data-image-dimensions="2500x1667" loading="lazy" alt="Shop" style="width:200px">)",
     R"(<img src="http://site.test/img/c.gif" alt="Shop" width="2500" height="1667" loading="lazy" data-w="200">)"},
    {"wix-image-data",
     R"(<div data-image-info='{"imageData":{"width":4000,"height":2667}}'><img src="/img/d.gif" alt="Studio" style="width:300px"></div>)",
     R"(<img src="http://site.test/img/d.gif" alt="Studio" width="4000" height="2667" data-w="300">)"},
    {"label-for-pair-keeps-both-ids",
     R"(<form><label for="f-mail">Mail</label><div><input id="f-mail" name="m" type="email"></div><input id="stray" name="x"></form>)",
     R"(<form><label for="f-mail">Mail</label><input id="f-mail" name="m" type="email"><input name="x" type="text"></form>)"},
    {"label-for-a-missing-control-is-dropped", R"(<label for="nowhere">Lost</label>)", R"(<label>Lost</label>)"},
    {"anchor-target-ids", R"(<a href="#menu">Menu</a><div id="menu"><p>Soup</p></div><h2 id="ignored">Other</h2><h2 id="hours">Hours</h2><a href="http://site.test/kept#hours">Hours</a>)",
     R"(<a href="http://site.test/kept#menu">Menu</a><div id="menu"><p>Soup</p></div><h2>Other</h2><h2 id="hours">Hours</h2><a href="http://site.test/kept#hours">Hours</a>)"},
    {"other-language", R"(<p>Hello <span lang="fr">bonjour</span> <span lang="EN">again</span></p><blockquote lang="de">Guten Tag</blockquote>)",
     R"(<p>Hello <span lang="fr">bonjour</span> again</p><blockquote lang="de">Guten Tag</blockquote>)"},
    {"table-header-cells", R"(<table><tr><th scope="col">Day</th><th scope="col" colspan="2">Hours</th></tr><tr><td>Mon</td><td></td><td>9</td></tr></table>)",
     R"(<table><tbody><tr><th scope="col">Day</th><th scope="col" colspan="2">Hours</th></tr><tr><td>Mon</td><td></td><td>9</td></tr></tbody></table>)"},
};

// Builds the links for the navigation limit. With a count of 45 the items run from 0 to 44 and
// item 5 points at /n1 again, leaving 44 distinct targets, enough to go past a limit of 40.
std::string navItems(int count) {
    std::string links;
    for (int i = 0; i < count; ++i) {
        // Item 5 repeats item 1's target: it must not count toward the 40.
        const int target = i == 5 ? 1 : i;
        // The text keeps the item's own number even when the target is repeated, so a test can
        // tell from the text which of the two links was kept.
        links += "<a href=\"/n" + std::to_string(target) + "\">N" + std::to_string(i) + "</a>";
    }
    return links;
}

// Keys are request paths without host or query, matched exactly, so "/Journal/" and "/Journal"
// would be different pages.
std::map<std::string, std::string> sitePages() {
    // Line breaks between elements in these raw strings are part of the input: where content
    // stands on both sides they collapse to the single spaces seen in the expected HTML. Joining
    // or splitting lines here therefore changes what the tests must expect.
    std::map<std::string, std::string> pages = {
        {"/hidden", page(R"html(
<div style="display:none"><a href="/gone-1">gone</a><img src="/img/gone-1.gif"></div>
<div style="visibility:hidden"><a href="/gone-2">gone</a><img src="/img/gone-2.gif"><p style="visibility:visible">x</p></div>
<div aria-hidden="true"><p>Decoration</p><a href="/gone-3">gone</a><img src="/img/gone-3.gif"></div>
<img aria-hidden="true" src="/img/shown.gif" alt="" style="width:10px">
<p>Kept</p>)html")},
        {"/pages/images", page(R"html(
<img data-src="lazy/photo.gif" src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==" alt="Lazy &quot;one&quot; &amp; co" style="width:120.4px">
<img src="data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==" alt="inline only">
<img data-image="/img/square.gif" src="/img/ignored.gif" style="width:33.6px">
<img srcset="/img/small.gif 100w, /img/large.gif 800w" sizes="800px" style="width:50px">
<img alt="no source">)html")},
        {"/layout", page(R"html(
<div style="display:flex"><div><p>Solo</p></div></div>
<div style="display:flex"><p>Left</p><p>Right</p></div>
<div style="display:flex;flex-direction:column-reverse"><p>Top</p><p>Bottom</p></div>
<div style="display:inline-grid"><p>A</p><p>B</p></div>
<div><p>Plain</p><p>Block</p></div>
<div style="display:grid"><span></span><span> </span></div>
<p></p><p>   </p>
<section style="height:10px;background-image:url('/img/hero.gif')"></section>
<div style="background-image:url(&quot;bg/tile.gif&quot;)"><span>On tile</span></div>
<ul><li>One</li><li></li></ul>)html")},
        {"/text", page(R"html(
<p>a   b &lt; c &amp; d<br>e</p><hr>
<p><a href="mailto:hi@site.test">Mail</a> <a href="tel:+15550100">Call</a> <a href="#top">Top</a> <a href="/empty"></a> <a>None</a></p>
<script>var note = "script text";</script><style>.x { color: red }</style><noscript><p>No script</p></noscript><template><p>Template</p></template>
<!-- a comment -->)html")},
        {"/embeds", page(R"html(
<iframe data-src="https://www.youtube.com/embed/abc123"></iframe>
<iframe src="http://maps.test/embed?q=harbour&amp;z=3"><p>fallback</p></iframe>
<iframe></iframe>)html")},
        {"/video-bare", page("<video></video>")},
        {"/video-source", page(R"html(
<video poster="stills/p.jpg"><source src="/media/clip.mp4" type="video/mp4"></video>
<video id="b"></video>
<script>document.getElementById("b").src = URL.createObjectURL(new Blob(["x"]));</script>)html")},
        {"/forms", page(R"html(
<form><input type="hidden" name="token" value="x"><input type="submit" value="Go &amp; see"></form>
<form>
<label for="email">E-mail <em>address</em></label><input id="email" name="email" type="email" required>
<label>Your name <input name="fullname"></label>
<input aria-label="Phone number" type="tel">
<input placeholder="Company">
<textarea name="message" placeholder="Say hi" required>Hello</textarea>
<select name="topic"><option>Sales</option><option></option></select>
<input type="button" value="Ignored">
<input type="submit">
</form>)html")},
        {"/forms-hidden-only",
         page(R"html(<form><input type="hidden" name="token"><input type="submit" value="Go"></form>)html")},
        {"/nav", page(R"html(
<nav><a href="/early">Early</a></nav>
<header><a href="/logo">Logo</a><nav>
<a href="/">Home</a><a href="/about">  About us </a><a href="/about">About again</a>
<a href="/blank"> </a><a>No target</a><a href="mailto:hi@site.test">Mail</a>
</nav></header>)html")},
        {"/nav-many", page("<nav>" + navItems(45) + "</nav>")},
        {"/nav-header-only", page(R"html(<header><a href="/one">One</a></header><footer><a href="/f">F</a></footer>)html")},
        {"/meta", "<!doctype html><html lang=\"de-AT\"><head><meta charset=\"utf-8\"><title>Über &amp; uns</title>"
                  "<meta name=\"description\" content=\"Wir &quot;sind&quot; da\"></head><body><p>x</p></body></html>"},
        {"/plain", page("<p>Plain</p>")},
        {"/tall", page(R"html(<div style="height:5000px">Tall</div>)html", "<style>body { margin: 0 }</style>")},
        {"/long", page("<p>" + std::string(70000, 'x') + "</p>")},
        {"/exact", page("<p>" + std::string(60000 - 7, 'x') + "</p>")},
        {"/shadow", page(R"html(
<host-card><p>Light child</p></host-card>
<closed-card></closed-card>
<script>
customElements.define("host-card", class extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({mode: "open"}).innerHTML =
        '<style>h2 { color: red }</style><h2>Shadow title</h2><a href="/from-shadow">In shadow</a><slot></slot>';
  }
});
customElements.define("closed-card", class extends HTMLElement {
  constructor() { super(); this.attachShadow({mode: "closed"}).innerHTML = "<p>Secret</p>"; }
});
</script>)html")},
        {"/lazy", page(R"html(
<div style="height:3000px">Top</div>
<img class="late" data-src="/img/late-0.gif" style="display:block;width:10px;height:10px">
<script>
// Each image that comes into view loads and grows the page by another screenful and a half,
// with a new lazy image at its new end.
let count = 1;
const observer = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    entry.target.src = entry.target.dataset.src;
    observer.unobserve(entry.target);
    if (count >= 3) continue;
    const spacer = document.createElement("div");
    spacer.style.height = "2000px";
    const next = document.createElement("img");
    next.className = "late";
    next.dataset.src = "/img/late-" + count++ + ".gif";
    next.style.cssText = "display:block;width:10px;height:10px";
    document.body.append(spacer, next);
    observer.observe(next);
  }
});
observer.observe(document.querySelector(".late"));
</script>)html", "<style>body { margin: 0 }</style>")},
    };
    // Assignment by key replaces a page already stored under that path, so a new case must not
    // reuse a path from the literal above.
    for (const auto& c : flagCases) pages[c.path] = page(c.body);
    for (const auto& c : keptCases) pages["/kept/" + c.name] = page(c.body);
    // Has to follow the loop that stores the anchor case; before it, the lookup would create an
    // empty page and copy that.
    pages["/kept"] = pages["/kept/anchor-target-ids"];
    // Holds one valid and one broken JSON-LD block. In the valid one the backslash escape is
    // served as written: the HTML parser then sees no closing script tag inside the name, while a
    // JSON parser turns the escape back into ">". The twitter and og entries sit beside a
    // generator entry that must not be recorded.
    pages["/head"] = page("<p>x</p>", R"html(
<title>Bakery</title>
<link rel="canonical" href="/about/">
<meta property="og:title" content="Our bakery"><meta property="og:image" content="/img/share.jpg">
<meta name="twitter:card" content="summary_large_image"><meta name="generator" content="Builder 7">
<script type="application/ld+json">{"@type": "Bakery", "url": "http://site.test/", "name": "Harbour </script\u003e"}</script>
<script type="application/ld+json">{"@type": broken</script>
<link rel="icon" href="/favicon.ico" type="image/x-icon"><link rel="apple-touch-icon" sizes="180x180" href="/touch.png">
<link rel="manifest" href="/site.webmanifest">
<link rel="alternate" hreflang="de" href="/de/"><link rel="alternate" type="application/rss+xml" title="News" href="/blog?format=rss">)html");
    return pages;
}

// Server and browser are static because they are shared across tests. Tests stay independent only
// because each one loads its own page before reading anything from the view.
class ReductionScriptTest : public ::testing::Test {
protected:
    // The order matters: the pages must exist before the server can be asked for them, and the
    // server must have its port before the browser's host rules can be written.
    static void SetUpTestSuite() {
        pages_ = sitePages();
        // One catch-all handler answers for both test hosts; it looks at the path alone, so
        // site.test and maps.test would get the same page for the same path.
        server_ = std::make_unique<LoopbackServer>([](httplib::Server& server) {
            server.Get(".*", [](const httplib::Request& request, httplib::Response& response) {
                // The page map is asked first, so a page stored under a path ending in ".gif"
                // would win over the image rule below.
                if (auto found = pages_.find(request.path); found != pages_.end()) {
                    response.set_content(found->second, "text/html; charset=utf-8");
                } else if (request.path == "/site.webmanifest") {
                    // The icon's address is relative to the manifest, so it must come out as
                    // /icons/192.png on the site; the head test checks that.
                    response.set_content(R"({"icons": [{"src": "icons/192.png", "sizes": "192x192", "type": "image/png"}]})",
                                         "application/manifest+json");
                } else if (request.path.ends_with(".gif")) {
                    // The image is one pixel by one, which is where the width="1" height="1" in
                    // many expected results comes from.
                    response.set_content(gif, "image/gif");
                } else {
                    // Addresses such as /img/share.jpg and /favicon.ico end up here if requested.
                    // That does not disturb the tests, which check the recorded addresses and not
                    // the files behind them.
                    response.status = 404;
                }
            });
        });
        const std::string port = std::to_string(server_->port());
        WebViewOptions options;
        options.hostResolverRules =
            "MAP site.test 127.0.0.1:" + port + ", MAP maps.test 127.0.0.1:" + port + ", MAP * ^NOTFOUND";
        // A default-constructed stop token has no stop source, so a stop is never requested
        // through it.
        view_ = std::make_unique<ChromiumWebView>(options, std::stop_token());
    }

    // The browser goes first, while the server it loads from is still there. The page map is
    // static and is not cleared here, so it outlives the server whose handler reads it.
    static void TearDownTestSuite() {
        view_.reset();
        server_.reset();
    }

    // Takes a path on site.test, with its leading slash. ASSERT_EQ needs a function returning
    // void, so the outcome is reported as a test failure and not handed back; it ends this
    // function, not the caller.
    static void load(const std::string& path) {
        const auto result = view_->load(*URL::parse(site + path), 15s, {});
        ASSERT_EQ(result.outcome, NavigationResult::Outcome::finished) << result.error;
    }

    /// The script's JSON text for the page at `path`.
    static std::string reducedText(const std::string& path) {
        load(path);
        const auto text = view_->evaluateToString(ReductionScript::expression(), 10s, {});
        // ADD_FAILURE marks the test as failed without returning, which lets a function with a
        // result use it. The empty object keeps the text valid JSON, so the caller's parse still
        // has something to read and the reported cause is this message.
        if (!text) {
            ADD_FAILURE() << "the reduction script returned no string for " << path;
            return "{}";
        }
        return *text;
    }

    // Tests about values go through here; the key-order test takes reducedText directly, since it
    // needs the text as the script wrote it.
    static ReducedDOM reduce(const std::string& path) {
        return ReducedDOM::decode(JSONValue::parse(reducedText(path)));
    }

    // Filled before the server starts and left unchanged afterwards: the handler reads it from the
    // server's threads without a lock.
    static inline std::map<std::string, std::string> pages_;
    static inline std::unique_ptr<LoopbackServer> server_;
    static inline std::unique_ptr<ChromiumWebView> view_;
};

// EXPECT_EQ with the case name lets the remaining cases run after a mismatch and shows which one
// failed.
TEST_F(ReductionScriptTest, KeepsAccessibleNamesLabelTiesAnchorIdsLanguagesAndImageSizes) {
    for (const auto& c : keptCases) {
        // The anchor case is loaded under "/kept" so that its absolute link is in-page too.
        const ReducedDOM dom = reduce(c.name == "anchor-target-ids" ? "/kept" : "/kept/" + c.name);
        EXPECT_EQ(dom.html, c.html) << c.name;
    }
}

TEST_F(ReductionScriptTest, RecordsTheHeadForSearchAndSharing) {
    const ReducedDOM dom = reduce("/head");
    ASSERT_TRUE(dom.head);
    const PageHead& head = *dom.head;
    EXPECT_EQ(head.canonical, site + "/about/");
    // The share image is written as a relative address in the page but recorded as an absolute
    // one; the generator entry is left out.
    EXPECT_EQ(head.meta, (std::vector<HeadMeta>{{"og:title", "Our bakery"},
                                                {"og:image", site + "/img/share.jpg"},
                                                {"twitter:card", "summary_large_image"}}));
    // The broken block is not kept as text; it shows up in jsonLDDropped below. The size is
    // asserted because the next line reads the first element.
    ASSERT_EQ(head.jsonLD.size(), 1u);
    const JSONValue block = JSONValue::parse(head.jsonLD[0]);
    // Checked before the dereference that follows, so a missing name fails the test instead of
    // reading an empty optional.
    ASSERT_TRUE(block["name"].string());
    EXPECT_EQ(*block["name"].string(), "Harbour </script>");
    EXPECT_EQ(head.jsonLDDropped, 1);
    // Page icons come first and the manifest's icons after them, marked "manifest". A size or type
    // the page doesn't give is an empty string.
    EXPECT_EQ(head.icons, (std::vector<HeadIcon>{{"icon", site + "/favicon.ico", "", "image/x-icon"},
                                                 {"apple-touch-icon", site + "/touch.png", "180x180", ""},
                                                 {"manifest", site + "/icons/192.png", "192x192", "image/png"}}));
    // Both links are rel="alternate": the one with hreflang is a language version, the one with a
    // feed type belongs to the feeds checked next.
    EXPECT_EQ(head.alternates, (std::vector<HeadAlternate>{{"de", site + "/de/"}}));
    EXPECT_EQ(head.feeds, (std::vector<HeadFeed>{{"application/rss+xml", "News", site + "/blog?format=rss"}}));
    // Gathers the files to fetch, share image first and then the icons in order. The canonical,
    // language and feed addresses are not among them.
    EXPECT_EQ(head.downloadAddresses(), (std::vector<std::string>{site + "/img/share.jpg", site + "/favicon.ico",
                                                                  site + "/touch.png", site + "/icons/192.png"}));
}

// The paragraph set to visibility:visible inside the visibility:hidden block shows that the whole
// subtree is left out, not just the parts that can't be seen. For aria-hidden the rule differs: a
// container goes with its contents, but an image that carries the attribute itself stays.
TEST_F(ReductionScriptTest, HiddenElementsContributeNothingButHiddenImagesStay) {
    const ReducedDOM dom = reduce("/hidden");
    EXPECT_EQ(dom.html, "<img src=\"" + site + "/img/shown.gif\" alt=\"\" width=\"1\" height=\"1\" data-w=\"10\"> <p>Kept</p>");
    EXPECT_EQ(dom.links, std::vector<std::string>{});
    EXPECT_EQ(dom.assets, std::vector<std::string>{site + "/img/shown.gif"});
}

TEST_F(ReductionScriptTest, ImagesTakeTheirRealSource) {
    const ReducedDOM dom = reduce("/pages/images");
    // The lazy image's data-src wins over its inline placeholder and resolves against
    // /pages/images, giving /pages/lazy/photo.gif. data-image wins over src, and srcset gives the
    // 800w file because sizes asks for 800px. Screen widths are rounded: 120.4 becomes 120 and
    // 33.6 becomes 34. The images with only inline data or no source disappear.
    EXPECT_EQ(dom.html,
              "<img src=\"" + site + "/pages/lazy/photo.gif\" alt=\"Lazy &quot;one&quot; &amp; co\" width=\"1\" height=\"1\" data-w=\"120\"> "
              "<img src=\"" + site + "/img/square.gif\" width=\"1\" height=\"1\" data-w=\"34\"> "
              "<img src=\"" + site + "/img/large.gif\" width=\"1\" height=\"1\" data-w=\"50\">");
    EXPECT_EQ(dom.assets, (std::vector<std::string>{site + "/pages/lazy/photo.gif", site + "/img/square.gif",
                                                    site + "/img/large.gif"}));
}

// The first flex box has a single child, so there is nothing to lay out and it is unwrapped. With
// two children the direction is kept, and column-reverse counts as a column. The grid of empty
// spans, the blank paragraphs and the empty list item vanish, while the empty section stays
// because of its background.
TEST_F(ReductionScriptTest, WrappersAreUnwrappedUnlessTheyCarryLayoutOrBackground) {
    const ReducedDOM dom = reduce("/layout");
    // The 1264 in data-bw is a laid-out width: it depends on the width of the view and on the
    // browser's default body margin, so changing either changes these strings.
    EXPECT_EQ(dom.html,
              "<p>Solo</p> "
              "<div data-layout=\"row\"><p>Left</p><p>Right</p></div> "
              "<div data-layout=\"column\"><p>Top</p><p>Bottom</p></div> "
              "<div data-layout=\"grid\"><p>A</p><p>B</p></div> "
              "<p>Plain</p><p>Block</p> "
              "<section data-bg=\"" + site + "/img/hero.gif\" data-bw=\"1264\"></section> "
              "<div data-bg=\"" + site + "/bg/tile.gif\" data-bw=\"1264\">On tile</div> "
              "<ul><li>One</li></ul>");
    EXPECT_EQ(dom.assets, (std::vector<std::string>{site + "/img/hero.gif", site + "/bg/tile.gif"}));
}

TEST_F(ReductionScriptTest, TextIsCollapsedAndEscapedAndEveryLinkIsCollected) {
    const ReducedDOM dom = reduce("/text");
    // Script, style, noscript, template and comment contents must leave no trace, not even a
    // trailing space. An anchor without text keeps its address, and one without an address keeps
    // its text.
    EXPECT_EQ(dom.html,
              "<p>a b &lt; c &amp; d<br>e</p><hr> "
              "<p><a href=\"mailto:hi@site.test\">Mail</a> <a href=\"tel:+15550100\">Call</a> "
              "<a href=\"" + site + "/text#top\">Top</a> <a href=\"" + site + "/empty\"></a> <a>None</a></p>");
    // Mail and phone links are collected as written, while "#top" is resolved against the page's
    // own address. The anchor without href adds nothing.
    EXPECT_EQ(dom.links, (std::vector<std::string>{"mailto:hi@site.test", "tel:+15550100", site + "/text#top",
                                                   site + "/empty"}));
}

TEST_F(ReductionScriptTest, EmbedsAndVideosRaiseTheirFlags) {
    const ReducedDOM embeds = reduce("/embeds");
    // The first frame has its address in data-src, as lazy embeds do. The fallback paragraph
    // inside the second is dropped, and so is the frame with no address.
    EXPECT_EQ(embeds.html, "<iframe src=\"https://www.youtube.com/embed/abc123\"></iframe> "
                           "<iframe src=\"http://maps.test/embed?q=harbour&amp;z=3\"></iframe>");
    // A known video host raises "video" and another host raises "embed", in document order.
    EXPECT_EQ(embeds.flags, (std::vector<std::string>{"video", "embed"}));
    EXPECT_EQ(embeds.assets, std::vector<std::string>{});

    // A video without a source still counts as a video, so the flag doesn't depend on finding a
    // file.
    const ReducedDOM bare = reduce("/video-bare");
    EXPECT_EQ(bare.html, "<video></video>");
    EXPECT_EQ(bare.flags, std::vector<std::string>{"video"});

    const ReducedDOM sourced = reduce("/video-source");
    // The address comes from the source child, as the video element has no src of its own. The
    // poster is written out in absolute form but does not appear among the assets below.
    const std::string first = "<video src=\"" + site + "/media/clip.mp4\" poster=\"" + site + "/stills/p.jpg\"></video> ";
    EXPECT_EQ(sourced.html.substr(0, first.size()), first);
    // A blob address is written but is no asset: it cannot be downloaded later.
    const std::string blob = "<video src=\"blob:" + site + "/";
    // Only the beginning is compared, since the browser ends a blob address with an identifier
    // that is new for each load.
    EXPECT_EQ(sourced.html.substr(first.size(), blob.size()), blob);
    EXPECT_EQ(sourced.assets, std::vector<std::string>{site + "/media/clip.mp4"});
    // Two videos on the page, one flag: a flag is recorded when first raised.
    EXPECT_EQ(sourced.flags, std::vector<std::string>{"video"});
}

TEST_F(ReductionScriptTest, FormsReportTheirFieldsWithLabels) {
    const ReducedDOM dom = reduce("/forms");
    // Hidden inputs are left out, and submit inputs become buttons with their value as text, or
    // "Submit" when they have none. The plain button input stays as an input but loses its value,
    // and the empty option is dropped.
    EXPECT_EQ(dom.html,
              "<form><button>Go &amp; see</button></form> "
              "<form> <label for=\"email\">E-mail <em>address</em></label><input id=\"email\" name=\"email\" type=\"email\" required> "
              "<label>Your name <input name=\"fullname\" type=\"text\"></label> "
              "<input type=\"tel\" aria-label=\"Phone number\"> <input type=\"text\" placeholder=\"Company\"> "
              "<textarea name=\"message\" type=\"textarea\" placeholder=\"Say hi\" required>Hello</textarea> "
              "<select name=\"topic\" type=\"select-one\"><option>Sales</option></select> "
              "<input type=\"button\"> <button>Submit</button> </form>");
    // Each entry is name, type, label and whether it is required. A control without a name takes
    // its label's text, as "Phone number" and "Company" do; one without a label, aria-label or
    // placeholder takes its name, as "topic" does. Markup inside a label is flattened, giving
    // "E-mail address".
    const std::vector<FormField> fields = {
        {"email", "email", "E-mail address", true},
        {"fullname", "text", "Your name", false},
        {"Phone number", "tel", "Phone number", false},
        {"Company", "text", "Company", false},
        {"message", "textarea", "Say hi", true},
        {"topic", "select-one", "topic", false},
    };
    // The page has two forms but one is reported: the first has just a hidden input and a submit
    // button, so it has no fields to record.
    EXPECT_EQ(dom.forms, std::vector<CapturedForm>{CapturedForm{fields}});
    EXPECT_EQ(dom.flags, std::vector<std::string>{"form"});

    // A form without fields does not raise the "form" flag either; otherwise a page with a bare
    // button would look like one with a form to fill in.
    const ReducedDOM hiddenOnly = reduce("/forms-hidden-only");
    EXPECT_EQ(hiddenOnly.forms, std::vector<CapturedForm>{});
    EXPECT_EQ(hiddenOnly.flags, std::vector<std::string>{});
}

TEST_F(ReductionScriptTest, FlagsComeFromMarkupAndPathSegments) {
    for (const auto& c : flagCases) {
        // Names the page in any failure raised inside this pass of the loop, including those from
        // load.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reduce(c.path).flags, c.flags);
    }
}

TEST_F(ReductionScriptTest, NavigationPrefersTheHeaderNavAndKeepsEachTargetOnce) {
    // The nav inside the header wins over the earlier one outside it, and the logo link, in the
    // header but outside its nav, is ignored. Of the two /about links the first is kept, with its
    // text trimmed. Links without text or without a target are dropped.
    EXPECT_EQ(reduce("/nav").nav, (std::vector<NavItem>{{"Home", site + "/"},
                                                        {"About us", site + "/about"},
                                                        {"Mail", "mailto:hi@site.test"}}));

    const ReducedDOM many = reduce("/nav-many");
    // Asserted because the checks below index up to 39.
    ASSERT_EQ(many.nav.size(), 40u);
    EXPECT_EQ(many.nav[4], (NavItem{"N4", site + "/n4"}));
    // N5 repeats /n1 and is skipped, so N6 moves up to index 5. The forty entries are then N0 to
    // N4 and N6 to N40.
    EXPECT_EQ(many.nav[5], (NavItem{"N6", site + "/n6"}));
    EXPECT_EQ(many.nav[39], (NavItem{"N40", site + "/n40"}));

    // With no nav element the header's own links are used; the footer's are not.
    EXPECT_EQ(reduce("/nav-header-only").nav, (std::vector<NavItem>{{"One", site + "/one"}}));
    EXPECT_EQ(reduce("/plain").nav, std::vector<NavItem>{});
}

TEST_F(ReductionScriptTest, DocumentFacts) {
    const ReducedDOM meta = reduce("/meta");
    EXPECT_EQ(meta.title, "Über & uns");
    EXPECT_EQ(meta.description, "Wir \"sind\" da");
    EXPECT_EQ(meta.lang, "de-AT");

    const ReducedDOM plain = reduce("/plain");
    // A missing title or description is an empty string, and a missing lang attribute is reported
    // as "en".
    EXPECT_EQ(plain.title, "");
    EXPECT_EQ(plain.description, "");
    EXPECT_EQ(plain.lang, "en");

    // The page sets the body margin to zero so that the 5000px block is the whole height.
    EXPECT_EQ(reduce("/tall").docHeight, 5000);
}

TEST_F(ReductionScriptTest, HTMLIsCutAtExactlySixtyThousandCharacters) {
    const ReducedDOM cut = reduce("/long");
    EXPECT_TRUE(cut.truncated);
    // The opening tag takes 3 of the 60,000 characters, leaving 59,997 for text. The cut is made
    // in the finished string, so the closing tag is lost.
    EXPECT_EQ(cut.html, "<p>" + std::string(60000 - 3, 'x'));

    // Tags and text add up to 3 + 59,993 + 4 = 60,000, exactly the limit: the HTML is whole and
    // must not be marked as truncated.
    const ReducedDOM exact = reduce("/exact");
    EXPECT_FALSE(exact.truncated);
    EXPECT_EQ(exact.html.size(), 60000u);
}

TEST_F(ReductionScriptTest, OutputKeysComeInTheirOrder) {
    // Works on the raw text because the order of keys is a property of the text. /plain is used
    // since its content contains none of the quoted keys that the search looks for.
    const std::string text = reducedText("/plain");
    std::size_t previous = 0;
    for (const char* key : {"title", "description", "html", "truncated", "links", "assets", "forms", "flags",
                            "nav", "lang", "docHeight"}) {
        SCOPED_TRACE(key);
        const std::size_t position = text.find("\"" + std::string(key) + "\":");
        ASSERT_NE(position, std::string::npos);
        // Each search starts at the beginning of the text, so a key written too early gives a
        // smaller position than the one before it and fails here.
        EXPECT_GE(position, previous);
        previous = position;
    }
    EXPECT_EQ(text.front(), '{');
    // Pins the exact start of the text: title is the first key, with no whitespace around the
    // brace.
    EXPECT_EQ(text.find("{\"title\":"), 0u);
}

TEST_F(ReductionScriptTest, OpenShadowRootsAreWalked) {
    const ReducedDOM dom = reduce("/shadow");
    // The light child appears at the slot, after the shadow content, and the shadow root's own
    // style is left out. The closed root can't be reached from a page script, so "Secret" is
    // absent and its host leaves nothing.
    EXPECT_EQ(dom.html, "<h2>Shadow title</h2><a href=\"" + site + "/from-shadow\">In shadow</a><p>Light child</p>");
    EXPECT_EQ(dom.links, std::vector<std::string>{site + "/from-shadow"});
}

TEST_F(ReductionScriptTest, ScrollScriptFollowsAGrowingPageAndReturnsItsHeight) {
    load("/lazy");
    // The template is a function body with its own return, so it is wrapped in an async function
    // here. Joining the type and the value in one string lets the test see that the height comes
    // back as a number and not as text.
    const std::string call = "(async () => {" + std::string(Templates::scrollForLazyLoadJS) +
                             "})().then((height) => typeof height + \" \" + height)";
    const auto returned = view_->evaluateToString(call, 10s, {});
    ASSERT_TRUE(returned.has_value());
    // Reads the src attribute as written, which exists only once the image has come into view; an
    // image that was never reached would give null.
    const auto state = view_->evaluateToString(
        "JSON.stringify([[...document.querySelectorAll('.late')].map((img) => img.getAttribute('src')),"
        " scrollY, document.documentElement.scrollHeight])",
        10s, {});
    ASSERT_TRUE(state.has_value());
    const JSONValue facts = JSONValue::parse(*state);
    // Seeing late-0 adds late-1, and seeing late-1 adds late-2, where the page stops growing. All
    // three are loaded only if the script keeps going as the page gets longer.
    EXPECT_EQ(facts[0], JSONValue::parse(R"(["/img/late-0.gif", "/img/late-1.gif", "/img/late-2.gif"])"));
    // The script must leave the page scrolled back to the top.
    EXPECT_EQ(facts[1].number(), 0.0);
    EXPECT_EQ(*returned, "number " + std::to_string(*facts[2].integer()));
    // The grown page is 3000 + 10 + 2 × (2000 + 10) = 7030 pixels with no body margin, against
    // 3010 at the start, so a height measured before the growth would fail.
    EXPECT_GE(*facts[2].integer(), 7000);
}

TEST_F(ReductionScriptTest, ScrollScriptRunsAsAnAsyncFunctionBody) {
    load("/plain");
    // Passes the template as it is, without the wrapper used above, because this call takes a
    // function body.
    EXPECT_NO_THROW(view_->callAsyncFunction(Templates::scrollForLazyLoadJS, 10s, {}));
}

}  // namespace
}  // namespace mossferry
