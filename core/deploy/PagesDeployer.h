#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JSONValue.h"
#include "core/deploy/CloudflareCredentials.h"
#include "core/deploy/CloudflareError.h"
#include "core/deploy/DeployProgress.h"
#include "core/deploy/PagesDeployResult.h"
#include "core/deploy/PagesFile.h"
#include "core/deploy/UploadToken.h"
#include "core/net/HTTPTransport.h"
#include "core/net/Sleeper.h"
#include "core/net/URL.h"

namespace mossferry {

/// Deploys a built site to Cloudflare Pages: makes sure the project exists, stores its
/// environment, and publishes a site folder through the direct-upload API, sending only
/// the files the service does not hold yet. An immutable value created for one job; every
/// call is independent. Network calls throw `CloudflareError` for what the service refuses
/// and for a request that got no answer, and `CancellationError` when `stop` is requested.
class PagesDeployer {
public:
    /// Called synchronously on the deploying thread with each step.
    using Progress = std::function<void(const DeployProgress&)>;

    /// The edge runtime's compatibility date, for the project settings and the worker.
    static constexpr std::string_view compatibilityDate = "2026-11-01";
    /// The largest file a deployment may hold (25 MiB).
    static constexpr std::int64_t maxAssetBytes = 26214400;
    /// The most base64 text in one upload request (40 MiB).
    static constexpr std::int64_t maxBucketBytes = 41943040;
    /// The most files in one upload request.
    static constexpr std::int64_t maxBucketFiles = 1000;
    /// Upload requests in flight at once, as the service's own tool sends them.
    static constexpr std::size_t defaultUploadConcurrency = 3;
    /// How long before its own expiry an upload token is replaced rather than sent.
    static constexpr std::chrono::seconds tokenRenewalMargin{60};

    /// The deploy flow's error for a name that fails `isValidProjectName`.
    static constexpr std::string_view invalidNameMessage =
        "Pages project names may only use lowercase letters, digits, and dashes (max 58).";
    /// The deploy view's hint while the name is edited.
    static constexpr std::string_view nameRuleHint = "Lowercase letters, digits, and dashes only (max 58).";

    /// The worker script packed as the deployment expects it.
    struct WorkerBundle {
        std::string bytes;
        std::string contentType;  ///< "multipart/form-data; boundary=" and the bundle's boundary
        bool operator==(const WorkerBundle&) const = default;
    };

    /// A request body other than JSON, with its content type.
    struct RawBody {
        std::string bytes;
        std::string contentType;
    };

    /// `transport` must outlive the deployer; `sleeper` does the pauses between retries;
    /// `apiBase` is the API's address including "/client/v4" (tests pass a loopback one);
    /// `uploadConcurrency` upload requests are sent at once (at least one).
    PagesDeployer(CloudflareCredentials credentials, HTTPTransport& transport,
                  std::shared_ptr<Sleeper> sleeper = MonotonicSleeper::shared(),
                  std::optional<URL> apiBase = std::nullopt,
                  std::size_t uploadConcurrency = defaultUploadConcurrency);

    /// The build setting's API base address, parsed once on first use.
    static const URL& defaultAPIBase();

    const CloudflareCredentials& credentials() const { return credentials_; }
    const URL& apiBase() const { return apiBase_; }

    // Project management.

    /// Creates the project `named` (production branch "main") unless it exists already; an
    /// existing project's settings are left alone. Only a 404 on the lookup leads to creation.
    void ensureProject(std::string_view named, std::stop_token stop) const;

    /// Sets `plain` as plain-text and `secrets` as secret variables (a secret wins over a plain
    /// variable of the same name), with the compatibility date, on both the production and
    /// the preview environment. Variables not named are left as they are.
    void setEnvironment(std::string_view project, const std::map<std::string, std::string>& plain,
                        const std::map<std::string, std::string>& secrets, std::stop_token stop) const;

    // Deployment.

    /// Publishes `siteDirectory` as a new production deployment of the existing `project`:
    /// hashes every file, checks the host's limits (`PagesLimits`), uploads the files the
    /// service lacks (in batches, `uploadConcurrency` at once, reading each batch's files only
    /// while sending it), registers all hashes and creates the deployment with the control
    /// files and the worker. The upload token is replaced when its own expiry is near, and when
    /// an asset request is refused with 401 or 403 (that request is then sent once more with
    /// the new one). Throws `CloudflareError` for a file over 25 MiB or a broken limit before
    /// any upload, `FileError` when the folder cannot be read, or what a request throws.
    PagesDeployResult deploy(std::string_view project, const std::filesystem::path& siteDirectory,
                             const Progress& progress, std::stop_token stop) const;

    /// Every file of `folder` that the deployment holds (`HostRouting::isDeployed`: not the
    /// root's control files, nothing in ".git" or "node_modules" or named ".DS_Store" at any
    /// depth; hidden files and a "functions" folder are pages like any other; symbolic links
    /// skipped), sorted by path. Throws `FileError` for an unreadable entry and
    /// `CloudflareError` (status 0) for a file over `maxAssetBytes`.
    static std::vector<PagesFile> collectFiles(const std::filesystem::path& folder);

    /// The service's identity of a file: the first 32 hex digits of the BLAKE3 digest of the
    /// standard base64 text of `bytes` followed by `fileExtension` as written (no dot).
    static std::string assetHash(std::string_view bytes, std::string_view fileExtension);

    /// The content type for a file extension (without the dot), compared in lower case;
    /// "application/octet-stream" for any other.
    static std::string contentType(std::string_view forExtension);

    /// Packing by base64 size, largest file first: each file goes into a batch that stays
    /// within `maxBytes` of base64 text and below `maxCount` files, else opens a new one (even
    /// alone over `maxBytes`). With `spread` 1 that is the first such batch (first-fit
    /// decreasing); with more, `spread` batches are opened at once and the files dealt out
    /// among them in turn, each to the next batch with room, so that as many requests of
    /// about the same size can go at once. Empty batches are dropped; the rest come in the
    /// order they were opened.
    static std::vector<std::vector<PagesFile>> buckets(std::vector<PagesFile> files,
                                                       std::int64_t maxBytes, std::int64_t maxCount,
                                                       std::size_t spread = 1);

    /// "/" + path of each file, mapped to its hash.
    static std::map<std::string, std::string> manifest(const std::vector<PagesFile>& files);

    /// The worker script with its metadata, as a form of two file parts delimited by `boundary`.
    static WorkerBundle workerBundle(std::string_view js, std::string_view boundary);

    /// Whether `name` is 1 to 58 of "a"-"z", "0"-"9" and "-", neither starting nor ending with "-".
    static bool isValidProjectName(std::string_view name);

    /// A first project name for a new migration of `url`: its host (its folder when it sits on
    /// a builder's shared domain) with everything but letters and digits turned into single
    /// dashes, at most 58 characters. Only a suggestion: it may be empty or still invalid.
    static std::string suggestedProjectName(const URL& url);

    // The one request path every call above takes.

    /// `apiBase` + "/accounts/" + account id + "/" + `path` ("/" in `path` separates segments).
    URL accountURL(std::string_view path) const;
    /// `apiBase` + "/pages/assets/" + `action`: the upload-token-authenticated asset calls.
    URL assetsURL(std::string_view action) const;

    /// Sends one request (60-second time-out) with "Authorization: Bearer" and `bearer`, or the
    /// API token when absent, and a JSON body or else a raw body. Returns the answer's JSON
    /// (null when it is not JSON) when the status is 2xx and "success" is not false. Overload
    /// (429) and the server errors 500, 502, 503 and 504 are retried after 2, 4, 8 and 16
    /// seconds; anything else fails at once with `CloudflareError` carrying the service's
    /// "errors" messages, or the start of the body when it gave none. Neither token ever
    /// appears in the error. A request that gets no answer fails with `CloudflareError`
    /// `unreachable`.
    JSONValue apiRequest(const URL& url, std::string_view method, const std::optional<JSONValue>& json,
                         const std::optional<std::string>& bearer, std::optional<RawBody> raw,
                         std::stop_token stop) const;

private:
    class UploadTokens;
    /// The transport's answer; its failure as `CloudflareError` `unreachable`.
    HTTPDataResult sent(const HTTPRequest& request, std::stop_token stop) const;
    /// One asset request's body, made again when the request is sent a second time.
    struct AssetBody {
        std::optional<JSONValue> json;
        std::optional<RawBody> raw;
    };

    UploadToken uploadToken(std::string_view project, std::stop_token stop) const;
    JSONValue assetRequest(std::string_view action, const std::function<AssetBody()>& body, UploadTokens& tokens,
                           std::stop_token stop) const;
    std::vector<PagesFile> missingFiles(const std::vector<PagesFile>& files, UploadTokens& tokens,
                                        std::stop_token stop) const;
    void uploadAll(const std::filesystem::path& folder, const std::vector<PagesFile>& files,
                   UploadTokens& tokens, const Progress& progress, std::stop_token stop) const;
    void registerHashes(const std::vector<PagesFile>& files, UploadTokens& tokens,
                        std::stop_token stop) const;
    std::optional<URL> createDeployment(std::string_view project, const std::filesystem::path& folder,
                                        const std::vector<PagesFile>& files, std::stop_token stop) const;
    URL productionURL(std::string_view project, std::stop_token stop) const;

    CloudflareCredentials credentials_;
    std::reference_wrapper<HTTPTransport> transport_;
    std::shared_ptr<Sleeper> sleeper_;
    URL apiBase_;
    std::size_t uploadConcurrency_;
};

}  // namespace mossferry
