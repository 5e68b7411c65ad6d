#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JSONValue.h"
#include "fakes/LoopbackServer.h"
#include "fakes/PagesAssetServer.h"

namespace mossferry {

/// The Cloudflare API v4 routes of Pages direct upload on a loopback port, for tests. It
/// behaves like the service: account routes want the API token, asset routes an upload token
/// it issued (a JWT that names its expiry) and refuse one that has expired with 401; projects
/// are 404 until created; uploads are checked entry by entry (the key
/// must be the hash of the content by the Pages rule) and rejected whole when one entry is
/// wrong or the batch is too big; a deployment whose manifest names a hash never uploaded is
/// refused. Every answer uses the service's envelope. Scripted failures are taken per route,
/// first in, first out, after the token check. Safe to use from many threads.
class FakeCloudflareAPI {
public:
    static constexpr std::string_view pathPrefix = "/client/v4";
    /// The largest upload batch: files, and base64 text over all entries.
    static constexpr std::size_t maxUploadFiles = 1000;
    static constexpr std::size_t maxUploadBase64Bytes = 41943040;

    enum class Route {
        getProject,        ///< GET accounts/{id}/pages/projects/{name}
        createProject,     ///< POST accounts/{id}/pages/projects
        updateProject,     ///< PATCH accounts/{id}/pages/projects/{name}
        uploadToken,       ///< GET accounts/{id}/pages/projects/{name}/upload-token
        checkMissing,      ///< POST pages/assets/check-missing
        upload,            ///< POST pages/assets/upload
        upsertHashes,      ///< POST pages/assets/upsert-hashes
        createDeployment,  ///< POST accounts/{id}/pages/projects/{name}/deployments
        unknown,           ///< anything else (answered 404)
    };

    /// One scripted answer in place of the normal one.
    struct Failure {
        int status = 503;
        std::string contentType = "application/json";
        /// Sent as it is; when empty, the envelope with "success" false and `messages`.
        std::string body{};
        std::vector<std::string> messages{};
        /// The envelope's message repeats the request's "Authorization" header, as a careless
        /// proxy might: the client must not carry it into its error text.
        bool echoAuthorization = false;

        /// `status` with the error envelope holding `messages`.
        static Failure error(int status, std::vector<std::string> messages = {"Service unavailable"});
        /// 200 with "success" false and `messages`.
        static Failure unsuccessful(std::vector<std::string> messages);
        /// `status` with `htmlPage(status)` as a text/html body.
        static Failure html(int status);
        /// Any status, body and content type.
        static Failure raw(int status, std::string body, std::string contentType = "application/json");
        /// `status` whose error message is "Bad header: " + the Authorization header.
        static Failure echo(int status);
    };

    struct Variable {
        std::string type;  ///< "plain_text" or "secret_text"
        std::string value;
        bool operator==(const Variable&) const = default;
    };

    struct Project {
        std::string name;
        std::string productionBranch;
        /// Absent: the project's answer carries JSON null there.
        std::optional<std::string> subdomain;
        /// Environment ("production", "preview") → variable name → variable.
        std::map<std::string, std::map<std::string, Variable>> envVars{};
        std::map<std::string, std::string> compatibilityDates{};  ///< by environment
    };

    /// One part of a multipart body.
    struct Part {
        std::string name;
        std::optional<std::string> filename;
        std::optional<std::string> contentType;
        std::string content;
        bool operator==(const Part&) const = default;
    };

    struct Deployment {
        std::string id;
        std::string project;
        std::string url;
        std::map<std::string, std::string> manifest;
        std::map<std::string, std::string> fields;  ///< text parts other than the manifest
        /// File parts by name (control files, the worker bundle), with their metadata.
        std::map<std::string, Part> files;
        /// The worker bundle's own parts, in order; empty without a bundle.
        std::vector<Part> workerParts;

        /// What Pages answers for a request `target` once this deployment is live: its
        /// `_redirects` rules first, then its files by their decoded path.
        PagesAssetServer::Answer serve(std::string_view target) const;
    };

    struct Asset {
        std::string contentType;
        std::size_t size = 0;  ///< decoded bytes
    };

    struct RecordedRequest {
        Route route = Route::unknown;
        std::string method;
        std::string path;
        std::string authorization;
        std::string contentType;
        std::size_t bodySize = 0;
        std::string body;  ///< empty for upload batches (their size is recorded)
        int status = 0;    ///< what the fake answered
    };

    explicit FakeCloudflareAPI(std::string accountID = "test-account", std::string apiToken = "test-token");
    ~FakeCloudflareAPI();
    FakeCloudflareAPI(const FakeCloudflareAPI&) = delete;
    FakeCloudflareAPI& operator=(const FakeCloudflareAPI&) = delete;

    /// "http://127.0.0.1:PORT" + `pathPrefix`: the address a deployer takes as its API base.
    std::string apiBase() const;
    int port() const;
    const std::string& accountID() const { return accountID_; }
    const std::string& apiToken() const { return apiToken_; }

    /// Answers the next `times` requests to `route` (that pass the token check) with `failure`.
    void fail(Route route, Failure failure, int times = 1);

    /// A project that exists already, as if created earlier.
    void addProject(const std::string& name);
    std::optional<Project> project(const std::string& name) const;
    /// Changes the sub-domain a project's answer reports; absent: JSON null.
    void setSubdomain(const std::string& project, std::optional<std::string> subdomain);

    /// Treats `extension` (as written) as a candidate when checking an upload's hash; the
    /// table's extensions, in lower and upper case, and no extension are always tried.
    void addKnownExtension(std::string extension);

    std::map<std::string, Asset> assets() const;
    /// Every upload batch received and stored, as its keys in order.
    std::vector<std::vector<std::string>> uploadBatches() const;
    /// The hash lists of the upsert requests, in order.
    std::vector<std::vector<std::string>> upsertedHashes() const;
    std::vector<Deployment> deployments() const;
    /// Upload tokens issued so far.
    std::vector<std::string> issuedTokens() const;

    /// Tokens issued from now on expire `lifetime` after they were issued, as their "exp"
    /// claim says (5 minutes unless told).
    void setUploadTokenLifetime(std::chrono::seconds lifetime);
    /// Tokens issued from now on expire after `uses` asset requests, whatever their claim says,
    /// as a token the service revoked early would; absent: never so.
    void setUploadTokenUses(std::optional<std::size_t> uses);
    /// The "max_file_count_allowed" claim of tokens issued from now on; absent: none.
    void setMaxFileCountClaim(std::optional<std::int64_t> count);
    /// Asset requests refused because their token had expired.
    std::size_t expiredTokenRefusals() const;

    /// Each upload batch from now on waits, before it is answered, until `count` batches have
    /// been in flight at once, or `atMost` has passed (so a client that sends one at a time is
    /// answered all the same, only late). Once they have, no batch waits any more.
    void holdUploadsUntilInFlight(std::size_t count, std::chrono::milliseconds atMost);
    /// The most upload batches that were in flight at once.
    std::size_t mostUploadsInFlight() const;

    std::size_t requestCount(Route route) const;
    std::size_t requestCount() const;
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(Route route) const;
    void clearRequests();

    /// The Pages asset hash: the first 32 hex digits of BLAKE3 of the base64 text followed
    /// by the extension. Written here apart from the client's so that each checks the other.
    static std::string hashOf(std::string_view base64, std::string_view extension);
    /// Standard base64 with padding; absent for anything else, non-canonical padding bits too.
    static std::optional<std::string> decodedBase64(std::string_view text);
    static std::string encodedBase64(std::string_view bytes);
    /// The parts of a multipart body delimited by `boundary`, in order, in the strict layout
    /// a correct client writes; absent when the body does not follow it.
    static std::optional<std::vector<Part>> parseMultipart(std::string_view body, std::string_view boundary);
    /// The HTML error page `Failure::html(status)` sends: more than 500 bytes.
    static std::string htmlPage(int status);

private:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };
    void route(httplib::Server& server);
    void handle(Route route, const httplib::Request& request, httplib::Response& response);
    Answer answer(Route route, const httplib::Request& request);
    std::optional<Answer> checkAuthorization(Route route, const httplib::Request& request);
    std::optional<Failure> takeFailure(Route route);
    bool accountMatches(const httplib::Request& request) const;

    Answer getProject(const std::string& name) const;
    Answer createProject(const JSONValue& body);
    Answer updateProject(const std::string& name, const JSONValue& body);
    Answer uploadToken(const std::string& name);
    Answer checkMissing(const JSONValue& body) const;
    Answer upload(const JSONValue& body);
    Answer upsertHashes(const JSONValue& body);
    Answer createDeployment(const std::string& name, const httplib::Request& request);
    std::optional<std::string> uploadEntryProblem(const JSONValue& entry) const;
    JSONValue projectJSON(const Project& project) const;

    struct IssuedToken {
        std::chrono::system_clock::time_point expiry;
        std::optional<std::size_t> usesLeft;
    };
    /// Holds an upload batch as `holdUploadsUntilInFlight` asks, and counts it while in flight.
    class InFlight;

    std::string accountID_;
    std::string apiToken_;
    mutable std::mutex mutex_;
    std::map<std::string, IssuedToken> issued_;
    std::chrono::seconds tokenLifetime_{300};
    std::optional<std::size_t> tokenUses_;
    std::optional<std::int64_t> maxFileCountClaim_;
    std::size_t expiredRefusals_ = 0;
    mutable std::mutex flightMutex_;
    std::condition_variable flightChanged_;
    std::size_t inFlight_ = 0;
    std::size_t mostInFlight_ = 0;
    std::size_t holdCount_ = 0;
    bool holdReached_ = false;
    std::chrono::milliseconds holdAtMost_{0};
    std::map<Route, std::deque<Failure>> failures_;
    std::map<std::string, Project> projects_;
    std::vector<std::string> issuedTokens_;
    std::map<std::string, Asset> assets_;
    std::vector<std::vector<std::string>> uploadBatches_;
    std::vector<std::vector<std::string>> upserted_;
    std::vector<Deployment> deployments_;
    std::vector<RecordedRequest> requests_;
    std::map<Route, std::size_t> counts_;
    std::vector<std::string> extraExtensions_;
    std::size_t nextID_ = 1;
    // Last, so that it stops (and joins its handlers) before the state above goes away.
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace mossferry
