/*
 * Checks the value types a project is made of: the identifiers, the platform and feature
 * enumerations with their stored texts, the page content hash, and the defaults of a new project.
 * Most tests compare against literal texts or digests, so a change to stored wording, enumeration
 * order or the bytes fed to the hash shows up here. The hash tests share one capture helper that
 * pins the page fields they don't vary, and that helper also supplies the captures for the flag
 * union. Nothing is kept between tests; each builds its own values.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/common/UUID.h"
#include "core/deploy/PagesDeployer.h"
#include "core/project/FeatureFlag.h"
#include "core/project/Project.h"
#include "core/project/SitePlatform.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

// Takes only the four values the hash tests vary and fixes the rest. Two captures made here
// therefore differ in their hash only through title, description, HTML or assets. The URL and path
// are the same for each capture, so a test that needs distinct ones must set them afterwards.
PageCapture capture(std::string title, std::string description, std::string html,
                    std::vector<URL> assets = {}) {
    return {
        .url = url("https://example.com/page"),
        .path = "/page",
        .originalPath = "/page",
        .title = std::move(title),
        .metaDescription = std::move(description),
        .reducedHTML = std::move(html),
        .truncated = false,
        .assetURLs = std::move(assets),
        .links = {},
        .forms = {},
        .flags = {},
        .nav = {},
        .lang = "en",
        .screenshotFiles = {},
    };
}

// ---------------------------------------------------------------- UUID

TEST(UUIDTest, RandomIsVersion4WithTheStandardVariantAndUpperCaseText) {
    const UUID a = UUID::random(), b = UUID::random();
    EXPECT_NE(a, b);
    // The version sits in the high half of byte 6 and the variant in the top two bits of byte 8.
    // In the text, the third group therefore starts with 4 and the fourth with 8, 9, A or B.
    EXPECT_EQ(a.bytes()[6] >> 4, 4);
    EXPECT_EQ(a.bytes()[8] >> 6, 0b10);
    const std::string text = a.string();
    ASSERT_EQ(text.size(), 36u);
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23. The
    // size assertion above must come first, since it keeps the indexing within the expected 36
    // characters.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(text[i], '-');
        else
            EXPECT_TRUE(std::isdigit(text[i]) || (text[i] >= 'A' && text[i] <= 'F')) << text;
    }
    // Parsing gives an optional, so this comparison also fails when the text is refused
    // altogether.
    EXPECT_EQ(UUID::parse(text), a);
}

TEST(UUIDTest, ParsesEitherCaseIntoTheCanonicalForm) {
    const auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    // Stops the test here if either parse failed, because the lines below dereference both
    // results.
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Bytes follow the text from left to right: E6 are the first two digits and 5F the last two,
    // with no swapping inside the first three groups.
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
}

// Apart from the empty text, each entry is the valid text of the previous test with one defect, so
// a failure points at a single missing check. The sign matters because common number parsers
// accept a leading plus.
TEST(UUIDTest, RejectsAnythingButTheHyphenatedForm) {
    for (const char* text : {
             "",
             "E621E1F8C36C495A93FC0C247A3E6E5F",          // no hyphens
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5",       // one digit short
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",     // one digit long
             "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",      // hyphen moved
             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",      // not hex
             "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",    // braces
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5 ",      // trailing space
             "+621E1F8-C36C-495A-93FC-0C247A3E6E5F",      // sign
         })
        EXPECT_FALSE(UUID::parse(text)) << text;
}

// ---------------------------------------------------------------- enumerations

TEST(SitePlatformTest, RawValuesAndDisplayNames) {
    struct Case {
        SitePlatform platform;
        const char* raw;
        const char* displayName;
    };
    for (const Case& c : {Case{SitePlatform::squarespace, "squarespace", "Squarespace"},
                          Case{SitePlatform::wix, "wix", "Wix"},
                          Case{SitePlatform::unknown, "unknown", "Unknown platform"}}) {
        EXPECT_EQ(SitePlatforms::raw(c.platform), c.raw);
        EXPECT_EQ(SitePlatforms::displayName(c.platform), c.displayName);
        EXPECT_EQ(SitePlatforms::fromRaw(c.raw), c.platform);
    }
    // "Squarespace" is a display name and not a raw value, so this shows that lookup is
    // case-sensitive and never falls back to the display name. Unrecognised text gives no value;
    // it does not turn into the unknown platform.
    for (const char* other : {"Squarespace", "weebly", ""}) EXPECT_FALSE(SitePlatforms::fromRaw(other));
}

TEST(FeatureFlagTest, TextsOfEveryCaseInDeclarationOrder) {
    struct Case {
        const char* raw;
        const char* label;
        bool isMigrated;
        const char* note;
    };
    const Case expected[] = {
        {"blog", "Blog", false,
         "Blog posts are captured as static pages only; no index, RSS, or comments."},
        {"store", "Store / e-commerce", false,
         "Product pages become static; cart and checkout are not migrated."},
        {"members", "Member area / login", false, "Logins and member-only pages are not migrated."},
        {"gallery", "Image gallery", true, "Rebuilt with full-resolution images and a lightbox."},
        {"form", "Form", true, "Rebuilt to post to /api/contact (Pages Function + Resend)."},
        {"video", "Video embed", true, "YouTube/Vimeo embeds are kept."},
        {"embed", "Third-party embed", false,
         "Other iframes (maps, booking widgets, etc.) are kept as-is but may need checking."},
    };
    // Must be an assertion that ends the test: the loop indexes allCases by the size of the
    // expected table. It also fails when a flag is added without its row here.
    ASSERT_EQ(FeatureFlags::allCases.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const FeatureFlag flag = FeatureFlags::allCases[i];
        EXPECT_EQ(FeatureFlags::raw(flag), expected[i].raw);
        EXPECT_EQ(FeatureFlags::label(flag), expected[i].label);
        EXPECT_EQ(FeatureFlags::isMigrated(flag), expected[i].isMigrated);
        EXPECT_EQ(FeatureFlags::migrationNote(flag), expected[i].note);
        // Closes the circle from flag to raw text and back, so two flags can't share a raw value
        // unnoticed.
        EXPECT_EQ(FeatureFlags::fromRaw(expected[i].raw), flag);
    }
    for (const char* other : {"shop", "Blog", "forms", ""}) EXPECT_FALSE(FeatureFlags::fromRaw(other));
}

// ---------------------------------------------------------------- contentHash

TEST(ContentHashTest, EmptyCaptureHashesThreeZeroBytes) {
    // SHA-256 of "\0\0\0", computed independently.
    EXPECT_EQ(capture("", "", "").contentHash(),
              "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c");
}

// The order is title, description, HTML, then the assets, with a zero byte after each one, the
// last included. The digest is a literal, so a change in order or separators fails even if it is
// consistent with itself.
TEST(ContentHashTest, EachFieldAndAssetIsZeroTerminated) {
    // SHA-256 of "Title\0Desc\0<p>Hi</p>\0https://a.example/1.jpg\0https://a.example/2.jpg\0".
    const auto page = capture("Title", "Desc", "<p>Hi</p>",
                              {url("https://a.example/1.jpg"), url("https://a.example/2.jpg")});
    EXPECT_EQ(page.contentHash(),
              "ddd05c653116b194a0b4fb6f15006f73476b926e102a0ce0488a136d17bade50");
}

TEST(ContentHashTest, ChangesWithContentAndAssetOrder) {
    const URL a = url("https://a.example/1.jpg"), b = url("https://a.example/2.jpg");
    const std::string base = capture("ab", "", "x", {a, b}).contentHash();
    EXPECT_NE(capture("ab", "", "x", {b, a}).contentHash(), base);  // order counts
    // With the separators the two inputs start "ab", 0, 0, "x" and "a", 0, "b", 0, "x". Without
    // them both would start "abx" and hash alike.
    EXPECT_NE(capture("a", "b", "x", {a, b}).contentHash(), base);  // field boundaries count
    EXPECT_NE(capture("ab", "", "x ", {a, b}).contentHash(), base);
    EXPECT_NE(capture("ab", "", "x", {a}).contentHash(), base);
}

// Sets each field outside title, description, HTML and assets to something new. A field that
// begins to influence the hash would make pages count as changed when their content is the same.
TEST(ContentHashTest, IgnoresEverythingButContentAndAssets) {
    const PageCapture original = capture("T", "D", "<p>", {url("https://a.example/1.jpg")});
    auto changed = original;
    changed.url = url("https://other.example/elsewhere");
    changed.path = "/elsewhere";
    changed.originalPath = "/x/elsewhere";
    changed.truncated = true;
    changed.links.push_back(url("https://example.com/contact"));
    changed.forms.push_back({.fields = {{"email", "email", "Email", true}}});
    changed.flags.push_back(FeatureFlag::form);
    changed.nav.push_back({"Home", "/"});
    changed.lang = "de";
    changed.screenshotFiles.push_back("page-0.jpg");
    EXPECT_EQ(changed.contentHash(), original.contentHash());
}

// ---------------------------------------------------------------- Project

TEST(ProjectTest, FlagsAreTheUnionOfEveryCapturesFlags) {
    Project project = Project::fromSourceURL(url("https://example.com/"));
    EXPECT_TRUE(project.flags().empty());
    auto first = capture("1", "", ""), second = capture("2", "", ""), third = capture("3", "", "");
    // Gallery occurs in all three captures and blog comes last although the set is compared as a
    // whole, so neither repeats nor capture order may affect the result.
    first.flags = {FeatureFlag::gallery, FeatureFlag::form};
    second.flags = {FeatureFlag::gallery};
    third.flags = {FeatureFlag::blog, FeatureFlag::gallery};
    project.captures = {first, second, third};
    EXPECT_EQ(project.flags(),
              (std::set<FeatureFlag>{FeatureFlag::gallery, FeatureFlag::form, FeatureFlag::blog}));
}

TEST(ProjectTest, NewProjectHasItsDefaults) {
    const URL source = url("https://www.example-site.com/");
    // Reading the clock on both sides brackets the creation time without needing a fixed clock.
    // The checks allow equality, since the clock may not advance between two calls.
    const auto before = std::chrono::system_clock::now();
    const Project project = Project::fromSourceURL(source);
    const auto after = std::chrono::system_clock::now();

    EXPECT_EQ(project.sourceURL, source);
    EXPECT_EQ(project.displayName, "www.example-site.com");
    EXPECT_EQ(project.platform, SitePlatform::unknown);
    // Compared with the deployer's own suggestion and not with a literal, so this test holds the
    // link between the two while the naming rule itself can change.
    EXPECT_EQ(project.pagesProjectName, PagesDeployer::suggestedProjectName(source));
    EXPECT_EQ(project.pageLimit, 50);
    EXPECT_FALSE(project.ownershipConfirmed);
    EXPECT_TRUE(project.contactTo.empty() && project.contactFrom.empty());
    EXPECT_GE(project.createdAt, before);
    EXPECT_LE(project.createdAt, after);
    EXPECT_TRUE(project.captures.empty() && project.builtPages.empty() &&
                project.assetMap.empty() && project.failedAssets.empty());
    EXPECT_FALSE(project.design || project.lastDeploymentURL || project.productionURL);
    EXPECT_EQ(project.totalUsage, ClaudeUsage{});
    // A second project from the same address must get another id, so the id can't be derived from
    // the source URL.
    EXPECT_NE(Project::fromSourceURL(source).id, project.id);
}

TEST(ProjectTest, NewProjectWithoutHostIsNamedByItsAddress) {
    const URL source = url("file:///srv/site/index.html");
    // Checks the premise first: a file address has no host or an empty one. Otherwise the next
    // line would not reach the fallback to the full address.
    ASSERT_FALSE(source.host() && !source.host()->empty());
    EXPECT_EQ(Project::fromSourceURL(source).displayName, source.absoluteString());
}

TEST(ClaudeUsageTest, AddsFieldByField) {
    ClaudeUsage total{1, 2, 3, 4};
    total += ClaudeUsage{10, 20, 30, 40};
    EXPECT_EQ(total, (ClaudeUsage{11, 22, 33, 44}));
    // Adding a default value leaves the total as it was, which also shows that the default is zero
    // in each field.
    EXPECT_EQ(total + ClaudeUsage{}, total);
}

}  // namespace
}  // namespace mossferry
