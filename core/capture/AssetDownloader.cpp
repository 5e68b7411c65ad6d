#include "core/capture/AssetDownloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/capture/AssetResolver.h"
#include "core/common/FileSystem.h"
#include "core/common/TaskRunner.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::array<std::string_view, 5> kAcceptedTypePrefixes = {
    "image/", "video/mp4", "application/pdf", "binary/octet-stream", "application/octet-stream"};

struct Fetched {
    std::string body;
    std::optional<std::string> contentType;
};

bool isAcceptedContentType(const std::optional<std::string>& contentType) {
    if (!contentType) return true;
    std::string lower = *contentType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kAcceptedTypePrefixes.begin(), kAcceptedTypePrefixes.end(),
                       [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

/// One GET; absent on a transport error, a status other than 200, a body over the limit or
/// a content type that is not an asset's (an HTML error page served with 200, say).
std::optional<Fetched> fetch(HTTPTransport& transport, const URL& url, std::stop_token stop) {
    HTTPRequest request;
    request.url = url.absoluteString();
    request.maxBodyBytes = static_cast<std::size_t>(AssetDownloader::maxAssetBytes);
    request.timeout = kRequestTimeout;
    HTTPDataResult result;
    try {
        result = transport.data(request, stop);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (result.response.status != 200) return std::nullopt;
    if (result.body.size() > static_cast<std::size_t>(AssetDownloader::maxAssetBytes)) return std::nullopt;
    auto contentType = result.response.header("Content-Type");
    if (!isAcceptedContentType(contentType)) return std::nullopt;
    return Fetched{std::move(result.body), std::move(contentType)};
}

/// The file a site-relative path names inside `siteDirectory`; absent for a path that would
/// leave the folder or name the folder itself (a map entry may have been edited by hand).
std::optional<fs::path> fileInside(const fs::path& siteDirectory, std::string_view sitePath) {
    const std::string decoded = URL::percentDecoded(sitePath);
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    fs::path file = siteDirectory;
    bool named = false;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        auto end = decoded.find('/', start);
        if (end == std::string::npos) end = decoded.size();
        const std::string_view piece = std::string_view(decoded).substr(start, end - start);
        if (piece == "." || piece == "..") return std::nullopt;
        if (!piece.empty()) {
            file /= piece;
            named = true;
        }
        start = end + 1;
    }
    if (!named) return std::nullopt;
    return file;
}

/// Everything one `download` call shares with its workers; read-only while they run.
struct DownloadJob {
    HTTPTransport& transport;
    const std::vector<URL>& urls;
    const fs::path& siteDirectory;
    const std::map<std::string, std::string>& existing;
};

std::optional<std::string> presentFile(const DownloadJob& job, const URL& url) {
    const auto found = job.existing.find(url.absoluteString());
    if (found == job.existing.end()) return std::nullopt;
    const auto file = fileInside(job.siteDirectory, found->second);
    std::error_code error;
    if (!file || !fs::is_regular_file(*file, error)) return std::nullopt;
    return found->second;
}

std::optional<std::string> store(const DownloadJob& job, const std::string& sitePath, const std::string& bytes) {
    const auto file = fileInside(job.siteDirectory, sitePath);
    if (!file) return std::nullopt;
    try {
        FileSystem::createFolders(file->parent_path());
        FileSystem::writeAtomically(*file, bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return sitePath;
}

/// The site path of one asset, or absent when it could not be downloaded. The bytes may come
/// from the address as captured, but the name is always that of the full-resolution one.
std::optional<std::string> downloadOne(const DownloadJob& job, const URL& url, std::stop_token stop) {
    if (auto present = presentFile(job, url)) return present;
    const URL original = AssetResolver::originalURL(url);
    auto fetched = fetch(job.transport, original, stop);
    if (!fetched && original != url) fetched = fetch(job.transport, url, stop);
    if (!fetched) return std::nullopt;
    return store(job, AssetResolver::localPath(original, fetched->contentType), fetched->body);
}

std::vector<URL> distinctSorted(const std::vector<URL>& urls) {
    std::vector<URL> list = urls;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

}  // namespace

AssetDownloader::AssetDownloader(HTTPTransport& transport, std::int64_t concurrency)
    : transport_(transport), concurrency_(concurrency) {}

AssetDownloadResult AssetDownloader::download(
    const std::vector<URL>& urls, const fs::path& siteDirectory, const std::map<std::string, std::string>& existing,
    const std::function<void(std::int64_t done, std::int64_t total)>& progress, std::stop_token stop) const {
    AssetDownloadResult result{existing, {}};
    const std::vector<URL> list = distinctSorted(urls);
    if (concurrency_ <= 0 || list.empty()) return result;
    const DownloadJob job{transport_, list, siteDirectory, existing};
    TaskRunner<std::optional<std::string>> runner(static_cast<std::size_t>(concurrency_), stop);
    for (const URL& url : list)
        runner.submit([&job, &url](std::stop_token stop) -> std::optional<std::string> {
            try {
                return downloadOne(job, url, stop);
            } catch (...) {
                return std::nullopt;  // out of memory and the like fail this asset only
            }
        });
    const auto total = static_cast<std::int64_t>(list.size());
    for (std::int64_t done = 1; done <= total; ++done) {
        // A stop leaves the downloads that never started without a result: they failed too.
        const auto finished = runner.next();
        const URL& url = list[static_cast<std::size_t>(done - 1)];
        if (finished && *finished) {
            result.map[url.absoluteString()] = **finished;
            result.map[AssetResolver::originalURL(url).absoluteString()] = **finished;
        } else {
            result.failures.push_back(url);
        }
        if (progress) progress(done, total);
    }
    return result;
}

}  // namespace mossferry
