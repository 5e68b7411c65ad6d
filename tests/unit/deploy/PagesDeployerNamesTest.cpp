/*
 * Covers the two name functions of PagesDeployer: one judges a project name, the other derives a
 * suggestion from a site's URL. A suggestion comes from the host, or from the first path folder
 * when the site sits on a builder's shared domain. The two are independent, and a suggestion can
 * be empty or break the rule, so it has to go through isValidProjectName before use.
 */
#include "core/deploy/PagesDeployer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

std::string repeated(std::string_view text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

TEST(PagesDeployerNames, ValidatesTheServiceRule) {
    // Valid means 1 to 58 lower-case ASCII letters, digits or dashes, with no dash at either end.
    // The last row has a zero byte inside: read as a C string it would be just "a" and pass.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"my-site", true},
        {"a", true},
        {"0", true},
        {"site-2024", true},
        {"a--b", true},
        {std::string(58, 'a'), true},
        {"", false},
        {std::string(59, 'a'), false},
        {"-site", false},
        {"site-", false},
        {"-", false},
        {"My-Site", false},
        {"my_site", false},
        {"my.site", false},
        {"my site", false},
        {"caf\xC3\xA9", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PagesDeployer::isValidProjectName(name), valid);
    }
}

TEST(PagesDeployerNames, SuggestsTheHostOfASiteOnItsOwnDomain) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://www.example.co.uk/shop/item", "example-co-uk"},
        {"HTTPS://WWW.Example.COM/", "example-com"},  // lower-cased before "www." goes
        {"https://www.www.example.com/", "www-example-com"},
        {"https://my--site.example.com/", "my-site-example-com"},
        {"https://-shop-.example.org:8443/en/", "shop-example-org"},
        {"https://b\xC3\xBC" "cher.de/", "b\xC3\xBC" "cher-de"},
        {"https://wixsite.com/mysite", "wixsite-com"},  // the shared domain itself, not a site on it
        {"file:///Users/me/site/index.html", "site"},
    };
    // Take -shop-.example.org:8443/en/: port and path go, each run of dots and dashes becomes one
    // dash, and the outer dashes are trimmed, leaving shop-example-org. The ü is kept, though
    // isValidProjectName refuses non-ASCII letters.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PagesDeployer::suggestedProjectName(url(text)), expected);
    }
}

TEST(PagesDeployerNames, SuggestsTheFolderOfASiteOnABuildersSharedDomain) {
    // The folder is percent-decoded and lower-cased before the dashes go in: My_Cool..Site! turns
    // into my-cool-site, its final dash trimmed. A folder of nothing but separators gives an empty
    // suggestion, with no fallback to the host.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://someone.wixsite.com/mysite", "mysite"},
        {"https://someone.wixsite.com/mysite/", "mysite"},
        {"https://someone.wixsite.com/MySite/about-us", "mysite"},
        {"https://www.someone.editorx.io/portfolio", "portfolio"},
        {"https://studio.squarespace.com/en", "en"},
        {"https://someone.wixsite.com/My_Cool..Site!", "my-cool-site"},
        {"https://someone.wixsite.com/Caf%C3%A9%20%C3%89T%C3%89", "caf\xC3\xA9-\xC3\xA9t\xC3\xA9"},
        {"https://someone.wixsite.com/Cafe%CC%81", "cafe\xCC\x81"},  // a combining accent stays with its letter
        {"https://someone.wixsite.com/___", ""},
        // At the root the shared host itself is all there is to go by.
        {"https://someone.wixsite.com/", "someone-wixsite-com"},
        {"https://www.studio.squarespace.com", "studio-squarespace-com"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(PagesDeployer::suggestedProjectName(url(text)), expected);
    }
}

TEST(PagesDeployerNames, CutsSuggestionsAtFiftyEightCharacters) {
    // The input has 70 letters in 140 bytes; the 58 kept take 116 bytes, so a cut by bytes would
    // show.
    const std::string wixHost = "https://someone.wixsite.com/";
    // Characters, not bytes: each "é" is two bytes.
    EXPECT_EQ(PagesDeployer::suggestedProjectName(url(wixHost + repeated("%C3%A9", 70))), repeated("\xC3\xA9", 58));
    // The cut may leave a trailing dash; callers still validate.
    EXPECT_EQ(PagesDeployer::suggestedProjectName(url(wixHost + std::string(57, 'a') + ".bcd")),
              std::string(57, 'a') + "-");
    // 51 letters and a dash make 52, which leaves room for six letters of "example".
    EXPECT_EQ(PagesDeployer::suggestedProjectName(url("https://" + std::string(51, 'x') + ".example.com/")),
              std::string(51, 'x') + "-exampl");
}

}  // namespace
}  // namespace mossferry
