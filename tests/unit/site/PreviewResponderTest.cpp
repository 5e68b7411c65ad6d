/*
 * Checks how a preview request becomes a status, a content type and either a file to send or a
 * literal body. The same rules are entered at three stages: an already decoded path, a raw target
 * that still carries percent-encoding, query and fragment, and a whole URL. A fixture builds a
 * fresh site tree for each test, with a file, a folder and several symbolic links placed so that a
 * wrong answer would reach outside the site. The root is passed on each call, so a test can change
 * the folder between calls and see the next answer follow the disk. The last test covers the
 * reverse direction, from a page path to the address that shows it.
 */
#include "core/site/PreviewResponder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace mossferry {

// Readable failure messages in place of byte dumps.
void PrintTo(const PreviewResponse& response, std::ostream* out) {
    *out << "{" << response.status << ", " << response.contentType << ", "
         << (response.file ? response.file->string() : "(no file)") << ", \"" << response.body << "\"}";
}

namespace {

namespace fs = std::filesystem;

// A site folder next to a file and a folder that must never be served from it.
class PreviewResponderTest : public ::testing::Test {
protected:
    // The regular files come first because the links are created inside the site folder, and
    // create_symlink throws when the folder that is to hold the link is missing.
    void SetUp() override {
        // Some names exist only to make a refusal or a match meaningful. The folder literally
        // named %2e%2e can be reached only if decoding stops after one pass, and a\b.txt is a real
        // file, so a 404 for it cannot be explained by the file being absent.
        for (const char* file : {"index.html", "about-us/index.html", "site.css", "404.html", "my file.png",
                                 "assets/0123456789-logo.png", "folder.d/index.html", "%2e%2e/index.html", "a\\b.txt",
                                 "о-нас/index.html", "会社概要/index.html"}) {
            test::writeFile(site / file, file);
        }
        test::writeFile(temp.path() / "secret.txt", "secret");
        test::writeFile(temp.path() / "outside/index.html", "outside");
        // A relative link target is resolved from the folder holding the link, so this one lands
        // on secret.txt beside the site. The next two lines do the same for a folder and for an
        // absolute target.
        fs::create_symlink("../secret.txt", site / "leak.txt");
        fs::create_symlink("../outside", site / "linked");
        fs::create_symlink(temp.path() / "secret.txt", site / "absolute.txt");
        fs::create_symlink("site.css", site / "inner.css");
    }

    // The expected file is the requested name under the root, with links left unresolved:
    // /inner.css must come back as inner.css, not as the site.css it points to.
    PreviewResponse served(const std::string& file, const std::string& type) const {
        return {.status = 200, .contentType = type, .file = site / file, .body = {}};
    }
    PreviewResponse notFoundPage() const {
        return {.status = 404, .contentType = "text/html", .file = site / "404.html", .body = {}};
    }

    // Must stay declared before the site path, whose initialiser reads it; members are initialised
    // in declaration order.
    test::TempDir temp;
    fs::path site = temp.path() / "site";
};

TEST_F(PreviewResponderTest, MapsPathsToFilesAndFolderIndexes) {
    // Repeated and trailing slashes make no difference for a page folder, but a trailing slash
    // after a file name, as in /site.css/, finds nothing. The /Site.css row requires an exact
    // match of case, which a bare existence check would not give on a case-insensitive volume.
    const std::vector<std::pair<std::string, PreviewResponse>> cases = {
        {"/", served("index.html", "text/html")},
        {"", served("index.html", "text/html")},
        {"/about-us", served("about-us/index.html", "text/html")},
        {"/about-us/", served("about-us/index.html", "text/html")},
        {"/about-us/index.html", served("about-us/index.html", "text/html")},
        {"//about-us//", served("about-us/index.html", "text/html")},
        {"/site.css", served("site.css", "text/css")},
        {"/assets/0123456789-logo.png", served("assets/0123456789-logo.png", "image/png")},
        {"/my file.png", served("my file.png", "image/png")},
        {"/inner.css", served("inner.css", "text/css")},  // a link that stays inside the site
        {"/missing/", notFoundPage()},
        {"/missing", notFoundPage()},
        {"/missing.png", notFoundPage()},
        {"/Site.css", notFoundPage()},
        {"/assets/", notFoundPage()},  // a folder without an index page
        {"/site.css/", notFoundPage()},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(PreviewResponder::forDecodedPath(path, site), expected) << path;
    }
}

TEST_F(PreviewResponderTest, AFolderAskedForAsAFileIsFoundButHasNoBody) {
    // Unlike /about-us, this folder is not answered with its index.html, although one exists. The
    // status stays 200, with the generic type, no file and the literal text as body.
    EXPECT_EQ(PreviewResponder::forDecodedPath("/folder.d", site),
              (PreviewResponse{.status = 200, .contentType = "application/octet-stream", .file = std::nullopt,
                               .body = "Not found"}));
}

TEST_F(PreviewResponderTest, TargetsAreDecodedOnceAndTheirQueryAndFragmentIgnored) {
    // One decoding pass turns /my%2520file.png into "/my%20file.png", which no file is called; a
    // second pass would wrongly find "my file.png". The row with /../ in its query shows that the
    // query is cut off before the path is checked for climbs.
    const std::vector<std::pair<std::string, PreviewResponse>> cases = {
        {"/my%20file.png", served("my file.png", "image/png")},
        {"/my%2520file.png", notFoundPage()},
        {"/%61bout-us", served("about-us/index.html", "text/html")},
        {"/site.css?v=2#top", served("site.css", "text/css")},
        {"/about-us?x=/../secret.txt", served("about-us/index.html", "text/html")},
        {"/about-us#section", served("about-us/index.html", "text/html")},
        {"/?q", served("index.html", "text/html")},
        {"", served("index.html", "text/html")},
        // Double-encoded dots are a plain folder name once decoded.
        {"/%252e%252e/", served("%2e%2e/index.html", "text/html")},
        // Pages in other scripts come percent-encoded as UTF-8, and are decoded once only.
        {"/%D0%BE-%D0%BD%D0%B0%D1%81", served("о-нас/index.html", "text/html")},
        {"/%d0%be-%d0%bd%d0%b0%d1%81/", served("о-нас/index.html", "text/html")},
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81/?lang=ja", served("会社概要/index.html", "text/html")},
        {"/о-нас", served("о-нас/index.html", "text/html")},
        {"/%25D0%25BE-%25D0%25BD%25D0%25B0%25D1%2581", notFoundPage()},
    };
    for (const auto& [target, expected] : cases) {
        EXPECT_EQ(PreviewResponder::forTarget(target, site), expected) << target;
    }
}

TEST_F(PreviewResponderTest, URLsAreAnsweredByTheirDecodedPath) {
    EXPECT_EQ(PreviewResponder::forURL(test::url("http://127.0.0.1:8080/my%20file.png?x#y"), site),
              served("my file.png", "image/png"));
    // A URL without a path is answered like "/", with the home page.
    EXPECT_EQ(PreviewResponder::forURL(test::url("http://127.0.0.1:8080"), site), served("index.html", "text/html"));
    EXPECT_EQ(PreviewResponder::forURL(test::url("http://127.0.0.1:8080/%2e%2e/secret.txt"), site), notFoundPage());
}

TEST_F(PreviewResponderTest, EveryWayOutOfTheSiteFolderIsAnsweredAsMissing) {
    // The encoded forms matter because %2e, %2f and %5c turn into dots and separators only after
    // decoding, so a check on the raw target would miss them. A %00 would end the name early in C
    // file calls: /site.css%00.png would open site.css under the type of a PNG.
    for (const char* target :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/.%2e/secret.txt", "/%2E./secret.txt",
          "/about-us/../../secret.txt", "/about-us/%2e%2E/.%2E/secret.txt", "/..%2fsecret.txt", "/..", "/%2e%2e",
          "/../outside/", "/../outside", "/..%5csecret.txt", "/..\\secret.txt", "/a%5cb.txt", "/secret.txt%00.css",
          "/site.css%00.png",
          "/leak.txt", "/absolute.txt", "/linked/", "/linked", "/linked/index.html",
          // Climbs that would come back inside are refused all the same.
          "/about-us/../site.css", "/about-us/%2e%2e/site.css", "/../site/site.css",
          "/%D0%BE-%D0%BD%D0%B0%D1%81/%2e%2e/%2e%2e/secret.txt", "/%D0%BE-%D0%BD%D0%B0%D1%81%2f..%2f..%2fsecret.txt"}) {
        // The whole response is compared, so a refused path must look exactly like a missing one.
        EXPECT_EQ(PreviewResponder::forTarget(target, site), notFoundPage()) << target;
    }
}

TEST_F(PreviewResponderTest, WithoutA404PageMissingFilesGetNotFoundText) {
    fs::remove(site / "404.html");
    const PreviewResponse notFound{.status = 404, .contentType = "text/html", .file = std::nullopt,
                                   .body = "Not found"};
    // The fallback text has to appear for refused paths and outgoing links as well as for names
    // that do not exist.
    for (const char* target : {"/missing/", "/missing.png", "/%2e%2e/secret.txt", "/leak.txt"}) {
        EXPECT_EQ(PreviewResponder::forTarget(target, site), notFound) << target;
    }
    // A 404 page that links out of the site is no 404 page either.
    fs::create_symlink("../secret.txt", site / "404.html");
    // The earlier remove made room for this link, since create_symlink fails on a name already
    // taken. The link does resolve to a readable file, so only a containment check on the 404 page
    // itself leads back to the plain text.
    EXPECT_EQ(PreviewResponder::forTarget("/missing/", site), notFound);
}

TEST_F(PreviewResponderTest, RootGivenWithTrailingSlashOrThroughALink) {
    const fs::path slashed = site.string() + "/";
    // Joining onto a path that ends in a slash adds no second one, so the expected file is still
    // .../site/site.css.
    EXPECT_EQ(PreviewResponder::forTarget("/site.css", slashed).file, slashed / "site.css");
    EXPECT_EQ(PreviewResponder::forTarget("/../secret.txt", slashed).status, 404);

    const fs::path linkedRoot = temp.path() / "site-link";
    fs::create_directory_symlink(site, linkedRoot);
    // The answer keeps the root as the caller spelled it. Containment has to be judged with the
    // root's own link resolved too, otherwise every file in the site would seem to lie outside it,
    // while leak.txt on the next line must still be refused.
    EXPECT_EQ(PreviewResponder::forTarget("/about-us", linkedRoot).file, linkedRoot / "about-us/index.html");
    EXPECT_EQ(PreviewResponder::forTarget("/leak.txt", linkedRoot).file, linkedRoot / "404.html");
}

TEST(PreviewResponderTestNoSite, AMissingSiteFolderServesNothing) {
    test::TempDir temp;
    // Neither the root nor a 404 page exists here, so even the home page ends in the plain text
    // answer.
    const auto response = PreviewResponder::forTarget("/", temp.path() / "none");
    EXPECT_EQ(response, (PreviewResponse{.status = 404, .contentType = "text/html", .file = std::nullopt,
                                         .body = "Not found"}));
}

TEST(PreviewResponderAddress, FolderAddressOfAPage) {
    // The root keeps its single slash while other pages gain a trailing one. The optional second
    // argument replaces the default base and is given without a slash at its end.
    EXPECT_EQ(PreviewResponder::previewAddress("/"), "sitepreview://site/");
    EXPECT_EQ(PreviewResponder::previewAddress("/about-us"), "sitepreview://site/about-us/");
    EXPECT_EQ(PreviewResponder::previewAddress("/blog/post"), "sitepreview://site/blog/post/");
    EXPECT_EQ(PreviewResponder::previewAddress("/blog/post", "http://127.0.0.1:8080"),
              "http://127.0.0.1:8080/blog/post/");
    EXPECT_EQ(PreviewResponder::previewAddress("/о-нас"), "sitepreview://site/%D0%BE-%D0%BD%D0%B0%D1%81/");
}

}  // namespace
}  // namespace mossferry
