/*
 * Checks how file extensions and site paths are mapped to media types. The table is tested
 * directly through forExtension, forPath gets whole paths, and extensionOf shows which part of a
 * path counts as the extension. An unlisted extension falls back to application/octet-stream, so
 * removing or changing a table entry breaks the first test.
 */
#include "core/site/ContentType.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mossferry {
namespace {

TEST(ContentType, EveryExtensionOfTheTable) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"html", "text/html"},        {"css", "text/css"},          {"js", "application/javascript"},
        {"json", "application/json"}, {"xml", "application/xml"},   {"txt", "text/plain"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"webp", "image/webp"},
        {"avif", "image/avif"},       {"ico", "image/x-icon"},      {"pdf", "application/pdf"},
        {"mp4", "video/mp4"},         {"woff", "font/woff"},        {"woff2", "font/woff2"},
    };
    for (const auto& [extension, type] : table) EXPECT_EQ(ContentType::forExtension(extension), type) << extension;
}

TEST(ContentType, ComparesInLowerCaseAndDefaultsToOctetStream) {
    EXPECT_EQ(ContentType::forExtension("HTML"), "text/html");
    EXPECT_EQ(ContentType::forExtension("WoFF2"), "font/woff2");
    // The match is on the whole string: a leading dot or trailing space is not trimmed, and tar.gz
    // is not reduced to gz.
    for (const char* other : {"", "htm", "mjs", "webm", "woff3", ".html", "html ", "tar.gz"}) {
        EXPECT_EQ(ContentType::forExtension(other), "application/octet-stream") << other;
    }
}

TEST(ContentType, ForPathUsesTheLastComponentsExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/site.css", "text/css"},
        {"/about-us/index.html", "text/html"},
        {"/assets/0123456789-logo.PNG", "image/png"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/v1.2/readme", "application/octet-stream"},  // a dot in a folder name is no extension
        {"/.htaccess", "application/octet-stream"},
        {"/file.", "application/octet-stream"},
        {"/about-us/", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"robots.txt", "text/plain"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(ContentType::forPath(path), type) << path;
}

TEST(ContentType, ExtensionOf) {
    // The text after the last dot counts, so b.min.js gives js, while a name whose only dot comes
    // first has no extension. The letter case is kept here, and forExtension does the folding.
    EXPECT_EQ(ContentType::extensionOf("/a/b.min.js"), "js");
    EXPECT_EQ(ContentType::extensionOf("/a.b/c"), "");
    EXPECT_EQ(ContentType::extensionOf(".hidden"), "");
    EXPECT_EQ(ContentType::extensionOf("x.Y"), "Y");
}

}  // namespace
}  // namespace mossferry
