#include "core/capture/AssetResolver.h"


#include <string_view>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace mossferry {
namespace {

using test::url;

/// "/assets/", 10 lower-case hex digits, an optional "-" and name of at most 40 characters
/// that a page path may hold, "." and a lower-case extension.
TEST(AssetResolverTest, OriginalURLAsksTheBuilderCDNsForTheFullResolutionFile) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        // Squarespace: the whole query becomes format=original, the path stays.
        {"https://images.squarespace-cdn.com/content/v1/5f1/abc/photo.jpg?format=500w",
         "https://images.squarespace-cdn.com/content/v1/5f1/abc/photo.jpg?format=original"},
        {"https://IMAGES.Squarespace-CDN.com/a.png", "https://IMAGES.Squarespace-CDN.com/a.png?format=original"},
        {"https://static1.squarespace.com/static/5f/t/60/1600/file.pdf?x=1&format=300w&y=2",
         "https://static1.squarespace.com/static/5f/t/60/1600/file.pdf?format=original"},
        {"https://images.squarespace-cdn.com/a.jpg?w=1#top", "https://images.squarespace-cdn.com/a.jpg?format=original#top"},
        {"https://static2.squarespace.com/static/a.jpg?w=1", "https://static2.squarespace.com/static/a.jpg?w=1"},
        // Wix: /media/ and the first file name only; the resizing path and the query go.
        {"https://static.wixstatic.com/media/abc_123~mv2.jpg/v1/fill/w_300,h_200,al_c/abc_123~mv2.jpg?foo=1",
         "https://static.wixstatic.com/media/abc_123~mv2.jpg"},
        {"https://static.wixstatic.com//media//abc.jpg/v1?q", "https://static.wixstatic.com/media/abc.jpg"},
        {"https://static.wixstatic.com/media/abc.png?x=1", "https://static.wixstatic.com/media/abc.png"},
        {"https://static.wixstatic.com/media?x=1", "https://static.wixstatic.com/media?x=1"},
        {"https://static.wixstatic.com/shapes/x.svg?y=2", "https://static.wixstatic.com/shapes/x.svg?y=2"},
        {"https://video.wixstatic.com/media/a.mp4/v1?y=2", "https://video.wixstatic.com/media/a.mp4/v1?y=2"},
        // Any other host, or none, is left alone.
        {"https://example.com/photo.jpg?format=500w", "https://example.com/photo.jpg?format=500w"},
        {"file:///srv/static1.squarespace.com/photo.jpg", "file:///srv/static1.squarespace.com/photo.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(AssetResolver::originalURL(url(c.given)).absoluteString(), c.expected);
    }
}

TEST(AssetResolverTest, LocalPathIsAHashAReadableNameAndAnExtension) {
    struct Case {
        const char* url;
        std::optional<std::string> contentType;
        const char* expected;  ///< the 10 hex digits are the start of SHA-256 of the URL text
    };
    const Case cases[] = {
        {"https://images.squarespace-cdn.com/content/v1/5f1/abc/Sunset%20Beach.JPEG?format=original", std::nullopt,
         "/assets/1e3b7f6dd0-sunset-beach.jpg"},
        // The address's own short extension wins over the content type.
        {"https://example.com/images/photo.webp", "image/png", "/assets/f2f7cfa316-photo.webp"},
        {"https://example.com/doc.heic", "image/jpeg", "/assets/5a09bdddaf-doc.heic"},
        {"https://example.com/Caf%C3%A9.PNG", "image/jpeg", "/assets/c8a6892093-cafe.png"},
        // Without one, the content type decides; without either, jpg.
        {"https://example.com/images/photo", "image/png", "/assets/8ff9afccc2-photo.png"},
        {"https://example.com/images/photo", std::nullopt, "/assets/8ff9afccc2-photo.jpg"},
        {"https://example.com/images/photo", " image/svg+xml\t; charset=utf-8", "/assets/8ff9afccc2-photo.svg"},
        {"https://example.com/images/photo", ";video/mp4", "/assets/8ff9afccc2-photo.mp4"},
        {"https://example.com/images/photo", "image/avif", "/assets/8ff9afccc2-photo.avif"},
        {"https://example.com/images/photo", "Image/PNG", "/assets/8ff9afccc2-photo.jpg"},
        {"https://example.com/images/photo", "text/html", "/assets/8ff9afccc2-photo.jpg"},
        {"https://example.com/images/photo", "", "/assets/8ff9afccc2-photo.jpg"},
        // An extension longer than 5 characters gives way to a known content type only.
        {"https://example.com/a/file.verylongext", "application/pdf", "/assets/0b97d4efef-file.pdf"},
        {"https://example.com/a/file.verylongext", std::nullopt, "/assets/0b97d4efef-file.verylongext"},
        {"https://example.com/a/file.verylongext", "image/x-unknown", "/assets/0b97d4efef-file.verylongext"},
        // Names: cleaned like page paths, at most 40 characters, left out when nothing is left.
        {"https://example.com/A%20Very%20Long%20Image%20File%20Name%20That%20Goes%20On%20And%20On.png", std::nullopt,
         "/assets/a784a323d9-a-very-long-image-file-name-that-goes-on.png"},
        {"https://example.com/", std::nullopt, "/assets/0f115db062.jpg"},
        {"https://example.com/%E6%97%A5%E6%9C%AC.png", std::nullopt, "/assets/5c312f82ed.png"},
        {"https://example.com/gallery/photo.png/", std::nullopt, "/assets/d667551e16-photo.png"},
        {"https://static.wixstatic.com/media/abc_123~mv2.jpg", "image/jpeg", "/assets/a582573c13-abc_123-mv2.jpg"},
        // An escaped "/" stays inside the name and never reaches the extension.
        {"https://example.com/a%2Fb.png", std::nullopt, "/assets/3d02db3265-a-b.png"},
        {"https://example.com/x.a%2F..%2F..%2Fetc", std::nullopt, "/assets/0ec16b8d14-x.a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.contentType.value_or("(none)"));
        const std::string path = AssetResolver::localPath(url(c.url), c.contentType);
        EXPECT_EQ(path, c.expected);
        EXPECT_TRUE(test::isAssetPath(path)) << path;
    }
}

TEST(AssetResolverTest, ContentPathsAreNamedAfterTheBytesInAFolderOfTheirOwn) {
    // SHA-256("abc") starts ba7816bf8f01cfea.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"Pottery Mug", "WEBP", "/assets/ba7816bf8f01cfea/pottery-mug.webp"},
        {"", "png", "/assets/ba7816bf8f01cfea/file.png"},
        {"photo", "", "/assets/ba7816bf8f01cfea/photo.jpg"},
        {"../../etc/passwd", "a/../b", "/assets/ba7816bf8f01cfea/etc-passwd.jpg"},
    };
    for (const auto& [name, ext, expected] : cases) {
        SCOPED_TRACE(name + " " + ext);
        const auto path = AssetResolver::contentPath("abc", name, ext);
        EXPECT_EQ(path, expected);
        EXPECT_TRUE(AssetResolver::isContentPath(path));
    }
    EXPECT_NE(AssetResolver::contentPath("abd", "photo", "jpg"), AssetResolver::contentPath("abc", "photo", "jpg"));
    for (const auto* other : {"/assets/8ff9afccc2-photo.mp4", "/assets/ba7816bf8f01cfe/photo.jpg",
                              "/assets/BA7816BF8F01CFEA/photo.jpg", "/assets/ba7816bf8f01cfea/", "/assets/ba7816bf8f01cfea/a/b.jpg",
                              "/img/ba7816bf8f01cfea/photo.jpg"})
        EXPECT_FALSE(AssetResolver::isContentPath(other)) << other;
}

}  // namespace
}  // namespace mossferry
