/*
 * Answers Cloudflare Pages requests from in-memory state, so a deploying client can run against a
 * loopback server. A request passes through authorization, then a queued scripted failure if there
 * is one, then the route's normal behaviour, and is logged before its answer goes out. A
 * deployment needs its calls in order: the project must exist, an upload token issued under it
 * opens the asset routes, and the manifest may name only assets already uploaded. `mutex_` guards
 * that state and the log; `flightMutex_` separately guards the count of simultaneous uploads, so
 * held uploads do not block other requests.
 */
#include "fakes/FakeCloudflareAPI.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/common/Error.h"
#include "core/deploy/BLAKE3.h"
#include "core/site/ContentType.h"

namespace mossferry {
namespace {

using Route = FakeCloudflareAPI::Route;
using Failure = FakeCloudflareAPI::Failure;
using Part = FakeCloudflareAPI::Part;

// A character's position is its 6-bit value; the encoder indexes this string and `base64Values`
// inverts it, so both directions follow a change here.
constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/// Extensions whose hash the upload check tries, filtered by the entry's content type.
constexpr std::array<std::string_view, 27> knownExtensions = {
    "html", "htm", "css", "js", "mjs", "json", "xml", "txt", "svg", "png", "jpg", "jpeg", "gif", "webp",
    "avif", "ico", "pdf", "mp4", "woff", "woff2", "webmanifest", "map", "bin", "zip", "csv", "md", "ttf"};

/// The value of each base64 character; 64 for every other byte.
const std::array<std::uint8_t, 256>& base64Values() {
    // Built once, on the first call; initialization of a function-local static is thread-safe,
    // which matters because server threads decode concurrently.
    static const std::array<std::uint8_t, 256> values = [] {
        std::array<std::uint8_t, 256> table{};
        // Must come before the loop. 64 lies just above the largest 6-bit value, so the decoder
        // recognises a foreign byte by `value > 63`.
        table.fill(64);
        for (std::size_t i = 0; i < base64Alphabet.size(); ++i) {
            table[static_cast<unsigned char>(base64Alphabet[i])] = static_cast<std::uint8_t>(i);
        }
        return table;
    }();
    return values;
}

// The JSON wrapper shared by the API's successes and errors. Refusals pass a null `result` and a
// filled `errors` list; successes pass an empty list.
JSONValue envelope(bool success, JSONValue result, JSONValue::Array errors) {
    return JSONValue::object({{"success", success},
                              {"errors", std::move(errors)},
                              {"messages", JSONValue::Array{}},
                              {"result", std::move(result)}});
}

// Gives each message the same `code`. An empty `messages` yields an empty list, so a scripted
// failure without messages still answers `success` false but names no error.
JSONValue::Array errorList(const std::vector<std::string>& messages, int code) {
    JSONValue::Array errors;
    for (const std::string& message : messages) {
        errors.push_back(JSONValue::object({{"code", code}, {"message", message}}));
    }
    return errors;
}

// Tells which credential a route takes: the three asset routes are opened by an issued upload
// token, the others by the account's API token. A new asset route must be added here, or
// `checkAuthorization` will demand the API token for it.
bool isAccountRoute(Route route) {
    return route != Route::checkMissing && route != Route::upload && route != Route::upsertHashes;
}

std::string upper(std::string_view text) {
    std::string result(text);
    // The lambda takes `unsigned char` because `std::toupper` is undefined for negative values,
    // which a plain `char` above 127 can have.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// Accepts exactly 32 lower-case hexadecimal digits, the length `hashOf` cuts its hashes to.
// Upper-case digits are refused.
bool isHashKey(std::string_view key) {
    return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Allows 1 to 58 lower-case letters, digits and hyphens, with no hyphen at either end: "my-site"
// passes, "-site" and "My-site" do not. The empty check comes first because `front` and `back`
// need at least one character.
bool isProjectName(std::string_view name) {
    if (name.empty() || name.size() > 58 || name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Returns the text between `key="` and the next quote. Backslash escapes are not interpreted, so a
// value ends at its first quote. A missing key or closing quote gives nothing, while `key=""`
// gives an empty string.
std::optional<std::string> quotedParameter(std::string_view header, std::string_view key) {
    const std::string marker = std::string(key) + "=\"";
    const auto start = header.find(marker);
    if (start == std::string_view::npos) return std::nullopt;
    const auto begin = start + marker.size();
    const auto end = header.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(header.substr(begin, end - begin));
}

// Reads a part's header block in one fixed form: the disposition with a name, then an optional
// filename, then an optional content type. Matching is exact in case, spacing and order, and a
// leftover makes the whole head invalid, so a client that writes its form differently is refused
// instead of half understood.
std::optional<Part> parsePartHead(std::string_view head) {
    static constexpr std::string_view disposition = "Content-Disposition: form-data; name=\"";
    static constexpr std::string_view type = "\r\nContent-Type: ";
    if (!head.starts_with(disposition)) return std::nullopt;
    Part part;
    const auto nameEnd = head.find('"', disposition.size());
    if (nameEnd == std::string_view::npos) return std::nullopt;
    part.name = std::string(head.substr(disposition.size(), nameEnd - disposition.size()));
    std::string_view rest = head.substr(nameEnd + 1);
    if (rest.starts_with("; filename=\"")) {
        part.filename = quotedParameter(rest, "filename");
        if (!part.filename) return std::nullopt;
        // Steps over the marker, the name and its closing quote. For `; filename="a.js"` that is
        // 12 + 4 + 1 = 17 characters, leaving `rest` at the line break before the content type, if
        // one follows.
        rest = rest.substr(std::string_view("; filename=\"").size() + part.filename->size() + 1);
    }
    if (rest.starts_with(type)) {
        part.contentType = std::string(rest.substr(type.size()));
        rest = {};
    }
    if (!rest.empty()) return std::nullopt;
    return part;
}

// Takes everything after "boundary=" (9 characters) to the end of the value, so the boundary has
// to be the last parameter and unquoted. Without one the result is empty, which `parseMultipart`
// refuses.
std::string boundaryOf(std::string_view contentType) {
    const auto at = contentType.find("boundary=");
    return at == std::string_view::npos ? std::string() : std::string(contentType.substr(at + 9));
}

// Elements that are not strings are dropped silently, and a value that is not a list gives an
// empty result. Callers that must tell a wrong type from an empty list check `array()` first.
std::vector<std::string> stringList(const JSONValue& list) {
    std::vector<std::string> strings;
    if (const JSONValue::Array* elements = list.array()) {
        for (const JSONValue& element : *elements) {
            if (const std::string* text = element.string()) strings.push_back(*text);
        }
    }
    return strings;
}

}  // namespace

// Scripted failures.

Failure Failure::error(int status, std::vector<std::string> messages) {
    // Leaves `body` empty, which makes `answer` wrap the messages in the usual JSON envelope.
    return Failure{.status = status, .messages = std::move(messages)};
}

// A failure that HTTP status alone does not reveal: status 200 with `success` false in the
// envelope. It exercises clients that must read the body to notice the error.
Failure Failure::unsuccessful(std::vector<std::string> messages) {
    return Failure{.status = 200, .messages = std::move(messages)};
}

Failure Failure::html(int status) {
    // A non-empty `body` is sent as it stands, without the envelope, so the client meets a page
    // that is not JSON.
    return Failure{.status = status, .contentType = "text/html", .body = htmlPage(status)};
}

Failure Failure::raw(int status, std::string body, std::string contentType) {
    return Failure{.status = status, .contentType = std::move(contentType), .body = std::move(body)};
}

Failure Failure::echo(int status) {
    // Sets no messages because `answer` builds one from the request's own Authorization header. A
    // test can then check that a credential echoed by the server does not end up in the client's
    // error text.
    return Failure{.status = status, .echoAuthorization = true};
}

// Set-up and inspection.

FakeCloudflareAPI::FakeCloudflareAPI(std::string accountID, std::string apiToken)
    : accountID_(std::move(accountID)), apiToken_(std::move(apiToken)) {
    // Started in the constructor body, after the members are initialized, because a handler may
    // run on a server thread as soon as the port is open.
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) { route(server); });
}

// Stops the server before the members are destroyed, whatever their order of declaration, since
// its handlers use them through `this`.
FakeCloudflareAPI::~FakeCloudflareAPI() { server_.reset(); }

std::string FakeCloudflareAPI::apiBase() const { return server_->baseURL() + std::string(pathPrefix); }

int FakeCloudflareAPI::port() const { return server_->port(); }

// Appends `times` copies to the route's queue. Each authorized request to the route takes one,
// oldest first, and normal answers resume when the queue is empty. Zero or a negative `times`
// queues nothing.
void FakeCloudflareAPI::fail(Route route, Failure failure, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) failures_[route].push_back(failure);
}

void FakeCloudflareAPI::addProject(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Assignment replaces a project of the same name completely, including its variables, unlike
    // the create route, which answers 409 for a duplicate.
    projects_[name] = Project{.name = name, .productionBranch = "main", .subdomain = name + ".pages.dev"};
}

std::optional<FakeCloudflareAPI::Project> FakeCloudflareAPI::project(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = projects_.find(name);
    if (found == projects_.end()) return std::nullopt;
    return found->second;
}

void FakeCloudflareAPI::setSubdomain(const std::string& project, std::optional<std::string> subdomain) {
    std::lock_guard lock(mutex_);
    // The project must exist already; `at` throws `std::out_of_range` otherwise. An absent
    // subdomain is shown as JSON null, and deployment addresses then fall back to the project name
    // plus ".pages.dev".
    projects_.at(project).subdomain = std::move(subdomain);
}

// Lets uploads pass the hash check for an extension missing from the built-in list. Unlike the
// built-in ones, it is tried whatever content type an entry states, and exactly as spelled here,
// with no upper-case variant.
void FakeCloudflareAPI::addKnownExtension(std::string extension) {
    std::lock_guard lock(mutex_);
    extraExtensions_.push_back(std::move(extension));
}

// Returns a copy taken under the lock, as the other inspection methods do, so a test can examine
// it while requests are still changing the state.
std::map<std::string, FakeCloudflareAPI::Asset> FakeCloudflareAPI::assets() const {
    std::lock_guard lock(mutex_);
    return assets_;
}

std::vector<std::vector<std::string>> FakeCloudflareAPI::uploadBatches() const {
    std::lock_guard lock(mutex_);
    return uploadBatches_;
}

std::vector<std::vector<std::string>> FakeCloudflareAPI::upsertedHashes() const {
    std::lock_guard lock(mutex_);
    return upserted_;
}

std::vector<FakeCloudflareAPI::Deployment> FakeCloudflareAPI::deployments() const {
    std::lock_guard lock(mutex_);
    return deployments_;
}

std::vector<std::string> FakeCloudflareAPI::issuedTokens() const {
    std::lock_guard lock(mutex_);
    return issuedTokens_;
}

// Affects tokens issued from now on; those already issued keep the expiry stored with them. A
// lifetime of zero makes a token that is expired on its first use.
void FakeCloudflareAPI::setUploadTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    tokenLifetime_ = lifetime;
}

// The allowance is copied into a token when it is issued, so earlier tokens keep theirs. It is
// shared by the three asset routes: with 2, a check-missing and an upload use it up and the next
// request is refused as expired. Absent means unlimited.
void FakeCloudflareAPI::setUploadTokenUses(std::optional<std::size_t> uses) {
    std::lock_guard lock(mutex_);
    tokenUses_ = uses;
}

// Absent leaves the claim out of the token entirely. The number is only told to the client; the
// upload route applies its own fixed limit.
void FakeCloudflareAPI::setMaxFileCountClaim(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex_);
    maxFileCountClaim_ = count;
}

std::size_t FakeCloudflareAPI::expiredTokenRefusals() const {
    std::lock_guard lock(mutex_);
    return expiredRefusals_;
}

// Makes uploads wait for each other, so a test can prove that a client sends `count` at once. Call
// it before the uploads start: resetting `holdReached_` closes the gate again for those that enter
// later. A client that never reaches `count` is delayed by up to `atMost` per upload, not blocked
// forever.
void FakeCloudflareAPI::holdUploadsUntilInFlight(std::size_t count, std::chrono::milliseconds atMost) {
    std::lock_guard lock(flightMutex_);
    holdCount_ = count;
    holdAtMost_ = atMost;
    holdReached_ = false;
}

std::size_t FakeCloudflareAPI::mostUploadsInFlight() const {
    std::lock_guard lock(flightMutex_);
    return mostInFlight_;
}

// Counts one upload for as long as the object lives and may hold it at the gate. Counting by scope
// means that an early return or an exception in `upload` still takes the upload off the count.
class FakeCloudflareAPI::InFlight {
public:
    explicit InFlight(FakeCloudflareAPI& fake) : fake_(fake) {
        std::unique_lock lock(fake_.flightMutex_);
        // The pre-increment counts this upload before the comparison, so the maximum includes it.
        fake_.mostInFlight_ = std::max(fake_.mostInFlight_, ++fake_.inFlight_);
        // The gate latches: once open it stays open until `holdUploadsUntilInFlight` resets it, so
        // the uploads that were waiting pass even if another has already finished and lowered the
        // count.
        if (fake_.inFlight_ >= fake_.holdCount_) fake_.holdReached_ = true;
        fake_.flightChanged_.notify_all();
        // Waiting releases `flightMutex_`, which lets further uploads enter and be counted. The
        // predicate guards against spurious wake-ups, and after the time limit the upload goes on
        // even though the gate is still closed.
        fake_.flightChanged_.wait_for(lock, fake_.holdAtMost_, [this] { return fake_.holdReached_; });
    }
    ~InFlight() {
        std::lock_guard lock(fake_.flightMutex_);
        --fake_.inFlight_;
        fake_.flightChanged_.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    FakeCloudflareAPI& fake_;
};

std::size_t FakeCloudflareAPI::requestCount(Route route) const {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(route);
    return found == counts_.end() ? 0 : found->second;
}

std::size_t FakeCloudflareAPI::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::vector<FakeCloudflareAPI::RecordedRequest> FakeCloudflareAPI::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeCloudflareAPI::RecordedRequest> FakeCloudflareAPI::requests(Route route) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [&](const RecordedRequest& request) { return request.route == route; });
    return matching;
}

// Empties the log and the per-route counts together, so both forms of `requestCount` restart at
// zero. Projects, assets, tokens, queued failures and deployments stay.
void FakeCloudflareAPI::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    counts_.clear();
}

// Encodings.

std::string FakeCloudflareAPI::hashOf(std::string_view base64, std::string_view extension) {
    // The hash covers the base64 text followed by the extension without a dot, not the raw bytes.
    // The same content under two extensions therefore has two keys. Only the first 32 hexadecimal
    // digits are kept.
    return BLAKE3::hexHash(std::string(base64) + std::string(extension)).substr(0, 32);
}

// Packs three bytes into 24 bits and writes them as four 6-bit characters, padding a short last
// group with "=". Empty input gives empty text.
std::string FakeCloudflareAPI::encodedBase64(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            // Missing bytes count as zero but still shift the group, so the present bytes keep
            // their place at the top of the 24 bits.
            group = (group << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // A group of `count` bytes fills `count` + 1 characters. The single byte "M" (0x4D)
            // makes the group 0x4D0000, whose leading values 19 and 16 give "TQ", and positions 2
            // and 3 become "=", so the text is "TQ==".
            text += i <= count ? base64Alphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return text;
}

// Decodes strictly: the length must be a multiple of four, with no line breaks and padding only at
// the very end. Failure gives no value, whereas empty text decodes successfully to empty bytes.
std::optional<std::string> FakeCloudflareAPI::decodedBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::size_t padding = 0;
        // Padding is looked for only in the last group of four; elsewhere "=" goes through the
        // table as an invalid character.
        if (at + 4 == text.size() && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::size_t value = 0;
            if (i < 4 - padding) {
                value = base64Values()[static_cast<unsigned char>(text[at + i])];
                if (value > 63) return std::nullopt;  // "=" anywhere else is refused here too
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits that the padding leaves over must be zero in canonical base64.
        if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF))) return std::nullopt;
        // Writes 3 bytes less the padding. "TQ==" gives the group 0x4D0000 and one byte, "M";
        // "TR==" would give 0x4D1000, whose low 16 bits are not zero, and has been refused above.
        for (std::size_t i = 0; i < 3 - padding; ++i) {
            bytes += static_cast<char>((group >> (16 - 8 * i)) & 0xFF);
        }
    }
    return bytes;
}

std::optional<std::vector<Part>> FakeCloudflareAPI::parseMultipart(std::string_view body,
                                                                   std::string_view boundary) {
    const std::string delimiter = "--" + std::string(boundary);
    // The line break before a delimiter belongs to the delimiter, not the content. Content that
    // itself ends in a line break keeps it, because just one is taken off.
    const std::string separator = "\r\n" + delimiter;
    // The body must open with the delimiter; text ahead of the first part is refused.
    if (boundary.empty() || !body.starts_with(delimiter)) return std::nullopt;
    std::vector<Part> parts;
    std::size_t at = delimiter.size();
    while (true) {
        // At the top of each round `at` stands just behind a delimiter. "--" and a final line
        // break end the form there, and anything else must be a line break that starts another
        // part, so a truncated body or trailing bytes are refused.
        if (body.substr(at) == "--\r\n") return parts;
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
        const auto headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos) return std::nullopt;
        std::optional<Part> part = parsePartHead(body.substr(at, headEnd - at));
        if (!part) return std::nullopt;
        at = headEnd + 4;
        // Searches from the start of the content, so a part with empty content is found as well.
        // With boundary "x", content "abc" runs up to the "\r\n--x" that follows it.
        const auto next = body.find(separator, at);
        if (next == std::string_view::npos) return std::nullopt;
        part->content = std::string(body.substr(at, next - at));
        parts.push_back(std::move(*part));
        at = next + separator.size();
    }
}

std::string FakeCloudflareAPI::htmlPage(int status) {
    const std::string code = std::to_string(status);
    std::string page = "<!DOCTYPE html>\r\n<html lang=\"en-US\">\r\n<head>\r\n<title>" + code +
                       " | Service Temporarily Unavailable</title>\r\n"
                       "<meta charset=\"UTF-8\">\r\n<meta name=\"robots\" content=\"noindex, nofollow\">\r\n"
                       "<style>body{margin:0;padding:0;font-family:system-ui,sans-serif}"
                       "#cf-wrapper{max-width:60rem;margin:0 auto}.cf-error-code{font-weight:300}</style>\r\n"
                       "</head>\r\n<body>\r\n<div id=\"cf-wrapper\">\r\n<h1><span class=\"cf-error-code\">" +
                       code + "</span> The origin is temporarily unavailable.</h1>\r\n";
    // Repeats a paragraph until the page has at least 900 bytes, giving clients that quote or
    // shorten an error body something long to handle.
    while (page.size() < 900) {
        page += "<p>The web server reported an error while handling the request. "
                "Please try again in a few minutes.</p>\r\n";
    }
    return page + "</div>\r\n</body>\r\n</html>\r\n";
}

// Routing.

void FakeCloudflareAPI::route(httplib::Server& server) {
    // The captures matter to the handlers: `matches[1]` is the account and `matches[2]` the
    // project. Neither can contain a slash, so the plain project pattern does not also match the
    // longer paths beneath it.
    const std::string project = std::string(pathPrefix) + "/accounts/([^/]+)/pages/projects/([^/]+)";
    const std::string assets = std::string(pathPrefix) + "/pages/assets/";
    auto on = [this](Route route) {
        // Captures `route` by value because the handler outlives this call; it runs later on the
        // server's threads.
        return [this, route](const httplib::Request& request, httplib::Response& response) {
            handle(route, request, response);
        };
    };
    server.Get(project + "/upload-token", on(Route::uploadToken));
    server.Post(project + "/deployments", on(Route::createDeployment));
    server.Get(project, on(Route::getProject));
    server.Patch(project, on(Route::updateProject));
    server.Post(std::string(pathPrefix) + "/accounts/([^/]+)/pages/projects", on(Route::createProject));
    server.Post(assets + "check-missing", on(Route::checkMissing));
    server.Post(assets + "upload", on(Route::upload));
    server.Post(assets + "upsert-hashes", on(Route::upsertHashes));
    // The catch-alls must be registered last, since httplib uses the first pattern that matches.
    // They send unexpected paths through `handle` too, so a stray request is logged and gets a
    // JSON 404.
    server.Get(".*", on(Route::unknown));
    server.Post(".*", on(Route::unknown));
    server.Patch(".*", on(Route::unknown));
    server.Put(".*", on(Route::unknown));
    server.Delete(".*", on(Route::unknown));
}

namespace {

FakeCloudflareAPI::RecordedRequest recorded(Route route, const httplib::Request& request) {
    FakeCloudflareAPI::RecordedRequest entry;
    entry.route = route;
    entry.method = request.method;
    entry.path = request.path;
    entry.authorization = request.get_header_value("Authorization");
    entry.contentType = request.get_header_value("Content-Type");
    const std::string length = request.get_header_value("Content-Length");
    // Prefers the declared length and falls back to the received body when the header is absent,
    // as with a GET.
    entry.bodySize = length.empty() ? request.body.size() : std::stoull(length);
    // Upload bodies can be tens of megabytes, so the log keeps just their size.
    if (route != Route::upload) entry.body = request.body;
    return entry;
}

}  // namespace

void FakeCloudflareAPI::handle(Route route, const httplib::Request& request, httplib::Response& response) {
    Answer result;
    try {
        result = answer(route, request);
    } catch (const std::exception& error) {
        // An exception in a route becomes an ordinary 500 answer with its text, so the request is
        // still logged and the test sees the cause.
        result = {500, envelope(false, nullptr, errorList({error.what()}, 10001)).encoded()};
    }
    RecordedRequest entry = recorded(route, request);
    entry.status = result.status;
    {
        // Logged after answering, because the entry holds the status, and before the response is
        // filled in, so a client that has its answer finds its request in the log. With concurrent
        // requests the log's order is that of completion, not of arrival.
        std::lock_guard lock(mutex_);
        ++counts_[route];
        requests_.push_back(std::move(entry));
    }
    response.status = result.status;
    response.set_content(result.body, result.contentType);
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::answer(Route route, const httplib::Request& request) {
    auto refused = [](int status, int code, std::string message) {
        return Answer{status, envelope(false, nullptr, errorList({std::move(message)}, code)).encoded()};
    };
    if (route == Route::unknown) return refused(404, 7003, "No route for the URI");
    // Comes before the scripted failures, so a request with a bad credential does not use one up.
    // An upload token does spend a use on a request that then meets a scripted failure.
    if (auto problem = checkAuthorization(route, request)) return *problem;
    if (std::optional<Failure> failure = takeFailure(route)) {
        // A non-empty body selects the verbatim answer; otherwise the messages go into the
        // envelope.
        if (!failure->body.empty()) return {failure->status, failure->body, failure->contentType};
        std::vector<std::string> messages = failure->messages;
        if (failure->echoAuthorization) messages = {"Bad header: " + request.get_header_value("Authorization")};
        return {failure->status, envelope(false, nullptr, errorList(messages, 8000000)).encoded(),
                failure->contentType};
    }
    // These three routes are handled before the JSON parsing below, because they carry a multipart
    // form or no body at all.
    if (route == Route::createDeployment) return createDeployment(request.matches[2], request);
    if (route == Route::getProject) return getProject(request.matches[2]);
    if (route == Route::uploadToken) return uploadToken(request.matches[2]);
    JSONValue body;
    try {
        body = JSONValue::parse(request.body);
    } catch (const JSONError& error) {
        return refused(400, 8000000, "Request body is not valid JSON: " + error.description());
    }
    switch (route) {
        case Route::createProject: return createProject(body);
        case Route::updateProject: return updateProject(request.matches[2], body);
        case Route::checkMissing: return checkMissing(body);
        case Route::upload: return upload(body);
        case Route::upsertHashes: return upsertHashes(body);
        default: return refused(404, 7003, "No route for the URI");
    }
}

std::optional<FakeCloudflareAPI::Answer> FakeCloudflareAPI::checkAuthorization(
    Route route, const httplib::Request& request) {
    auto refused = [](int status, int code, std::string message) {
        return Answer{status, envelope(false, nullptr, errorList({std::move(message)}, code)).encoded()};
    };
    const std::string header = request.get_header_value("Authorization");
    if (!header.starts_with("Bearer ")) return refused(401, 10000, "Authentication error");
    const std::string token = header.substr(7);
    if (isAccountRoute(route)) {
        if (token != apiToken_) return refused(401, 10000, "Authentication error");
        if (!accountMatches(request)) return refused(403, 10000, "Authentication error");
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    auto found = issued_.find(token);
    // An unknown token and an expired one both get 401 but different codes, so a client can tell a
    // wrong token from one it should renew.
    if (found == issued_.end()) return refused(401, 8000035, "Invalid upload token");
    IssuedToken& issued = found->second;
    if (issued.expiry <= std::chrono::system_clock::now() || (issued.usesLeft && *issued.usesLeft == 0)) {
        ++expiredRefusals_;
        return refused(401, 8000013, "Authorization failed: the upload token has expired");
    }
    // Checked and decremented under one lock, so parallel requests cannot spend the same last use.
    // With 2 uses, two requests pass and the third finds 0.
    if (issued.usesLeft) --*issued.usesLeft;
    return std::nullopt;
}

bool FakeCloudflareAPI::accountMatches(const httplib::Request& request) const {
    return request.matches.size() > 1 && request.matches[1] == accountID_;
}

// Removes the failure under the lock, so each queued one answers a single request even when
// several arrive together.
std::optional<Failure> FakeCloudflareAPI::takeFailure(Route route) {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(route);
    if (found == failures_.end() || found->second.empty()) return std::nullopt;
    Failure failure = std::move(found->second.front());
    found->second.pop_front();
    return failure;
}

// The routes' normal behaviour.

JSONValue FakeCloudflareAPI::projectJSON(const Project& project) const {
    JSONValue::Object configs;
    // Both environments are written even when they have no variables, so a client finds `env_vars`
    // as an object in either.
    for (const std::string environment : {"production", "preview"}) {
        JSONValue::Object vars;
        auto env = project.envVars.find(environment);
        if (env != project.envVars.end()) {
            for (const auto& [name, variable] : env->second) {
                // Secrets are never read back, as with the service.
                JSONValue::Object shown{{"type", variable.type}};
                if (variable.type == "plain_text") shown["value"] = variable.value;
                vars[name] = std::move(shown);
            }
        }
        configs[environment] = JSONValue::object({{"env_vars", std::move(vars)}});
    }
    return JSONValue::object({
        {"name", project.name},
        {"production_branch", project.productionBranch},
        {"subdomain", project.subdomain ? JSONValue(*project.subdomain) : JSONValue()},
        {"deployment_configs", std::move(configs)},
    });
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::getProject(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = projects_.find(name);
    if (found == projects_.end()) {
        return {404, envelope(false, nullptr, errorList({"Project not found. The specified project name "
                                                         "does not match any of your existing projects."},
                                                        8000007)).encoded()};
    }
    return {200, envelope(true, projectJSON(found->second), {}).encoded()};
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::createProject(const JSONValue& body) {
    const std::string* name = body["name"].string();
    const std::string* branch = body["production_branch"].string();
    auto refused = [](int status, int code, std::string message) {
        return Answer{status, envelope(false, nullptr, errorList({std::move(message)}, code)).encoded()};
    };
    // The body is checked before the lock is taken and before the duplicate check, so an invalid
    // name gets 400 and a taken one 409.
    if (!name || !isProjectName(*name)) return refused(400, 8000011, "Invalid project name");
    if (!branch || branch->empty()) return refused(400, 8000012, "A production branch is required");
    std::lock_guard lock(mutex_);
    if (projects_.contains(*name)) return refused(409, 8000002, "A project with this name already exists.");
    Project& project = projects_[*name];
    project = Project{.name = *name, .productionBranch = *branch, .subdomain = *name + ".pages.dev"};
    return {200, envelope(true, projectJSON(project), {}).encoded()};
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::updateProject(const std::string& name, const JSONValue& body) {
    auto refused = [](int status, int code, std::string message) {
        return Answer{status, envelope(false, nullptr, errorList({std::move(message)}, code)).encoded()};
    };
    const JSONValue::Object* configs = body["deployment_configs"].object();
    if (!configs) return refused(400, 8000000, "deployment_configs must be an object");
    std::lock_guard lock(mutex_);
    auto found = projects_.find(name);
    if (found == projects_.end()) return refused(404, 8000007, "Project not found.");
    // Changes are made to a copy and stored at the end, so a refusal halfway through the body
    // leaves the project as it was. The copy also makes this a merge: variables the request does
    // not name are kept.
    Project updated = found->second;
    for (const auto& [environment, config] : *configs) {
        if (environment != "production" && environment != "preview") {
            return refused(400, 8000000, "Unknown environment " + environment);
        }
        if (const JSONValue::Object* vars = config["env_vars"].object()) {
            for (const auto& [variable, value] : *vars) {
                const std::string* type = value["type"].string();
                const std::string* text = value["value"].string();
                // Both fields must be strings, so a null variable is refused rather than treated
                // as a removal.
                if (!type || !text || (*type != "plain_text" && *type != "secret_text")) {
                    return refused(400, 8000000, "Invalid variable " + variable);
                }
                updated.envVars[environment][variable] = Variable{*type, *text};
            }
        }
        if (const std::string* date = config["compatibility_date"].string()) {
            updated.compatibilityDates[environment] = *date;
        }
    }
    found->second = updated;
    return {200, envelope(true, projectJSON(updated), {}).encoded()};
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::uploadToken(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (!projects_.contains(name)) {
        return {404, envelope(false, nullptr, errorList({"Project not found."}, 8000007)).encoded()};
    }
    // A JWT as the service issues them: its payload names when it expires.
    const auto expiry = std::chrono::system_clock::now() + tokenLifetime_;
    // `exp` is cut to whole seconds while the stored expiry keeps its fraction, so the token never
    // outlasts its claim by a full second. The counter in `sub` keeps two tokens issued within one
    // second distinct, which matters because `issued_` is keyed by the token text.
    JSONValue::Object claims{
        {"exp", static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count())},
        {"sub", name + "." + std::to_string(nextID_++)}};
    if (maxFileCountClaim_) claims["max_file_count_allowed"] = static_cast<long long>(*maxFileCountClaim_);
    std::string payload = encodedBase64(JSONValue(std::move(claims)).encoded());
    // Turns base64 into its URL variant as JWTs require: "+" becomes "-", "/" becomes "_", and the
    // padding is dropped.
    for (char& c : payload) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (payload.ends_with('=')) payload.pop_back();
    // Only the middle part varies. `checkAuthorization` recognises a token by looking up its whole
    // text, so the last part is never verified as a signature.
    const std::string token = "eyJhbGciOiJIUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
    issued_[token] = IssuedToken{expiry, tokenUses_};
    issuedTokens_.push_back(token);
    return {200, envelope(true, JSONValue::object({{"jwt", token}}), {}).encoded()};
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::checkMissing(const JSONValue& body) const {
    if (!body["hashes"].array()) {
        return {400, envelope(false, nullptr, errorList({"hashes must be a list"}, 8000000)).encoded()};
    }
    JSONValue::Array missing;
    std::set<std::string> listed;
    std::lock_guard lock(mutex_);
    for (const std::string& hash : stringList(body["hashes"])) {
        // `insert` reports whether the hash is new, so a repeated one is listed once, at its first
        // position. With "b" stored, the list a, a, b yields just a.
        if (!assets_.contains(hash) && listed.insert(hash).second) missing.emplace_back(hash);
    }
    return {200, envelope(true, std::move(missing), {}).encoded()};
}

// Returns the reason an entry is refused, or nothing when it is acceptable. The key is checked
// first because the later messages quote it.
std::optional<std::string> FakeCloudflareAPI::uploadEntryProblem(const JSONValue& entry) const {
    const std::string* key = entry["key"].string();
    const std::string* value = entry["value"].string();
    const std::string* type = entry["metadata"]["contentType"].string();
    if (!key || !isHashKey(*key)) return "an entry's key is not a 32-digit hash";
    if (!value || !type || entry["base64"].boolean() != true) return *key + " is not a base64 entry";
    // The strict decoder accepts only canonical text, so `value` is exactly the base64 text of
    // the decoded content and can be hashed as it stands.
    if (!decodedBase64(*value)) return *key + " is not valid base64";
    std::vector<std::string> candidates;
    for (std::string_view extension : knownExtensions) {
        // Narrowing by content type means a file uploaded with the wrong type fails the hash
        // check, even when its key is right for its real extension.
        if (ContentType::forExtension(extension) != *type) continue;
        candidates.emplace_back(extension);
        candidates.push_back(upper(extension));
    }
    // An empty candidate covers files without an extension, whose hash is that of the base64 text
    // alone.
    candidates.emplace_back();
    {
        std::lock_guard lock(mutex_);
        candidates.insert(candidates.end(), extraExtensions_.begin(), extraExtensions_.end());
    }
    const bool matches = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& extension) {
        return hashOf(*value, extension) == *key;
    });
    if (!matches) return *key + " does not match the hash of its content";
    return std::nullopt;
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::upload(const JSONValue& body) {
    // Constructed first so that refused uploads count as in flight too, and destroyed last, after
    // `mutex_` is released. It may wait here, with `mutex_` not held.
    const InFlight flight(*this);
    auto refused = [](int status, std::string message) {
        return Answer{status, envelope(false, nullptr, errorList({std::move(message)}, 8000096)).encoded()};
    };
    const JSONValue::Array* entries = body.array();
    if (!entries) return refused(400, "The upload body must be a list");
    if (entries->size() > maxUploadFiles) return refused(400, "Too many files in one upload (at most 1000)");
    std::size_t base64Bytes = 0;
    for (const JSONValue& entry : *entries) {
        if (const std::string* value = entry["value"].string()) base64Bytes += value->size();
    }
    // The limit applies to the base64 text, which is about a third larger than the files
    // themselves.
    if (base64Bytes > maxUploadBase64Bytes) return refused(413, "The upload is larger than 40 MiB");
    for (const JSONValue& entry : *entries) {
        // The whole batch is checked before anything is stored, so one bad entry leaves no part of
        // it behind. This loop also has to stay ahead of the lock below, as `uploadEntryProblem`
        // locks `mutex_` itself.
        if (auto problem = uploadEntryProblem(entry)) return refused(400, *problem);
    }
    std::vector<std::string> keys;
    std::lock_guard lock(mutex_);
    for (const JSONValue& entry : *entries) {
        // The dereferences here rely on the loop above, which proved that key, value and content
        // type are strings.
        const std::string& key = *entry["key"].string();
        const std::string& value = *entry["value"].string();
        const std::size_t padding = value.ends_with("==") ? 2 : value.ends_with('=') ? 1 : 0;
        // Works out the decoded size without decoding again: "TQ==" gives 4 / 4 * 3 - 2 = 1 byte.
        // An asset already present under the key is replaced.
        assets_[key] = Asset{*entry["metadata"]["contentType"].string(), value.size() / 4 * 3 - padding};
        keys.push_back(key);
    }
    uploadBatches_.push_back(std::move(keys));
    return {200, envelope(true, JSONValue::object({{"successful_key_count", entries->size()}}), {}).encoded()};
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::upsertHashes(const JSONValue& body) {
    if (!body["hashes"].array()) {
        return {400, envelope(false, nullptr, errorList({"hashes must be a list"}, 8000000)).encoded()};
    }
    std::lock_guard lock(mutex_);
    // Records each call as its own list. The hashes are not compared with the stored assets.
    upserted_.push_back(stringList(body["hashes"]));
    return {200, envelope(true, true, {}).encoded()};
}

// Answers a path as the deployed site would, from this deployment's manifest and its own
// "_redirects" and "_headers" files. A file that was not sent counts as empty.
PagesAssetServer::Answer FakeCloudflareAPI::Deployment::serve(std::string_view target) const {
    const auto redirects = files.find("_redirects");
    const auto headers = files.find("_headers");
    return PagesAssetServer(manifest, redirects == files.end() ? "" : redirects->second.content,
                            headers == files.end() ? "" : headers->second.content)
        .answer(target);
}

FakeCloudflareAPI::Answer FakeCloudflareAPI::createDeployment(const std::string& name,
                                                              const httplib::Request& request) {
    auto refused = [](int status, std::string message) {
        return Answer{status, envelope(false, nullptr, errorList({std::move(message)}, 8000000)).encoded()};
    };
    // The form is parsed and checked before the lock is taken, so a malformed request gets 400
    // even when the project does not exist.
    if (!request.is_multipart_form_data()) return refused(400, "A multipart form is required");
    if (!request.has_file("manifest")) return refused(400, "The manifest is missing");
    Deployment deployment;
    deployment.project = name;
    JSONValue manifest;
    try {
        manifest = JSONValue::parse(request.get_file_value("manifest").content);
    } catch (const JSONError&) {
        return refused(400, "The manifest is not JSON");
    }
    if (!manifest.object()) return refused(400, "The manifest is not an object");
    for (const auto& [path, hash] : *manifest.object()) {
        if (!hash.string()) return refused(400, "The manifest maps " + path + " to no hash");
        deployment.manifest[path] = *hash.string();
    }
    for (const auto& [partName, part] : request.files) {
        if (partName == "manifest") continue;
        // A part with a filename is kept as a file with its type, one without as a plain field. If
        // a name occurs twice, the later part replaces the earlier.
        if (part.filename.empty()) {
            deployment.fields[partName] = part.content;
        } else {
            deployment.files[partName] = Part{part.name, part.filename, part.content_type, part.content};
        }
    }
    // The bundle is itself a multipart form nested in the request, with its boundary in the part's
    // own content type.
    if (auto bundle = deployment.files.find("_worker.bundle"); bundle != deployment.files.end()) {
        auto parts = parseMultipart(bundle->second.content, boundaryOf(bundle->second.contentType.value_or("")));
        if (!parts) return refused(400, "The worker bundle is not a valid multipart form");
        deployment.workerParts = std::move(*parts);
    }
    std::lock_guard lock(mutex_);
    auto project = projects_.find(name);
    if (project == projects_.end()) return refused(404, "Project not found.");
    for (const auto& [path, hash] : deployment.manifest) {
        // Checked under the same lock that stores the deployment. A refusal returns before
        // anything is added to `deployments_`.
        if (!assets_.contains(hash)) return refused(400, "The manifest names a file never uploaded: " + path);
    }
    char id[16];
    // Multiplying spreads consecutive counters over differing ids; a counter of 1 gives
    // "9e3779b1". The remainder fits in eight hexadecimal digits, so the text and its terminator
    // stay within the 16 bytes. Tokens draw on the same counter, so ids depend on how many were
    // issued before.
    std::snprintf(id, sizeof id, "%08zx", nextID_++ * 2654435761u % 0xFFFFFFFFu);
    deployment.id = std::string(id) + "-0000-4000-8000-000000000000";
    deployment.url = "https://" + std::string(id) + "." + project->second.subdomain.value_or(name + ".pages.dev");
    // Built before `deployment` is moved into the list below, because it reads the id and address
    // from it.
    JSONValue result = JSONValue::object({{"id", deployment.id},
                                          {"url", deployment.url},
                                          {"environment", "production"},
                                          {"project_name", name}});
    deployments_.push_back(std::move(deployment));
    return {200, envelope(true, std::move(result), {}).encoded()};
}

}  // namespace mossferry
