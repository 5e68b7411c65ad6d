#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/net/HTTPTransport.h"
#include "core/net/URL.h"

namespace mossferry {

struct AssetDownloadResult {
    /// Absolute address of an asset → its site-relative path ("/assets/..."); starts as the
    /// map handed in, so earlier downloads stay.
    std::map<std::string, std::string> map;
    /// The addresses (as handed in) that could not be downloaded, in the order their
    /// downloads start.
    std::vector<URL> failures;
    /// Why each failure failed, by its absolute address: "the server answered 404", ...
    std::map<std::string, std::string> reasons{};
    /// The failures whose file is larger than a Pages file may be, in the same order.
    std::vector<URL> tooLarge{};
    bool operator==(const AssetDownloadResult&) const = default;
};

/// Downloads a crawl's assets and the files its pages link to into the site folder, several
/// at once, each under a path named after its bytes (`AssetResolver::storedPath` of the bytes
/// and its full-resolution address), so that a file's name changes whenever its bytes do.
/// Writes go through real folders of the site folder only, never through a symbolic link.
class AssetDownloader {
public:
    /// The largest file accepted, the same as the per-file limit of a Pages upload.
    static constexpr std::int64_t maxAssetBytes = 26214400;

    /// `concurrency` is the most downloads in flight at once; 0 downloads nothing.
    AssetDownloader(HTTPTransport& transport, std::int64_t concurrency);

    /// Downloads each distinct address once, starting them in order of their absolute
    /// strings, on worker threads. An address that `existing` maps to a file still present in
    /// `siteDirectory` is not fetched again (its path stays, whatever its form). A body sent
    /// gzip- or deflate-encoded is stored decoded, within the same size limit.
    /// `progress(done, total)` is called on the calling thread once per address, in that same
    /// order, as each one's result is taken. Every per-asset problem, and a requested `stop`,
    /// turns into an entry of `failures` with its reason; nothing else is thrown except what
    /// `progress` throws.
    AssetDownloadResult download(const std::vector<URL>& urls, const std::filesystem::path& siteDirectory,
                                 const std::map<std::string, std::string>& existing,
                                 const std::function<void(std::int64_t done, std::int64_t total)>& progress,
                                 std::stop_token stop) const;

    /// Whether an answer of this Content-Type (absent: none sent) is an asset or a file of
    /// the site: images, video, audio, PDF and office documents, archives, plain text and
    /// CSV, and generic binary data. An HTML page is not.
    static bool isAcceptedContentType(const std::optional<std::string>& contentType);

private:
    HTTPTransport& transport_;
    std::int64_t concurrency_;
};

}  // namespace mossferry
