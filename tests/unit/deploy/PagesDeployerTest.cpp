#include "core/deploy/PagesDeployer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/deploy/BLAKE3.h"
#include "support/TestSupport.h"

namespace mossferry {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

constexpr std::int64_t MiB = 1024 * 1024;

std::vector<std::string> pathsOf(const std::vector<PagesFile>& files) {
    std::vector<std::string> paths;
    for (const PagesFile& file : files) paths.push_back(file.path);
    return paths;
}

// Hash and content type are fillers: the batch tests look at sizes and paths, and no such file
// exists on disk.
PagesFile sized(std::string path, std::int64_t size) {
    return PagesFile{.path = std::move(path), .hash = "h", .size = size, .contentType = "text/plain"};
}

std::vector<std::vector<std::string>> bucketPaths(const std::vector<std::vector<PagesFile>>& buckets) {
    std::vector<std::vector<std::string>> paths;
    for (const auto& bucket : buckets) paths.push_back(pathsOf(bucket));
    return paths;
}

// The control files are read as such only at the root; tool folders are never deployed at
// any depth; the site folder holds no Functions source, so a "functions" folder is pages.
TEST(PagesDeployerFiles, CollectSkipsControlFilesAtTheRootToolFoldersAnywhereAndSymbolicLinks) {
    TempDir site;
    const fs::path root = site.path();
    writeFile(root / "index.html", "<h1>Home</h1>");
    writeFile(root / "about/index.html", "<h1>About</h1>");
    writeFile(root / "assets/Photo.JPG", std::string("\xff\xd8\xff\xe0", 4));
    writeFile(root / ".well-known/security.txt", "Contact: x");  // hidden, but deployed
    writeFile(root / "CNAME", "example.com");
    writeFile(root / "functions/index.html", "<h1>Functions</h1>");
    writeFile(root / "events/functions/index.html", "<h1>Event functions</h1>");
    writeFile(root / "about/_headers", "a page's own file of that name");
    for (const char* ignored : {"_redirects", "_worker.js", "_headers", "_routes.json", ".DS_Store",
                                "node_modules/x.js", ".git/HEAD", "about/.DS_Store", "deep/node_modules/y.css",
                                "deep/.git/config"}) {
        writeFile(root / ignored, "ignored");
    }
    fs::create_symlink(root / "index.html", root / "linked.html");
    fs::create_directory_symlink(root / "about", root / "linked-folder");
    fs::create_symlink(root / "missing.html", root / "dangling.html");

    std::vector<PagesFile> files = PagesDeployer::collectFiles(root / "." / "");
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{".well-known/security.txt", "CNAME", "about/_headers",
                                                       "about/index.html", "assets/Photo.JPG",
                                                       "events/functions/index.html", "functions/index.html",
                                                       "index.html"}));
    files.erase(files.begin() + 2);
    files.erase(files.begin() + 4, files.begin() + 6);
    EXPECT_EQ(files[4], (PagesFile{.path = "index.html",
                                   .hash = PagesDeployer::assetHash("<h1>Home</h1>", "html"),
                                   .size = 13,
                                   .contentType = "text/html"}));
    // The extension is hashed as written; the content type is looked up in lower case.
    EXPECT_EQ(files[3].hash, PagesDeployer::assetHash(std::string("\xff\xd8\xff\xe0", 4), "JPG"));
    EXPECT_EQ(files[3].contentType, "image/jpeg");
    EXPECT_EQ(files[1].hash, PagesDeployer::assetHash("example.com", ""));
    EXPECT_EQ(files[1].contentType, "application/octet-stream");
    EXPECT_EQ(files[0].contentType, "text/plain");
}

TEST(PagesDeployerFiles, FileOverTwentyFiveMiBStopsTheWalkAndOneAtTheLimitPasses) {
    TempDir site;
    writeFile(site.path() / "index.html", "home");
    // Sparse files: the size is real, the disk blocks are not.
    writeFile(site.path() / "video/at-limit.mp4", "");
    fs::resize_file(site.path() / "video/at-limit.mp4", PagesDeployer::maxAssetBytes);
    const std::vector<PagesFile> files = PagesDeployer::collectFiles(site.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].size, PagesDeployer::maxAssetBytes);
    EXPECT_EQ(files[1].contentType, "video/mp4");

    writeFile(site.path() / "video/too-big.mp4", "");
    fs::resize_file(site.path() / "video/too-big.mp4", PagesDeployer::maxAssetBytes + 1);
    try {
        PagesDeployer::collectFiles(site.path());
        FAIL() << "a file over the limit was accepted";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError(0, "video/too-big.mp4 is larger than 25 MiB"));
        EXPECT_EQ(error.description(), "Cloudflare Pages can't take this site: video/too-big.mp4 is larger than 25 MiB.");
    }
}

TEST(PagesDeployerFiles, LargeFilesReadInPiecesHashLikeTheirWholeBytes) {
    // Files are read a few MiB at a time; the pieces' base64 texts must join seamlessly.
    TempDir site;
    std::mt19937 random(3);
    std::map<std::string, std::string> contents;
    // Base64 turns 3 bytes into 4 characters and pads a shorter rest, so a piece cut at a length
    // not divisible by 3 would put "=" in the middle of the text. The sizes cover an empty file,
    // both kinds of padding (3 MiB - 1 leaves 2 bytes over, 3 MiB + 1 leaves 1) and lengths that
    // need none, such as 7 MiB + 2.
    for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, 3 * MiB - 1, 3 * MiB, 3 * MiB + 1, 7 * MiB + 2}) {
        std::string bytes(static_cast<std::size_t>(size), '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        const std::string name = "f" + std::to_string(size) + ".bin";
        writeFile(site.path() / name, bytes);
        contents[name] = std::move(bytes);
    }
    const std::vector<PagesFile> files = PagesDeployer::collectFiles(site.path());
    ASSERT_EQ(files.size(), contents.size());
    for (const PagesFile& file : files) {
        const std::string& bytes = contents.at(file.path);
        EXPECT_EQ(file.size, static_cast<std::int64_t>(bytes.size())) << file.path;
        EXPECT_EQ(file.hash, PagesDeployer::assetHash(bytes, "bin")) << file.path;
    }
}

TEST(PagesDeployerFiles, UnreadableFileOrFolderIsAFileError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    TempDir site;
    writeFile(site.path() / "secret.html", "x");
    // Listing the folder needs no right to the file itself, so the walk still finds secret.html
    // and fails when it reads it.
    fs::permissions(site.path() / "secret.html", fs::perms::none);
    EXPECT_THROW(PagesDeployer::collectFiles(site.path()), FileError);
}

TEST(PagesDeployerFiles, MissingFolderIsAFileError) {
    TempDir site;
    EXPECT_THROW(PagesDeployer::collectFiles(site.path() / "missing"), FileError);
}

TEST(PagesDeployerFiles, AssetHashIsTheDigestOfBase64TextAndExtension) {
    // BLAKE3 of no input is the reference vector; empty data has empty base64 text.
    EXPECT_EQ(PagesDeployer::assetHash("", ""), "af1349b9f5f9a1a6a0404dea36dcc949");
    // Padding is kept, the extension follows without a dot and unchanged.
    EXPECT_EQ(PagesDeployer::assetHash("hello", "txt"), BLAKE3::hexHash("aGVsbG8=txt").substr(0, 32));
    EXPECT_EQ(PagesDeployer::assetHash("hi", ""), BLAKE3::hexHash("aGk=").substr(0, 32));
    // The bits of 00 fb ff split into 0, 15, 47 and 63, which are A, P, v and "/": this is the
    // standard alphabet, not the URL-safe one with "_". The explicit length keeps the leading zero
    // byte.
    EXPECT_EQ(PagesDeployer::assetHash(std::string("\x00\xfb\xff", 3), "bin"),
              BLAKE3::hexHash("APv/bin").substr(0, 32));
    const std::string jpg = PagesDeployer::assetHash("same bytes", "jpg");
    EXPECT_NE(jpg, PagesDeployer::assetHash("same bytes", "JPG"));
    EXPECT_NE(jpg, PagesDeployer::assetHash("same bytes", ""));
    EXPECT_EQ(jpg.size(), 32u);
    EXPECT_EQ(jpg.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(PagesDeployerFiles, ContentTypeByExtensionInLowerCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"html", "text/html"}, {"HTML", "text/html"},  {"js", "application/javascript"},
        {"Woff2", "font/woff2"}, {"jpeg", "image/jpeg"}, {"ico", "image/x-icon"},
        {"", "application/octet-stream"}, {"htm", "application/octet-stream"},
    };
    for (const auto& [extension, type] : cases) {
        EXPECT_EQ(PagesDeployer::contentType(extension), type) << extension;
    }
}

// Files are taken from largest to smallest, and each goes into the first batch with room or opens
// a new one. Room is counted in base64 size, 4 bytes for 3. With small at 6 MiB + 1, a takes 32
// MiB, c needs 20 and opens a second batch, and small, now just over 8, skips the first and joins
// c.
TEST(PagesDeployerBuckets, FirstFitDecreasingWithinBytesAndCount) {
    const auto packed = [](std::vector<PagesFile> files) {
        return bucketPaths(PagesDeployer::buckets(std::move(files), PagesDeployer::maxBucketBytes,
                                                  PagesDeployer::maxBucketFiles));
    };
    // Encoded about 32, 26.7 and 20 MiB: no two fit in 40 MiB.
    EXPECT_EQ(packed({sized("b", 20 * MiB), sized("a", 24 * MiB), sized("c", 15 * MiB)}),
              (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"c"}}));
    // 6 MiB encodes to exactly 8 MiB, filling the 24 MiB file's batch to the 40 MiB limit.
    EXPECT_EQ(packed({sized("a", 24 * MiB), sized("small", 6 * MiB), sized("c", 15 * MiB)}),
              (std::vector<std::vector<std::string>>{{"a", "small"}, {"c"}}));
    // One byte more and it no longer fits there, but still beside the 15 MiB file.
    EXPECT_EQ(packed({sized("a", 24 * MiB), sized("small", 6 * MiB + 1), sized("c", 15 * MiB)}),
              (std::vector<std::vector<std::string>>{{"a"}, {"c", "small"}}));
    // A file over the byte limit still gets a batch of its own.
    EXPECT_EQ(packed({sized("x", 1), sized("huge", 40 * MiB)}),
              (std::vector<std::vector<std::string>>{{"huge"}, {"x"}}));
    EXPECT_TRUE(packed({}).empty());
}

TEST(PagesDeployerBuckets, ManySmallFilesAreCutAtTheCount) {
    std::vector<PagesFile> files;
    // Sizes cycle from 100 to 106, so f6 and f13 are the first two of size 106, and f2499 has size
    // 100 because 2499 is 7 * 357. At under 150 encoded bytes a file, batches fill by count long
    // before the byte limit.
    for (int i = 0; i < 2500; ++i) files.push_back(sized("f" + std::to_string(i), 100 + i % 7));
    const auto buckets = PagesDeployer::buckets(files, PagesDeployer::maxBucketBytes, PagesDeployer::maxBucketFiles);
    ASSERT_EQ(buckets.size(), 3u);
    EXPECT_EQ(buckets[0].size(), 1000u);
    EXPECT_EQ(buckets[1].size(), 1000u);
    EXPECT_EQ(buckets[2].size(), 500u);
    // Largest first; equal sizes keep their order.
    EXPECT_EQ(buckets[0][0].path, "f6");
    EXPECT_EQ(buckets[0][1].path, "f13");
    EXPECT_EQ(buckets[2].back().path, "f2499");  // the last of the smallest
}

// Spread over as many batches as go at once, the files are dealt out in turn, largest first,
// each to the next batch with room, so that the requests in flight are of about one size.
TEST(PagesDeployerBuckets, SpreadDealsFilesOutOverTheBatchesThatGoAtOnce) {
    const auto spread = [](std::vector<PagesFile> files, std::int64_t maxCount = PagesDeployer::maxBucketFiles) {
        return bucketPaths(PagesDeployer::buckets(std::move(files), PagesDeployer::maxBucketBytes, maxCount, 3));
    };
    using Batches = std::vector<std::vector<std::string>>;
    EXPECT_EQ(spread({sized("a", 6), sized("b", 5), sized("c", 4), sized("d", 3), sized("e", 2), sized("f", 1), sized("g", 0)}),
              (Batches{{"a", "d", "g"}, {"b", "e"}, {"c", "f"}}));
    // Fewer files than batches: no empty one.
    EXPECT_EQ(spread({sized("a", 1)}), (Batches{{"a"}}));
    EXPECT_TRUE(spread({}).empty());
    // A file for which no batch has room opens one more, which then takes its turn too.
    EXPECT_EQ(spread({sized("a", 24 * MiB), sized("b", 24 * MiB), sized("c", 24 * MiB), sized("d", 24 * MiB),
                      sized("e", 1)}),
              (Batches{{"a", "e"}, {"b"}, {"c"}, {"d"}}));
    // The count limit holds as it does unspread.
    const auto counted = spread({sized("a", 3), sized("b", 2), sized("c", 1), sized("d", 0)}, 1);
    EXPECT_EQ(counted, (Batches{{"a"}, {"b"}, {"c"}, {"d"}}));
    // 2,000 small files make three batches of about a third each.
    std::vector<PagesFile> many;
    for (int i = 0; i < 2000; ++i) many.push_back(sized("f" + std::to_string(i), 10000 + i % 50));
    const auto batches = PagesDeployer::buckets(many, PagesDeployer::maxBucketBytes, PagesDeployer::maxBucketFiles, 3);
    ASSERT_EQ(batches.size(), 3u);
    for (const auto& batch : batches) EXPECT_NEAR(static_cast<double>(batch.size()), 2000.0 / 3, 1.0);
}

TEST(PagesDeployerBuckets, ManifestMapsRootedPathsToHashes) {
    const std::vector<PagesFile> files = {
        PagesFile{.path = "a.html", .hash = "1111", .size = 1, .contentType = "text/html"},
        PagesFile{.path = "b/index.html", .hash = "2222", .size = 1, .contentType = "text/html"},
    };
    // Manifest keys begin with "/", while PagesFile::path has no leading slash.
    EXPECT_EQ(PagesDeployer::manifest(files),
              (std::map<std::string, std::string>{{"/a.html", "1111"}, {"/b/index.html", "2222"}}));
}

TEST(PagesDeployerBuckets, WorkerBundleHoldsMetadataThenTheModule) {
    const PagesDeployer::WorkerBundle bundle = PagesDeployer::workerBundle("export default {};\n", "W");
    EXPECT_EQ(bundle.contentType, "multipart/form-data; boundary=W");
    // main_module has to match the name of the second part. The script keeps its own final
    // newline, and the CRLF after it belongs to the delimiter.
    EXPECT_EQ(bundle.bytes,
              "--W\r\nContent-Disposition: form-data; name=\"metadata\"; filename=\"blob\"\r\n"
              "Content-Type: application/json\r\n\r\n"
              "{\"main_module\":\"_worker.js\",\"bindings\":[],\"compatibility_date\":\"2026-11-01\"}\r\n"
              "--W\r\nContent-Disposition: form-data; name=\"_worker.js\"; filename=\"_worker.js\"\r\n"
              "Content-Type: application/javascript+module\r\n\r\n"
              "export default {};\n\r\n"
              "--W--\r\n");
}

}  // namespace
}  // namespace mossferry
