// The site's images made with libvips and written into the pages: every size offered exists
// as a file of that width, none is wider than the original, the first content image is
// fetched first, and images that cannot be scaled pass as they are.

#include "core/site/ResponsiveImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/common/FileSystem.h"
#include "core/site/ImageCache.h"
#include "core/site/ResponsiveMarkup.h"
#include "core/site/SiteAssembler.h"
#include "fakes/Photograph.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using test::url;
using ::testing::HasSubstr;

struct Candidate {
    std::string path;
    int width;
};

// Reads the entries of a srcset in the order written: "/a-320.jpg 320w, /a.jpg 800w" gives widths
// 320 and 800. Only entries with a width descriptor match; one such as "2x" is left out, and an
// empty string gives an empty list.
std::vector<Candidate> candidates(const std::string& srcset) {
    std::vector<Candidate> out;
    static const std::regex entry(R"re(\s*([^\s,]+)\s+(\d+)w\s*(,|$))re");
    for (std::sregex_iterator it(srcset.begin(), srcset.end(), entry), end; it != end; ++it)
        out.push_back({(*it)[1], std::stoi((*it)[2])});
    return out;
}

// Finds opening tags in document order, which lets the tests address images by index. A match ends
// at the first ">", so it would be cut short by an attribute value that contains one.
std::vector<std::string> tagsIn(const std::string& html, const std::string& name) {
    std::vector<std::string> out;
    const std::regex tag("<" + name + "\\b[^>]*>");
    for (std::sregex_iterator it(html.begin(), html.end(), tag), end; it != end; ++it) out.push_back(it->str());
    return out;
}

// The whitespace before the name and the =" after it keep "src" from matching "srcset" or
// "data-src". An absent attribute and an empty one both give "", so comparing with "" also checks
// for absence.
std::string attribute(const std::string& tag, const std::string& name) {
    const std::regex pattern("\\s" + name + "=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(tag, match, pattern) ? match[1].str() : std::string();
}

class ResponsiveImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        site_ = folder_.path() / "site";
        put("/assets/0a1b2c3d4e-harbour.jpg", photograph(1500, 1000, "harbour"));
        put("/assets/1b2c3d4e5f-loaf.jpg", photograph(700, 466, "loaf"));
        put("/assets/2c3d4e5f6a-logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
        put("/assets/3d4e5f6a7b-broken.jpg", "not a picture at all");
    }

    void put(const std::string& path, const std::string& bytes) {
        // The leading slash is dropped because appending an absolute path with / would replace
        // site_ altogether.
        FileSystem::createFolders((site_ / path.substr(1)).parent_path());
        FileSystem::writeAtomically(site_ / path.substr(1), bytes);
    }

    // The harbour photograph is used in each way the tests look at: content image, CSS background
    // and sharing image. The rebuilt page gives it no data-w, so its width is known only from the
    // capture.
    SiteAssembler::Input input() const {
        PageCapture home = test::pageCapture("https://www.harbour.test/", "/");
        home.assetURLs = {url("https://cdn.test/harbour.jpg"), url("https://cdn.test/loaf.jpg"),
                          url("https://cdn.test/logo.svg"), url("https://cdn.test/broken.jpg")};
        home.reducedHTML = "<img src=\"https://cdn.test/harbour.jpg\" alt=\"Harbour\" data-w=\"1264\">"
                           "<img src=\"https://cdn.test/loaf.jpg\" alt=\"\" data-w=\"300\">"
                           "<div data-bg=\"https://cdn.test/harbour.jpg\" data-bw=\"400\">Hi</div>";
        home.head = PageHead{};
        home.head->meta = {{"og:image", "https://cdn.test/harbour.jpg"}};
        BuiltPage page{"/", "Home", "", "", "", "", ""};
        // The order fixes the indexes used in the checks: harbour 0, loaf 1, logo 2, broken 3.
        page.bodyHTML = "<img src=\"https://cdn.test/harbour.jpg\" alt=\"Harbour\">"
                        "<p>Bread</p><img src=\"https://cdn.test/loaf.jpg\" alt=\"\" data-w=\"300\">"
                        "<img src=\"https://cdn.test/logo.svg\" alt=\"Logo\">"
                        "<img src=\"https://cdn.test/broken.jpg\" alt=\"Broken\">";
        // The rule itself carries no width; the 400 px box is in the capture's data-bw. Twice that
        // is 800 px, for which the test expects the 960 px file.
        page.pageCSS = ".band{background:url(\"https://cdn.test/harbour.jpg\")}";
        return SiteAssembler::Input{
            .siteName = "Harbour",
            .sourceURL = url("https://www.harbour.test/"),
            .design = DesignSystem{"body{margin:0}", "<header>H</header>", "<footer>F</footer>", "", ""},
            .pages = {page},
            .captures = {home},
            .assetMap = {{"https://cdn.test/harbour.jpg", "/assets/0a1b2c3d4e-harbour.jpg"},
                         {"https://cdn.test/loaf.jpg", "/assets/1b2c3d4e5f-loaf.jpg"},
                         {"https://cdn.test/logo.svg", "/assets/2c3d4e5f6a-logo.svg"},
                         {"https://cdn.test/broken.jpg", "/assets/3d4e5f6a7b-broken.jpg"}},
            .platform = SitePlatform::squarespace,
            .publicBaseURL = url("https://harbour.pages.dev/"),
            .includeContactWorker = false,
        };
    }

    // Writes the scaled files into site_ but keeps the cache beside it. Both last for the whole
    // test, so a second call sees what the first one left.
    std::map<std::string, ResponsiveImage> prepare(const SiteAssembler::Input& in) const {
        return ResponsiveImages::prepare(ResponsiveImages::wanted(in), site_, folder_.path() / "image-cache.json", 2);
    }

    test::TempDir folder_;
    fs::path site_;
};

TEST_F(ResponsiveImagesTest, EveryOfferedSizeExistsAtItsWidthAndNoneIsWiderThanTheOriginal) {
    auto in = input();
    // The pages are assembled from in.images, so the images have to be prepared first.
    in.images = prepare(in);
    const std::string html = SiteAssembler::files(in).at("index.html");
    const auto pictures = tagsIn(html, "source");
    ASSERT_EQ(pictures.size(), 4u) << html;  // AVIF and WebP for each of the two photographs
    auto images = tagsIn(html, "img");
    ASSERT_EQ(images.size(), 4u);
    const int originals[] = {1500, 700};
    // Only the two photographs have sources. Those of image i stand at 2i and 2i + 1, so the
    // loaf's are 2 and 3.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(images[i]);
        std::vector<std::string> srcsets = {attribute(images[i], "srcset"), attribute(pictures[2 * i], "srcset"),
                                            attribute(pictures[2 * i + 1], "srcset")};
        for (const auto& srcset : srcsets) {
            const auto offered = candidates(srcset);
            ASSERT_FALSE(offered.empty()) << srcset;
            // The list ends with the original's own width, so the full size stays on offer.
            EXPECT_EQ(offered.back().width, originals[i]);
            for (const auto& candidate : offered) {
                EXPECT_LE(candidate.width, originals[i]);
                const auto bytes = FileSystem::readFile(site_ / candidate.path.substr(1));
                ASSERT_TRUE(bytes) << candidate.path;
                // Measures the file itself, so a width that is right only in the name or the
                // srcset fails.
                EXPECT_EQ(pictureSize(*bytes).first, candidate.width) << candidate.path;
                // The loaf's original may stand in its own srcset. The harbour has no such
                // exception, so even its 1500 px entry must be a generated file.
                EXPECT_TRUE(std::regex_match(candidate.path, std::regex("/assets/[0-9a-f]{16}/[a-z]+-[0-9]+w\\.(avif|webp|jpg)")) ||
                            candidate.path == "/assets/1b2c3d4e5f-loaf.jpg")
                    << candidate.path;
            }
        }
        EXPECT_EQ(attribute(images[i], "width"), std::to_string(originals[i]));
        EXPECT_EQ(attribute(images[i], "decoding"), "async");
    }
    EXPECT_EQ(attribute(images[0], "height"), "1000");
    EXPECT_EQ(attribute(images[1], "height"), "466");
    EXPECT_THAT(attribute(pictures[0], "type"), "image/avif");
    EXPECT_THAT(attribute(pictures[1], "type"), "image/webp");
    // The first content image is fetched first; the rest wait until they come near.
    EXPECT_EQ(attribute(images[0], "fetchpriority"), "high");
    EXPECT_EQ(attribute(images[0], "loading"), "");
    // Covers the logo and the broken file too: loading hints do not depend on whether an image
    // could be scaled.
    for (std::size_t i = 1; i < images.size(); ++i) EXPECT_EQ(attribute(images[i], "loading"), "lazy") << images[i];
    // The capture's widths choose the sizes; its marker does not reach the page.
    EXPECT_EQ(attribute(images[0], "sizes"), "100vw");
    // A lazy image lets the browser take its laid-out width; the captured one is the fallback.
    EXPECT_EQ(attribute(images[1], "sizes"), "auto, (max-width: 767px) 100vw, 300px");
    EXPECT_THAT(html, ::testing::Not(HasSubstr("data-w=")));
    // Vector and undecodable images pass as they were.
    EXPECT_EQ(attribute(images[2], "src"), "/assets/2c3d4e5f6a-logo.svg");
    EXPECT_EQ(attribute(images[3], "src"), "/assets/3d4e5f6a7b-broken.jpg");
    // No srcset at all, since there are no other sizes to offer.
    EXPECT_EQ(attribute(images[3], "srcset"), "");
    // A background gets the size fitting twice its 400 px box.
    EXPECT_THAT(html, HasSubstr("-960w.jpg\")}"));
}

TEST_F(ResponsiveImagesTest, TheSharingImageIs1200PixelsWideAndLinkedAbsolutely) {
    auto in = input();
    in.images = prepare(in);
    const auto& harbour = in.images.at("/assets/0a1b2c3d4e-harbour.jpg");
    ASSERT_FALSE(harbour.share.empty());
    // The share path starts with a slash like the other site paths; the page puts the public host
    // before it, because og:image needs a full address.
    EXPECT_EQ(pictureSize(*FileSystem::readFile(site_ / harbour.share.substr(1))).first, 1200);
    EXPECT_THAT(SiteAssembler::files(in).at("index.html"),
                HasSubstr("<meta property=\"og:image\" content=\"https://harbour.pages.dev" + harbour.share + "\">"));
}

TEST_F(ResponsiveImagesTest, AssemblingAgainMakesNothingNewAndAChangedOriginalIsRedone) {
    auto in = input();
    const auto first = prepare(in);
    const auto variant = first.at("/assets/0a1b2c3d4e-harbour.jpg").variants.front().path;
    // If this file were written again its time would change, so the time stands for "not redone".
    const auto written = fs::last_write_time(site_ / variant.substr(1));
    // Deleted behind the cache's back, so the cache still lists a file that is gone.
    fs::remove(site_ / first.at("/assets/1b2c3d4e5f-loaf.jpg").variants.front().path.substr(1));
    const auto second = prepare(in);
    // Compares the whole map, so the restored variant must have the same path and width as before.
    EXPECT_EQ(second, first);
    EXPECT_EQ(fs::last_write_time(site_ / variant.substr(1)), written);
    // A variant that went missing is made again.
    EXPECT_TRUE(fs::exists(site_ / first.at("/assets/1b2c3d4e5f-loaf.jpg").variants.front().path.substr(1)));
    // A new original under the same name is new work.
    put("/assets/0a1b2c3d4e-harbour.jpg", photograph(900, 600, "other harbour"));
    // The path is unchanged and only the bytes differ, so a width of 900 instead of 1500 shows
    // that the cache does not go by name alone.
    EXPECT_EQ(prepare(in).at("/assets/0a1b2c3d4e-harbour.jpg").width, 900);
    // Two photographs and the undecodable file, remembered as such so that it is not tried again.
    EXPECT_EQ(ImageCache::load(folder_.path() / "image-cache.json").size(), 3u);
}

TEST(ResponsiveMarkup, SizesFollowTheCapturedWidth) {
    // Zero stands for no captured width and falls back to the full viewport, as does a width as
    // large as 1264.
    EXPECT_EQ(ResponsiveMarkup::sizesFor(0), "100vw");
    EXPECT_EQ(ResponsiveMarkup::sizesFor(1264), "100vw");
    EXPECT_EQ(ResponsiveMarkup::sizesFor(600), "(max-width: 767px) 100vw, 600px");
}

TEST(ResponsiveMarkup, ImagesOutsideTheMapOnlyGetLoadingHintsAndPicturesAreNotNested) {
    const std::map<std::string, ResponsiveImage> images = {
        {"/a.jpg", ResponsiveImage{"/a.jpg", 800, 600, "jpg",
                                   {{"/a-320.avif", 320, "avif"}, {"/a-320.jpg", 320, "jpg"}, {"/a.jpg", 800, "jpg"}}, ""}}};
    // The first image has upper-case names and single quotes and is not in the map. The second
    // already sits in a picture and has an AVIF variant that could tempt the code to wrap it
    // again.
    const std::string html = ResponsiveMarkup::images(
        "<IMG SRC='/x.png' alt=\"x\"><picture><source srcset=\"/a.webp\"><img src=\"/a.jpg\" width=\"80\" height=\"60\"></picture>",
        images, {}, ResponsiveMarkup::Loading::content);
    // The first tag comes out in lower case with double quotes. Inside the existing picture only
    // the two JPEG sizes are added and the AVIF one is left out. No captured widths are passed, so
    // sizes falls back to 100vw despite width="80", with "auto" in front because the image is
    // lazy.
    EXPECT_EQ(html,
              "<img src=\"/x.png\" alt=\"x\" decoding=\"async\" fetchpriority=\"high\">"
              "<picture><source srcset=\"/a.webp\"><img src=\"/a.jpg\" width=\"80\" height=\"60\" srcset=\"/a-320.jpg 320w, "
              "/a.jpg 800w\" sizes=\"auto, 100vw\" decoding=\"async\" loading=\"lazy\"></picture>");
}

}  // namespace
}  // namespace mossferry
