#include "core/capture/AssetDownloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/capture/AssetResolver.h"
#include "core/common/FileSystem.h"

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

struct Finished {
    std::size_t index;
    std::optional<std::string> sitePath;
};

/// Results handed from the workers to the collecting thread.
class FinishedQueue {
public:
    void push(Finished finished) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(finished));
        changed_.notify_one();
    }
    Finished pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !items_.empty(); });
        Finished finished = std::move(items_.front());
        items_.pop_front();
        return finished;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Finished> items_;
};

/// The workers of one `download` call. Each takes the next address in list order until none
/// is left, so at most `workers` downloads run at once and they start in list order.
class WorkerPool {
public:
    WorkerPool(const DownloadJob& job, std::stop_token stop)
        : job_(job), forwardStop_(stop, [this] { cancel_.request_stop(); }) {}

    /// Ends the downloads still running (if the collector gave up early) and joins.
    ~WorkerPool() {
        cancel_.request_stop();
        workers_.clear();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void start(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer threads than asked for still finish the list
            }
        }
        if (workers_.empty()) work();
    }

    Finished next() { return finished_.pop(); }

private:
    void work() {
        for (std::size_t index; (index = next_.fetch_add(1)) < job_.urls.size();) {
            std::optional<std::string> sitePath;
            try {
                sitePath = downloadOne(job_, job_.urls[index], cancel_.get_token());
            } catch (...) {
                // Out of memory and the like fail this asset only.
            }
            finished_.push({index, std::move(sitePath)});
        }
    }

    const DownloadJob& job_;
    std::stop_source cancel_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::atomic<std::size_t> next_{0};
    FinishedQueue finished_;
    std::vector<std::jthread> workers_;  // last: joined before anything they use goes away
};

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
    WorkerPool pool(job, stop);
    pool.start(static_cast<std::size_t>(std::min<std::int64_t>(concurrency_, static_cast<std::int64_t>(list.size()))));
    const auto total = static_cast<std::int64_t>(list.size());
    for (std::int64_t done = 1; done <= total; ++done) {
        const Finished finished = pool.next();
        const URL& url = list[finished.index];
        if (finished.sitePath) {
            result.map[url.absoluteString()] = *finished.sitePath;
            result.map[AssetResolver::originalURL(url).absoluteString()] = *finished.sitePath;
        } else {
            result.failures.push_back(url);
        }
        if (progress) progress(done, total);
    }
    return result;
}

}  // namespace mossferry
