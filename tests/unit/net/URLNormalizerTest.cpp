/*
 * Pins down, table by table, how the text of a link becomes one canonical page address and then a
 * file of the written site. The steps form a chain: normalize gives an absolute address or
 * nothing, relativePath takes the base path off, sanitizedPath makes a clean lower-case path of
 * the rest, and outputFile names the file for it. Beside the chain, isSameSite and isCrawlablePage
 * judge whether an address belongs to the site and is a page at all. The tests share no state, but
 * a change to one step can move the results of those after it.
 */
#include "core/net/URLNormalizer.h"

#include <gtest/gtest.h>
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace N = URLNormalizer;

using test::url;

TEST(URLNormalizerNormalize, CanonicalisesPageAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTPS://Example.COM/About/?page=2#team", "https://example.com/About"},
        {"  https://example.com/a  \n", "https://example.com/a"},
        {"\xC2\xA0https://example.com/a\t", "https://example.com/a"},  // pasted no-break space
        {"https://example.com", "https://example.com/"},
        {"https://example.com/?q=1", "https://example.com/"},
        {"https://example.com/a//", "https://example.com/a"},
        {"https://example.com/About Us/", "https://example.com/About%20Us"},
        {"https://example.com/Caf%C3%A9/%2f/", "https://example.com/Caf%C3%A9/%2f"},  // escapes kept as written
        // A name and password are never part of a page's address; the port is.
        {"http://user:pw@www.Example.com:8080/x/", "http://www.example.com:8080/x"},
        {"https://user@example.com/a", "https://example.com/a"},
        {"https://:secret@example.com", "https://example.com/"},
        {"https://www.www.example.com/", "https://www.www.example.com/"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto normalized = N::normalize(text);
        // An ASSERT, because the next line would otherwise dereference an empty optional.
        ASSERT_TRUE(normalized.has_value());
        EXPECT_EQ(normalized->absoluteString(), expected);
    }
}

// With no page to resolve against, "/about" and "example.com/about" lack a scheme and a host, so
// they are refused like the foreign schemes. The next test resolves such references against a
// page.
TEST(URLNormalizerNormalize, RefusesWhatIsNotAWebPage) {
    for (const auto* text : {"", "   \n\t", "mailto:hello@example.com", "tel:+15550100", "javascript:void(0)",
                             "data:text/plain,hi", "ftp://files.example.com/a", "file:///etc/hosts", "http://",
                             "https://", "http:///", "example.com/about", "/about",
                             // Found by fuzzing: the "%" was encoded once more on every pass.
                             "https://E2%A//?q=1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(N::normalize(text).has_value());
    }
}

TEST(URLNormalizerNormalize, ResolvesReferencesAgainstAPage) {
    // The page's own query, fragment and upper-case host must not leak into any result.
    // "../about/" starts from the folder "/blog/", goes up to "/" and loses its slash, giving
    // "/about".
    const auto page = url("https://Example.com/blog/post?x=1#top");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#section", "https://example.com/blog/post"},  // in-page anchors are the page itself
        {"other", "https://example.com/blog/other"},
        {"../about/", "https://example.com/about"},
        {"/", "https://example.com/"},
        {"?page=2", "https://example.com/blog/post"},
        {"//cdn.example.net/x", "https://cdn.example.net/x"},
        {"HTTP://OTHER.example/Y/", "http://other.example/Y"},
    };
    for (const auto& [reference, expected] : cases) {
        SCOPED_TRACE(reference);
        const auto normalized = N::normalize(reference, page);
        ASSERT_TRUE(normalized.has_value());
        EXPECT_EQ(normalized->absoluteString(), expected);
    }
    // A reference with a scheme of its own is judged by that scheme; having a page to resolve
    // against does not rescue it.
    EXPECT_FALSE(N::normalize("mailto:a@example.com", page).has_value());
    EXPECT_FALSE(N::normalize("javascript:void(0)", page).has_value());
    EXPECT_FALSE(N::normalize("", page).has_value());  // empty text is nothing, not "this page"
    EXPECT_FALSE(N::normalize("  ", page).has_value());
}

TEST(URLNormalizerSite, KeysIgnoreOneLeadingWww) {
    EXPECT_EQ(N::siteKey("WWW.Example.com"), "example.com");
    EXPECT_EQ(N::siteKey("example.com"), "example.com");
    EXPECT_EQ(N::siteKey("www.www.example.com"), "www.example.com");
    EXPECT_EQ(N::siteKey("shop.example.com"), "shop.example.com");
    EXPECT_EQ(N::siteKey("wwwexample.com"), "wwwexample.com");
}

TEST(URLNormalizerSite, SameSiteOnlyForTheHostAndItsWwwForm) {
    const auto root = url("https://example.com/");
    EXPECT_TRUE(N::isSameSite(root, url("https://www.example.com/a")));
    // Scheme and port play no part in the comparison, just the host without regard to case.
    EXPECT_TRUE(N::isSameSite(url("https://www.example.com/"), url("http://EXAMPLE.com:8080/b")));
    EXPECT_FALSE(N::isSameSite(root, url("https://shop.example.com/")));
    EXPECT_FALSE(N::isSameSite(root, url("https://example.org/")));
    // Here "example.com" is the path of a file address and not its host, so it does not match.
    EXPECT_FALSE(N::isSameSite(root, url("file:///example.com")));
}

// A base path comes out percent-decoded, in its own case and without a trailing slash, ready to be
// passed to relativePath. pagePath decodes too but keeps the trailing slash, as "/About Us/"
// shows.
TEST(URLNormalizerPaths, BaseAndPagePaths) {
    const std::vector<std::pair<std::string, std::string>> bases = {
        {"https://example.com", "/"},
        {"https://example.com/", "/"},
        {"https://example.com/en/", "/en"},
        {"https://example.com/En/?lang=1", "/En"},
        {"https://example.com/Caf%C3%A9/", "/Caf\xC3\xA9"},
        {"ftp://example.com/dir/", "/dir"},  // not normalisable: read as given
    };
    for (const auto& [text, expected] : bases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(N::basePath(url(text)), expected);
    }
    EXPECT_EQ(N::pagePath(url("https://example.com")), "/");
    EXPECT_EQ(N::pagePath(url("https://example.com/About%20Us/")), "/About Us/");
}

TEST(URLNormalizerPaths, RelativeToTheBasePath) {
    // An empty expected value means that the path lies outside the base, which differs from "/",
    // the base page itself.
    struct Case {
        std::string path;
        std::string base;
        std::optional<std::string> expected;
    };
    // The base must end at a piece boundary: "/english" begins with "/en" but is not under it.
    // Escapes are decoded before comparing, so "%C3%89" matches "é" once case is ignored. What
    // remains keeps its own case and trailing slash, so "/en/About" under "/EN" gives "/About".
    const std::vector<Case> cases = {
        {"/en", "/en", "/"},
        {"/en/", "/en", "/"},
        {"/EN/about", "/en", "/about"},
        {"/en/About", "/EN", "/About"},
        {"/Shop/Item", "/shop", "/Item"},
        {"/english", "/en", std::nullopt},
        {"/", "/en", std::nullopt},
        {"/About%20Us/", "/", "/About Us/"},
        {"", "/", "/"},
        {"/%C3%89t%C3%A9/Plage", "/\xC3\xA9t\xC3\xA9", "/Plage"},  // case-insensitive beyond ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " under " + c.base);
        EXPECT_EQ(N::relativePath(url("https://example.com" + c.path), c.base), c.expected);
    }
}

// Service names match whole pieces without regard to case, so "/Cart/x" is out but "/cartoons" is
// in. Some names exclude just what lies below them: "/s" and "/api" are pages, "/s/x" and
// "/api/v1" are not. A dot in an earlier piece, as in "/v1.2/notes", does not make a file ending.
TEST(URLNormalizerCrawlable, ExcludesFilesAndServicePaths) {
    const std::vector<std::pair<std::string, bool>> atRoot = {
        {"/", true},          {"/about", true},        {"/photo.JPG", false},     {"/files/report.pdf", false},
        {"/feed.rss", false}, {"/data.json", false},   {"/cart", false},          {"/cart/", false},
        {"/Cart/x", false},   {"/checkout/step", false}, {"/s/x", false},         {"/s", true},
        {"/feed", false},     {"/search", false},      {"/api/v1", false},        {"/api", true},
        {"/_api/x", false},   {"/members-area/me", false}, {"/cartoons", true},  {"/searching", true},
        {"/page.html", true}, {"/blog/post.php", true}, {"/v1.2/notes", true},
    };
    for (const auto& [path, expected] : atRoot) {
        SCOPED_TRACE(path);
        EXPECT_EQ(N::isCrawlablePage(url("https://example.com" + path), "/"), expected);
    }
    // The test is on the path relative to the base: /en/cart is excluded, /cart is outside.
    EXPECT_TRUE(N::isCrawlablePage(url("https://example.com/en/about"), "/en"));
    EXPECT_FALSE(N::isCrawlablePage(url("https://example.com/en/cart"), "/en"));
    // An address outside the base is no page of this site, however ordinary its path looks.
    EXPECT_FALSE(N::isCrawlablePage(url("https://example.com/about"), "/en"));
    // Whole-piece matching holds below a base too: "search-tips" is not "search".
    EXPECT_TRUE(N::isCrawlablePage(url("https://example.com/en/search-tips"), "/en"));
}

// For "/blog/2023/My Post!.html" the suffix goes first, leaving "My Post!"; lower-casing and
// replacing the space and "!" give "my-post-", and the dash at the end is trimmed. Runs of dashes
// become one, and a piece with nothing left, such as "...", is dropped.
TEST(URLNormalizerSanitize, GivesCleanLowerCasePaths) {
    // Suffix order shows in two rows: "a.htm.html" loses ".html" and then ".htm", while
    // "a.html.htm" does not end in ".html" when that is tried, so just ".htm" goes. A literal such
    // as "\xB8" "d" is split because a hex escape would take the "d" as one more digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/", "/"},
        {"", "/"},
        {"/About Us/", "/about-us"},
        {"/About%20Us", "/about-us"},
        {"/blog/2023/My Post!.html", "/blog/2023/my-post"},
        {"/Caf%C3%A9", "/cafe"},
        {"/Caf\xC3\xA9", "/cafe"},
        {"/\xEF\xBC\xB0\xEF\xBD\x92\xEF\xBD\x8F\xEF\xBD\x8A\xEF\xBD\x85\xEF\xBD\x83\xEF\xBD\x94\xEF\xBD\x93",
         "/projects"},                                        // full-width letters
        {"/a.htm.html", "/a"},
        {"/a.html.htm", "/a.html"},
        {"/Default.aspx", "/default"},
        {"/sm\xC3\xB8rrebr\xC3\xB8" "d", "/sm-rrebr-d"},  // a Latin letter without a plain form is no letter here
        {"/a.html.php", "/a.html"},  // each suffix is tried once, in order
        {"//a///b//", "/a/b"},
        {"/Rock & Roll -- Live!", "/rock-roll-live"},
        {"/--a--b--", "/a-b"},
        {"/...", "/"},
        {"/.hidden.", "/hidden"},
        {"/Stra%C3%9Fe", "/strasse"},
        {"/%C3%89t%C3%A9_2024.v2", "/ete_2024.v2"},
        {"/a%2Fb", "/a-b"},       // an encoded "/" stays within its piece
        {"/caf%E9", "/caf-e9"},   // escapes that are not UTF-8 are left undecoded
        {"/100%", "/100"},        // so are malformed escapes
        {"/caf\xE9", "/caf"},     // a stray byte is one foreign character
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(N::sanitizedPath(path), expected);
    }
}

// Letters and digits of every script stay, lower-cased, with the marks that belong to them;
// only what is neither becomes "-". Latin letters fold to ASCII as above.
TEST(URLNormalizerSanitize, KeepsLettersAndDigitsOfEveryScript) {
    // Lower-casing goes letter by letter, so the last letter of "ΕΜΑΣ" becomes "σ" and not the
    // word-final "ς". A change of script puts in no dash, as "tokyo東京" shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/о-нас", "/о-нас"},
        {"/%D0%BE-%D0%BD%D0%B0%D1%81", "/о-нас"},
        {"/О-Нас/Контакты/", "/о-нас/контакты"},
        {"/мой-блог", "/мой-блог"},  // "й" keeps its breve: it is not "и"
        {"/Ёлка", "/ёлка"},
        {"/Σχετικά-με-ΕΜΑΣ", "/σχετικά-με-εμασ"},
        {"/من-نحن", "/من-نحن"},
        {"/مَرْحَبًا", "/مَرْحَبًا"},  // vowel marks stay on their letters
        {"/صفحة-٣", "/صفحة-٣"},      // Arabic-Indic digit
        {"/पृष्ठ-३", "/पृष्ठ-३"},          // Devanagari vowel signs and digit
        {"/会社概要", "/会社概要"},
        {"/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81.html", "/会社概要"},
        {"/ガイド", "/ガイド"},      // the voicing mark is part of the letter: not "カイト"
        {"/ｶﾞｲﾄﾞ", "/ガイド"},       // half-width katakana take their full width
        {"/二〇二四年", "/二〇二四年"},
        {"/회사-소개", "/회사-소개"},
        {"/价格・服务", "/价格-服务"},    // a middle dot is punctuation
        {"/«Москва»", "/москва"},
        {"/Café-кафе", "/cafe-кафе"},
        {"/Blog 日記 2024!", "/blog-日記-2024"},
        {"/tokyo東京", "/tokyo東京"},
        {"/\xCC\x81" "a", "/a"},  // a mark with no letter before it
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(N::sanitizedPath(path), expected);
    }
}

// The last piece is dropped when it is "index" once suffixes and case are dealt with, so a folder
// and its index file get one path. In "/blog.html/index" the piece before it loses its suffix as
// well.
TEST(URLNormalizerSanitize, AnIndexPageIsItsFoldersPage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index", "/"},
        {"/index.html", "/"},
        {"/Index.HTML", "/"},
        {"/index.htm.html", "/"},  // after the page-name suffixes are stripped
        {"/index.php/", "/"},
        {"/blog/index.html", "/blog"},
        {"/blog.html/index", "/blog"},
        {"/%D0%B1%D0%BB%D0%BE%D0%B3/index.html", "/блог"},
        {"/index/about", "/index/about"},  // only the last piece
        {"/indexes", "/indexes"},
        {"/my-index.html", "/my-index"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(N::sanitizedPath(path), expected);
    }
}

// A piece becomes a folder of the site, and a file name holds at most 255 bytes.
TEST(URLNormalizerSanitize, APieceIsCutToWhatAFileNameHolds) {
    // Each "日" takes three bytes in UTF-8, so this text is 300 bytes long.
    std::string kanji;
    for (int i = 0; i < 100; ++i) kanji += "日";
    EXPECT_EQ(N::sanitizedPath("/" + std::string(300, 'a')), "/" + std::string(255, 'a'));
    EXPECT_EQ(N::sanitizedPath("/blog/" + kanji), "/blog/" + kanji.substr(0, 255));  // 85 whole letters
    // The "a" shifts the letters by one byte: 1 + 84 × 3 is 253, and one more letter would make
    // 256. The cut falls back to 253 rather than split a letter.
    EXPECT_EQ(N::sanitizedPath("/a" + kanji), "/a" + kanji.substr(0, 252));
    // Cutting at 255 bytes would leave the dash at the end, so trimming has to come after the cut
    // as well.
    EXPECT_EQ(N::sanitizedPath("/" + std::string(254, 'a') + "-bbb"), "/" + std::string(254, 'a'));
}

// The input is one name and not a path: a "/" becomes a dash and "index" has no special meaning. A
// name without Latin letters or digits comes out empty, which a caller has to be ready for.
TEST(URLNormalizerSanitize, FileNamesKeepLatinLettersOnly) {
    EXPECT_EQ(N::sanitizedFileName("Caf\xC3\xA9 Menu.html"), "cafe-menu");
    EXPECT_EQ(N::sanitizedFileName("фото-1"), "1");
    EXPECT_EQ(N::sanitizedFileName("a/b"), "a-b");
    EXPECT_EQ(N::sanitizedFileName("index"), "index");
    EXPECT_EQ(N::sanitizedFileName("会社"), "");
}

// The input is a path already decoded. A "%" in it becomes "%25", so encoding a path twice would
// change it.
TEST(URLNormalizerSanitize, EncodedPathIsWhatABrowserSends) {
    EXPECT_EQ(N::encodedPath("/about-us/team_2.v1"), "/about-us/team_2.v1");
    EXPECT_EQ(N::encodedPath("/о-нас"), "/%D0%BE-%D0%BD%D0%B0%D1%81");
    EXPECT_EQ(N::encodedPath("/会社概要"), "/%E4%BC%9A%E7%A4%BE%E6%A6%82%E8%A6%81");
    EXPECT_EQ(N::encodedPath("/a b%#?"), "/a%20b%25%23%3F");
}

TEST(URLNormalizerSanitize, TwoFormsOfOnePageShareAKey) {
    // Runs the chain from address to key for a site based at the root. Both optionals are
    // dereferenced unchecked, so the text must be a valid web address.
    const auto key = [](std::string_view text) {
        return N::sanitizedPath(*N::relativePath(*N::normalize(text), "/"));
    };
    // "%20" is decoded to a space, which then becomes the dash that the other form already has.
    EXPECT_EQ(key("https://example.com/About%20Us"), key("https://example.com/about-us"));
    EXPECT_EQ(key("https://example.com/About Us/"), key("https://example.com/about-us.html"));
    EXPECT_EQ(key("https://example.com/Caf%C3%A9"), key("https://example.com/cafe"));
    EXPECT_EQ(key("https://example.com/%D0%9E-%D0%BD%D0%B0%D1%81/"), key("https://example.com/о-нас"));
    EXPECT_EQ(key("https://example.com/index.html"), key("https://example.com/"));
}

// The result has no leading slash, so it can be joined to an output folder; the root has no folder
// of its own. Letters stay unescaped, unlike in encodedPath, as this names a file and not a
// request.
TEST(URLNormalizerOutput, EveryPageIsAFolderWithAnIndex) {
    EXPECT_EQ(N::outputFile("/"), "index.html");
    EXPECT_EQ(N::outputFile("/about-us"), "about-us/index.html");
    EXPECT_EQ(N::outputFile("/blog/my-post"), "blog/my-post/index.html");
    EXPECT_EQ(N::outputFile("/о-нас"), "о-нас/index.html");
}

}  // namespace
}  // namespace mossferry
