/*
 * Checks the limit on files in one deployment, with the message shown when it is passed, and the
 * reading of claims from an upload token. The two meet in one number: a token can name a file
 * count of its own, and the check takes its limit as an argument. Tokens are put together here
 * from plain JSON by a small encoder, so the claims stay readable in the test.
 */
#include "core/deploy/PagesLimits.h"

#include <gtest/gtest.h>

#include "core/deploy/CloudflareError.h"
#include "core/deploy/UploadToken.h"

namespace mossferry {
namespace {

TEST(PagesLimits, FileCountAgainstTheLimitTheTokenNames) {
    // One entry is repeated, since the check goes by the number of entries and not by distinct
    // paths.
    std::vector<PagesFile> files(PagesLimits::defaultMaxFiles, PagesFile{"a.html", "h", 1, "text/html"});
    EXPECT_NO_THROW(PagesLimits::checkFileCount(files, PagesLimits::defaultMaxFiles));
    files.push_back(files.back());
    try {
        PagesLimits::checkFileCount(files, PagesLimits::defaultMaxFiles);
        FAIL() << "20,001 files passed";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error.description(),
                  "Cloudflare Pages can't take this site: the site folder holds 20,001 files; Cloudflare Pages takes at most 20,000 in "
                  "one deployment. Lower the page limit, or remove files the site does not use.");
    }
    // The same 20,001 files pass here, so the limit argument decides and not the default.
    EXPECT_NO_THROW(PagesLimits::checkFileCount(files, 100000));
    EXPECT_EQ(PagesLimits::grouped(0), "0");
    EXPECT_EQ(PagesLimits::grouped(999), "999");
    EXPECT_EQ(PagesLimits::grouped(1000), "1,000");
    EXPECT_EQ(PagesLimits::grouped(1234567), "1,234,567");
}

// Gives base64 in the URL alphabet without padding, the form JWT parts take. A short last group is
// filled up with zero bits.
std::string base64URL(const std::string& text) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, text.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) group = (group << 8) | (i < count ? static_cast<unsigned char>(text[at + i]) : 0u);
        // A group of count bytes gives count + 1 characters: "hi" gives "aGk", with no "=" after
        // it.
        for (std::size_t i = 0; i <= count; ++i) out += alphabet[(group >> (18 - 6 * i)) & 0x3F];
    }
    return out;
}

TEST(UploadToken, ReadsTheClaimsItHeeds) {
    // The "x?>" starts on a multiple of three bytes and encodes to "eD8-", so a decoder that knows
    // only "+" and "/" would fail here.
    const auto token = UploadToken::fromJWT("eyJhbGciOiJIUzI1NiJ9." +
                                            base64URL(R"({"exp":1900000000,"max_file_count_allowed":100000,"sub":"x?>"})") +
                                            ".sig");
    ASSERT_TRUE(token.expiry);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(token.expiry->time_since_epoch()).count(), 1900000000);
    EXPECT_EQ(token.maxFileCount, 100000);
    // The second named by the claim already counts as expired; the one before it does not.
    EXPECT_TRUE(token.expiredBy(std::chrono::system_clock::time_point(std::chrono::seconds(1900000000))));
    EXPECT_FALSE(token.expiredBy(std::chrono::system_clock::time_point(std::chrono::seconds(1899999999))));
    // Whatever cannot be read names nothing, and such a token never counts as expired.
    for (const std::string& jwt : std::vector<std::string>{"opaque", "a.b.c", "a." + base64URL("[1]") + ".c",
                                                           "a." + base64URL(R"({"exp":"soon"})") + ".c"}) {
        const auto unread = UploadToken::fromJWT(jwt);
        // The token text is kept even when no claim can be read from it.
        EXPECT_EQ(unread.jwt, jwt);
        EXPECT_FALSE(unread.expiry) << jwt;
        EXPECT_FALSE(unread.maxFileCount) << jwt;
        EXPECT_FALSE(unread.expiredBy(std::chrono::system_clock::now())) << jwt;
    }
}

}  // namespace
}  // namespace mossferry
