/*
 * Checks the table of site builders and the lookups that rest on it. The first test fixes the
 * rules for the rows, above all that the unknown platform comes last and matches nothing. The
 * others check how hosts are matched, how the address of a full-size image is worked out from host
 * and path, and how the builders' names are joined for a sentence.
 */
#include "core/project/SiteBuilder.h"

#include <gtest/gtest.h>

#include <set>

namespace mossferry {
namespace {

TEST(SiteBuilders, EveryPlatformHasItsOwnRowAndTheUnknownOneComesLast) {
    std::set<std::string_view> raws;
    for (const auto platform : {SitePlatform::squarespace, SitePlatform::wix, SitePlatform::unknown}) {
        const SiteBuilder& row = SiteBuilders::of(platform);
        EXPECT_EQ(row.platform, platform);
        EXPECT_FALSE(row.displayName.empty());
        // insert reports false for a text already in the set, so two platforms sharing a raw name
        // fail here.
        EXPECT_TRUE(raws.insert(row.raw).second) << row.raw;
        // The raw name must lead back to its platform.
        EXPECT_EQ(SitePlatforms::fromRaw(row.raw), platform);
    }
    const auto rows = SiteBuilders::all();
    EXPECT_EQ(rows.back().platform, SitePlatform::unknown);
    // The unknown row must never claim a page or a host.
    EXPECT_TRUE(rows.back().markers.empty());
    EXPECT_TRUE(rows.back().imageHosts.empty());
    // Every row but the last, which is the unknown one checked above. A known builder without
    // markers or image hosts could never be recognised.
    for (const auto& row : rows.first(rows.size() - 1)) {
        SCOPED_TRACE(row.raw);
        EXPECT_FALSE(row.markers.empty());
        EXPECT_FALSE(row.imageHosts.empty());
        EXPECT_NE(row.originalImage.sizeIn, OriginalImageRule::SizeIn::nowhere);
    }
}

TEST(SiteBuilders, HostsMatchThemselvesAndWithSubdomainsWhatLiesBelowOnly) {
    struct Case {
        BuilderHost host;
        std::string_view candidate;
        bool matches;
    };
    // The flag decides whether names below the host match too. The name itself matches either way,
    // unless it is empty.
    const std::vector<Case> cases = {
        {{"cdn.example", false}, "cdn.example", true},
        {{"cdn.example", false}, "images.cdn.example", false},
        {{"cdn.example", true}, "cdn.example", true},
        {{"cdn.example", true}, "images.cdn.example", true},
        // A look-alike domain that merely ends with the same letters is somebody else's.
        {{"cdn.example", true}, "evilcdn.example", false},
        {{"cdn.example", true}, "cdn.example.evil", false},
        // An empty build setting must not match every host.
        {{"", true}, "anything.example", false},
        {{"", false}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.name + (c.host.withSubdomains ? " and below" : "") + " vs " + std::string(c.candidate));
        EXPECT_EQ(c.host.matches(c.candidate), c.matches);
    }
}

TEST(SiteBuilders, OriginalImageFollowsWhereTheBuilderWritesTheSize) {
    using Original = SiteBuilders::OriginalImage;
    struct Case {
        std::string_view host;
        std::string_view path;
        std::optional<Original> expected;
    };
    // Squarespace keeps the path and asks for the original in the query. Wix writes the size into
    // the path, so everything after the file name that follows "media" is cut off and no query is
    // needed.
    const std::vector<Case> cases = {
        {"images.squarespace-cdn.com", "/content/v1/a/photo.jpg", Original{"/content/v1/a/photo.jpg", "format=original"}},
        {"static1.squarespace.com", "/static/a/photo.png", Original{"/static/a/photo.png", "format=original"}},
        {"static.wixstatic.com", "/media/abc~mv2.jpg/v1/fill/w_400,h_300/abc~mv2.jpg",
         Original{"/media/abc~mv2.jpg", std::nullopt}},
        // Empty pieces are no names.
        {"static.wixstatic.com", "//media//abc.jpg/v1", Original{"/media/abc.jpg", std::nullopt}},
        {"static.wixstatic.com", "/media/", std::nullopt},
        {"static.wixstatic.com", "/ugd/file.pdf", std::nullopt},
        {"example.com", "/media/abc.jpg/v1/fill", std::nullopt},
        {"squarespace-cdn.com.example", "/photo.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + std::string(c.path));
        const auto original = SiteBuilders::originalImage(c.host, c.path);
        // Must hold before the values are read, because c.expected is dereferenced below whenever
        // a result came back.
        ASSERT_EQ(original.has_value(), c.expected.has_value());
        if (!original) continue;
        EXPECT_EQ(original->path, c.expected->path);
        EXPECT_EQ(original->query, c.expected->query);
    }
}

TEST(SiteBuilders, DisplayNamesJoinTheBuildersForASentence) {
    // The unknown platform has a row but is not named here.
    EXPECT_EQ(SiteBuilders::displayNames(" or "), "Squarespace or Wix");
    EXPECT_EQ(SiteBuilders::displayNames("/"), "Squarespace/Wix");
}

}  // namespace
}  // namespace mossferry
