/*
 * Checks how a request target is answered from a site folder on disk: which file, status, body and
 * redirect come back. Responses are reduced to a small comparable value with the file relative to
 * the site folder, then matched against the shared table of routing cases or against a fixture
 * folder surrounded by files that must stay out of reach. Real temporary folders and symbolic
 * links are used, because the answers depend on what the file system holds. The last tests cover
 * the preview address of a page and the policy element put into its markup.
 */
#include "core/site/PreviewResponder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/HostRoutingCases.h"
#include "support/TestSupport.h"

namespace mossferry {

namespace {

namespace fs = std::filesystem;
using test::HostRoutingCases::Case;

/// What a response sends, in a form that prints readably.
struct Sent {
    int status;
    std::string file;  // relative to the site folder; "(none)" without one
    std::string body;
    std::string location;
    // Compares all four fields, so an unexpected body or location fails a case even when status
    // and file are right.
    bool operator==(const Sent&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Sent; otherwise failures print raw bytes.
void PrintTo(const Sent& sent, std::ostream* out) {
    *out << "{" << sent.status << ", " << sent.file << ", \"" << sent.body << "\", " << sent.location << "}";
}

// The relative path is worked out from the text alone, without following links: a served link
// shows under its own name, such as "inner.css", and not as its target.
Sent sent(const PreviewResponse& response, const fs::path& root) {
    return {response.status, response.file ? response.file->lexically_relative(root).generic_string() : "(none)",
            response.body, response.location};
}

// The table of the host's routing, answered from the folder it describes.
TEST(PreviewResponderRouting, AnswersTheTableOfTheHostsRouting) {
    test::TempDir temp;
    test::HostRoutingCases::write(temp.path());
    for (const Case& c : test::HostRoutingCases::cases()) {
        SCOPED_TRACE(c.target);
        const auto response = PreviewResponder::forTarget(c.target, temp.path());
        // The table has no column for bodies, so the text is filled in here: a 500 carries the
        // server error text, and any other row is expected to have an empty body.
        const std::string body(c.status == 500 ? PreviewResponder::serverErrorText : "");
        EXPECT_EQ(sent(response, temp.path()), (Sent{c.status, c.file.empty() ? "(none)" : c.file, body, c.location}));
        // A redirect is stated twice in a response, as a field and as a header, and the two must
        // agree.
        if (!c.location.empty()) {
            EXPECT_EQ(response.headers.get("location"), c.location);
        }
    }
    for (const auto& c : test::HostRoutingCases::headerCases()) {
        SCOPED_TRACE(c.target + " on " + c.host + ": " + c.header);
        // The host is passed as well here, because these rows look at headers that are listed per
        // host.
        EXPECT_EQ(PreviewResponder::forTarget(c.target, temp.path(), c.host).headers.get(c.header), c.value);
    }
}

// A site folder next to a file and a folder that must never be served from it.
class PreviewResponderTest : public ::testing::Test {
protected:
    // Each site file contains its own name, so the word "secret" can be read only from the file
    // outside. Names such as "%2e%2e" and "a\b.txt" are literal, to catch a second decoding or a
    // backslash taken for a separator.
    void SetUp() override {
        for (const char* file : {"index.html", "about-us.html", "site.css", "404.html", "my file.png",
                                 "assets/0123456789-logo.png", "folder.d/index.html", "%2e%2e/index.html", "a\\b.txt",
                                 "о-нас.html", "会社概要.html"}) {
            test::writeFile(site / file, file);
        }
        test::writeFile(temp.path() / "secret.txt", "secret");
        test::writeFile(temp.path() / "outside/index.html", "outside");
        // A relative link target is resolved from the folder that holds the link, so this one
        // leads to the secret file beside the site. Only inner.css links to something inside.
        fs::create_symlink("../secret.txt", site / "leak.txt");
        fs::create_symlink("../outside", site / "linked");
        fs::create_symlink(temp.path() / "secret.txt", site / "absolute.txt");
        fs::create_symlink("site.css", site / "inner.css");
    }

    Sent answered(const std::string& target) const { return sent(PreviewResponder::forTarget(target, site), site); }
    static Sent served(const std::string& file) { return {200, file, "", ""}; }
    static Sent notFoundPage() { return {404, "404.html", "", ""}; }

    test::TempDir temp;
    // Must be declared after temp: members are initialised in order of declaration, and this one
    // uses its path.
    fs::path site = temp.path() / "site";
};

// Decoding once turns "/my%2520file.png" into "my%20file.png", which does not exist, so the 404
// page answers; a second decoding would wrongly find "my file.png". The query is cut off before
// dots are resolved, so "?x=/../secret.txt" has no effect on the path.
TEST_F(PreviewResponderTest, TargetsAreDecodedOnceAndTheirQueryAndFragmentIgnored) {
    const std::vector<std::pair<std::string, Sent>> cases = {
        {"", served("index.html")},
        {"/?q", served("index.html")},
        {"//about-us", served("about-us.html")},
        {"/my%20file.png", served("my file.png")},
        {"/my file.png", served("my file.png")},
        {"/my%2520file.png", notFoundPage()},
        {"/%61bout-us", served("about-us.html")},
        {"/site.css?v=2#top", served("site.css")},
        {"/about-us?x=/../secret.txt", served("about-us.html")},
        {"/about-us#section", served("about-us.html")},
        {"/inner.css", served("inner.css")},  // a link that stays inside the site
        {"/Site.css", notFoundPage()},
        {"/assets/", notFoundPage()},  // a folder without an index page
        {"/site.css/", notFoundPage()},
        {"/folder.d", {308, "(none)", "", "/folder.d/"}},  // a folder is no file of its own
        // Double-encoded dots are a plain folder name once decoded.
        {"/%252e%252e/", served("%2e%2e/index.html")},
        // Pages in other scripts come percent-encoded as UTF-8, and are decoded once only.
        {"/%D0%BE-%D0%BD%D0%B0%D1%81", served("о-нас.html")},
        {"/%d0%be-%d0%bd%d0%b0%d1%81", served("о-нас.html")},
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81?lang=ja", served("会社概要.html")},
        {"/о-нас", served("о-нас.html")},
        {"/%25D0%25BE-%25D0%25BD%25D0%25B0%25D1%2581", notFoundPage()},
        // Dot segments resolve as a browser resolves them before sending.
        {"/about-us/../site.css", served("site.css")},
        {"/about-us/%2e%2e/site.css", served("site.css")},
    };
    for (const auto& [target, expected] : cases) EXPECT_EQ(answered(target), expected) << target;
}

TEST_F(PreviewResponderTest, EveryWayOutOfTheSiteFolderIsAnsweredAsMissing) {
    // The targets cover plain and encoded dots, encoded slashes and backslashes, zero bytes that
    // could cut a name short, and links leading outside. "/a%5cb.txt" is refused although a file
    // of that name exists.
    for (const char* target :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/.%2e/secret.txt", "/%2E./secret.txt",
          "/about-us/../../secret.txt", "/about-us/%2e%2E/.%2E/secret.txt", "/..%2fsecret.txt", "/..", "/%2e%2e",
          "/../outside/", "/../outside", "/..%5csecret.txt", "/..\\secret.txt", "/a%5cb.txt", "/secret.txt%00.css",
          "/site.css%00.png", "/leak.txt", "/absolute.txt", "/linked/", "/linked", "/linked/index.html",
          "/../site/site.css", "/%D0%BE-%D0%BD%D0%B0%D1%81/%2e%2e/%2e%2e/secret.txt",
          "/%D0%BE-%D0%BD%D0%B0%D1%81%2f..%2f..%2fsecret.txt"}) {
        const auto response = answered(target);
        // Two answers are allowed because dots stop at the root: "/.." becomes the home page,
        // while "/../secret.txt" becomes "/secret.txt", which the site does not have.
        EXPECT_TRUE(response == notFoundPage() || response == served("index.html")) << target;
        // Reads what the returned path really holds, since a link could have a harmless name and
        // still deliver the outside file.
        EXPECT_EQ(test::readFile(site / response.file).find("secret"), std::string::npos) << target;
    }
}

// The host takes a site without any 404 page for a single-page app: its home page answers.
TEST_F(PreviewResponderTest, WithoutA404PageTheHomePageAnswersAndWithoutThatNotFoundText) {
    // The pages are removed one after the other, so each step tests the next fallback: first the
    // home page with status 200, even for a blocked target, then a plain text with 404.
    fs::remove(site / "404.html");
    for (const char* target : {"/missing/", "/missing.png", "/%2e%2e/secret.txt", "/leak.txt"})
        EXPECT_EQ(answered(target), served("index.html")) << target;
    fs::remove(site / "index.html");
    EXPECT_EQ(answered("/missing/"), (Sent{404, "(none)", "Not found", ""}));
    // A 404 page that links out of the site is no 404 page either.
    fs::create_symlink("../secret.txt", site / "404.html");
    EXPECT_EQ(answered("/missing/"), (Sent{404, "(none)", "Not found", ""}));
}

// Returned paths keep the root as the caller wrote it, not its resolved form. A root that is
// itself a link is accepted, while a link inside it that leads out still gets the 404 page.
TEST_F(PreviewResponderTest, RootGivenWithTrailingSlashOrThroughALink) {
    const fs::path slashed = site.string() + "/";
    EXPECT_EQ(PreviewResponder::forTarget("/site.css", slashed).file, slashed / "site.css");
    EXPECT_EQ(PreviewResponder::forTarget("/../secret.txt", slashed).status, 404);

    const fs::path linkedRoot = temp.path() / "site-link";
    fs::create_directory_symlink(site, linkedRoot);
    EXPECT_EQ(PreviewResponder::forTarget("/about-us", linkedRoot).file, linkedRoot / "about-us.html");
    EXPECT_EQ(PreviewResponder::forTarget("/leak.txt", linkedRoot).file, linkedRoot / "404.html");
}

TEST(PreviewResponderTestNoSite, AMissingSiteFolderServesNothing) {
    test::TempDir temp;
    const auto response = PreviewResponder::forTarget("/", temp.path() / "none");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "Not found");
    EXPECT_EQ(response.contentType, "text/html");
    // No file is set, so the body has to carry the answer.
    EXPECT_FALSE(response.file);
}

TEST(PreviewResponderAddress, ThePublicAddressOfAPage) {
    EXPECT_EQ(PreviewResponder::previewAddress("/"), "sitepreview://site/");
    EXPECT_EQ(PreviewResponder::previewAddress("/about-us"), "sitepreview://site/about-us");
    // The base is given without a final slash, because the page path brings its own.
    EXPECT_EQ(PreviewResponder::previewAddress("/blog/post", "http://127.0.0.1:8080"), "http://127.0.0.1:8080/blog/post");
    EXPECT_EQ(PreviewResponder::previewAddress("/о-нас"), "sitepreview://site/%D0%BE-%D0%BD%D0%B0%D1%81");
    // This address gets a final slash, unlike "/about-us" above.
    EXPECT_EQ(PreviewResponder::previewAddress("/404"), "sitepreview://site/404/");
}

TEST(PreviewResponderPolicy, APageCarriesItsPolicyForAViewThatTakesNoHeaders) {
    PreviewResponse page{.status = 200, .contentType = "text/html", .file = std::nullopt, .body = {}, .location = {},
                         .headers = {}};
    // The value mixes what the element must change: frame-ancestors has no effect in a meta
    // element and is dropped, and the double quotes and ampersand need escaping inside the
    // attribute. Single quotes can stay.
    page.headers.set("content-security-policy", "default-src 'self'; frame-ancestors 'self'; img-src \"x\" &");
    // The head tag is matched in any letter case and with attributes. The element goes directly
    // after it, since a policy in a meta element does not cover content that comes before it.
    EXPECT_EQ(PreviewResponder::withPolicyElement("<!doctype html><HTML><Head lang=x><title>t</title>", page),
              "<!doctype html><HTML><Head lang=x><meta http-equiv=\"Content-Security-Policy\" "
              "content=\"default-src 'self'; img-src &quot;x&quot; &amp;\"><title>t</title>");
    // Without a head tag the element goes to the very start.
    EXPECT_EQ(PreviewResponder::withPolicyElement("<p>no head</p>", page).find("<meta"), 0u);
    // The copy keeps the policy header, so the content type alone decides that the text is left
    // unchanged.
    PreviewResponse css = page;
    css.contentType = "text/css";
    EXPECT_EQ(PreviewResponder::withPolicyElement("body{}", css), "body{}");
    page.headers.remove("content-security-policy");
    EXPECT_EQ(PreviewResponder::withPolicyElement("<head></head>", page), "<head></head>");
}

}  // namespace
}  // namespace mossferry
