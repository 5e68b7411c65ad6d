#include "core/capture/AssetDownloader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/capture/AssetResolver.h"
#include "core/capture/ContainedFolder.h"
#include "core/capture/GzipStream.h"
#include "core/common/TaskRunner.h"
#include "core/common/Text.h"

namespace mossferry {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::array<std::string_view, 17> kAcceptedTypePrefixes = {
    "image/", "video/", "audio/", "application/pdf", "binary/octet-stream", "application/octet-stream",
    // Office documents, old and new, and their open counterparts.
    "application/msword", "application/vnd.openxmlformats-officedocument.", "application/vnd.ms-",
    "application/vnd.oasis.opendocument.", "application/rtf",
    // Archives and books.
    "application/zip", "application/x-zip-compressed", "application/epub+zip",
    // Text files a site offers for download (a price list, a table).
    "text/plain", "text/csv", "application/csv"};

std::string tooLargeReason() { return "it is larger than the 25 MiB a file of a Pages site may have"; }

struct Fetched {
    std::string body;
    std::optional<std::string> contentType;
};

/// Why a fetch gave nothing, in words for the log.
struct Refused {
    std::string reason;
    bool tooLarge = false;
};

using FetchResult = std::variant<Fetched, Refused>;

/// The body as stored: decoded when the server sent it compressed without being asked (the
/// transport asks for no encoding, so it passes such a body on as it came).
FetchResult decoded(HTTPDataResult result, std::optional<std::string> contentType) {
    const auto encoding = Text::lowercased(Text::trimmed(result.response.header("Content-Encoding").value_or("")));
    if (encoding.empty() || encoding == "identity") return Fetched{std::move(result.body), std::move(contentType)};
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
        return Refused{"it came in an encoding Mossferry cannot read (" + encoding + ")"};
    bool tooLarge = false;
    auto body = GzipStream::decompress(result.body, static_cast<std::size_t>(AssetDownloader::maxAssetBytes), &tooLarge);
    if (tooLarge) return Refused{tooLargeReason(), true};
    if (!body) return Refused{"its compressed body is damaged"};
    return Fetched{std::move(*body), std::move(contentType)};
}

/// One GET; refused on a transport error, a status other than 200, a body over the limit or
/// a content type that is not an asset's (an HTML error page served with 200, say).
FetchResult fetch(HTTPTransport& transport, const URL& url, std::stop_token stop) {
    HTTPRequest request;
    request.url = url.absoluteString();
    request.maxBodyBytes = static_cast<std::size_t>(AssetDownloader::maxAssetBytes);
    request.timeout = kRequestTimeout;
    HTTPDataResult result;
    try {
        result = transport.data(request, stop);
    } catch (const BodyTooLargeError&) {
        return Refused{tooLargeReason(), true};
    } catch (const std::exception& error) {
        return Refused{describe(error)};
    }
    if (result.response.status != 200)
        return Refused{"the server answered " + std::to_string(result.response.status)};
    if (result.body.size() > static_cast<std::size_t>(AssetDownloader::maxAssetBytes))
        return Refused{tooLargeReason(), true};
    auto contentType = result.response.header("Content-Type");
    if (!AssetDownloader::isAcceptedContentType(contentType))
        return Refused{"it is not an image or a file (" + *contentType + ")"};
    return decoded(std::move(result), std::move(contentType));
}

/// Everything one `download` call shares with its workers; read-only while they run.
struct DownloadJob {
    HTTPTransport& transport;
    const std::vector<URL>& urls;
    ContainedFolder site;
    const std::map<std::string, std::string>& existing;
};

/// The file a site path names inside the site folder, as a relative path; absent for a path
/// that would leave the folder or name the folder itself (a map entry may have been edited
/// by hand).
std::optional<std::string> relativeFile(std::string_view sitePath) {
    return ContainedFolder::relativePath(URL::percentDecoded(sitePath));
}

std::optional<std::string> presentFile(const DownloadJob& job, const URL& url) {
    const auto found = job.existing.find(url.absoluteString());
    if (found == job.existing.end()) return std::nullopt;
    const auto file = relativeFile(found->second);
    if (!file || !job.site.holdsFile(*file)) return std::nullopt;
    return found->second;
}

/// A downloaded file's site path, or why it could not be stored.
using Outcome = std::variant<std::string, Refused>;

Outcome store(const DownloadJob& job, const std::string& sitePath, const std::string& bytes) {
    const auto file = relativeFile(sitePath);
    if (!file) return Refused{"it has no usable file name"};
    // The name follows from the bytes: a file already there holds them.
    if (job.site.holdsFile(*file)) return sitePath;
    try {
        job.site.write(*file, bytes);
    } catch (const std::exception& error) {
        return Refused{"it could not be stored: " + describe(error)};
    }
    return sitePath;
}

/// The site path of one asset, or why it could not be downloaded. The bytes may come from
/// the address as captured, but the name is always that of the full-resolution one.
Outcome downloadOne(const DownloadJob& job, const URL& url, std::stop_token stop) {
    if (auto present = presentFile(job, url)) return *present;
    const URL original = AssetResolver::originalURL(url);
    auto fetched = fetch(job.transport, original, stop);
    bool tooLarge = std::holds_alternative<Refused>(fetched) && std::get<Refused>(fetched).tooLarge;
    if (std::holds_alternative<Refused>(fetched) && original != url) fetched = fetch(job.transport, url, stop);
    if (auto* refused = std::get_if<Refused>(&fetched)) {
        refused->tooLarge = refused->tooLarge || tooLarge;
        if (refused->tooLarge) refused->reason = tooLargeReason();
        return *refused;
    }
    const auto& file = std::get<Fetched>(fetched);
    return store(job, AssetResolver::storedPath(file.body, original, file.contentType), file.body);
}

std::vector<URL> distinctSorted(const std::vector<URL>& urls) {
    std::vector<URL> list = urls;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

}  // namespace

bool AssetDownloader::isAcceptedContentType(const std::optional<std::string>& contentType) {
    if (!contentType) return true;
    const std::string lower = Text::lowercased(*contentType);
    return std::any_of(kAcceptedTypePrefixes.begin(), kAcceptedTypePrefixes.end(),
                       [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

AssetDownloader::AssetDownloader(HTTPTransport& transport, std::int64_t concurrency)
    : transport_(transport), concurrency_(concurrency) {}

AssetDownloadResult AssetDownloader::download(
    const std::vector<URL>& urls, const fs::path& siteDirectory, const std::map<std::string, std::string>& existing,
    const std::function<void(std::int64_t done, std::int64_t total)>& progress, std::stop_token stop) const {
    AssetDownloadResult result{existing, {}};
    const std::vector<URL> list = distinctSorted(urls);
    if (concurrency_ <= 0 || list.empty()) return result;
    const DownloadJob job{transport_, list, ContainedFolder(siteDirectory), existing};
    TaskRunner<Outcome> runner(static_cast<std::size_t>(concurrency_), stop);
    for (const URL& url : list)
        runner.submit([&job, &url](std::stop_token stop) -> Outcome {
            try {
                return downloadOne(job, url, stop);
            } catch (const std::exception& error) {
                return Refused{describe(error)};  // out of memory and the like fail this asset only
            } catch (...) {
                return Refused{"it could not be downloaded"};
            }
        });
    const auto total = static_cast<std::int64_t>(list.size());
    for (std::int64_t done = 1; done <= total; ++done) {
        // A stop leaves the downloads that never started without a result: they failed too.
        const auto finished = runner.next();
        const URL& url = list[static_cast<std::size_t>(done - 1)];
        if (finished && std::holds_alternative<std::string>(*finished)) {
            const auto& path = std::get<std::string>(*finished);
            result.map[url.absoluteString()] = path;
            result.map[AssetResolver::originalURL(url).absoluteString()] = path;
        } else {
            const Refused refused = finished ? std::get<Refused>(*finished) : Refused{"the download was stopped"};
            result.failures.push_back(url);
            result.reasons[url.absoluteString()] = refused.reason;
            if (refused.tooLarge) result.tooLarge.push_back(url);
        }
        if (progress) progress(done, total);
    }
    return result;
}

}  // namespace mossferry
