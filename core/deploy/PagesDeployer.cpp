/*
 * Deploys a folder to a Cloudflare Pages project. `deploy` hashes the files, gets an upload token,
 * asks which hashes the service lacks, uploads those in batches and finally posts the manifest
 * that names every file. API calls pass through `apiRequest`, which retries passing failures and
 * turns the rest into `CloudflareError`. Asset calls reach it through `assetRequest`, with a token
 * that batches running at once share in `UploadTokens`. `deploy` neither creates the project nor
 * sets its variables; `ensureProject` and `setEnvironment` do that separately.
 */
#include "core/deploy/PagesDeployer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

#include "core/common/FileSystem.h"
#include "core/common/Settings.h"
#include "core/common/TaskRunner.h"
#include "core/common/Text.h"
#include "core/common/UUID.h"
#include "core/common/UniqueFD.h"
#include "core/deploy/BLAKE3.h"
#include "core/deploy/PagesLimits.h"
#include "core/net/MultipartForm.h"
#include "core/net/URLNormalizer.h"
#include "core/project/PagesProjectName.h"
#include "core/site/ContentType.h"
#include "core/site/HostRouting.h"

namespace mossferry {
namespace {

}  // namespace

bool PagesDeployer::isValidProjectName(std::string_view name) {
    return PagesProjectName::isValid(name);
}

std::string PagesDeployer::suggestedProjectName(const URL& url) {
    return PagesProjectName::suggested(url);
}

// The request path shared by every call.

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds requestTimeout{60};
constexpr int maxRetries = 4;
// Limits only a raw body quoted as the message; messages taken from the answer's "errors" list are
// joined at full length.
constexpr std::size_t maxBodyMessageBytes = 500;

// Statuses worth another try with the same request. Others, such as 400 or 501, end the request at
// once.
bool isRetryable(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::optional<JSONValue> parsedJSON(const std::string& body) {
    try {
        return JSONValue::parse(body);
    } catch (const JSONError&) {
        return std::nullopt;  // an HTML page from a proxy, say: judged by its status alone
    }
}

// A 2xx status is needed but not enough: an answer whose "success" is false fails too. A body that
// isn't JSON, or has no "success", is judged by the status alone.
bool succeeded(int status, const std::optional<JSONValue>& answer) {
    if (status < 200 || status > 299) return false;
    return !(answer && (*answer)["success"].boolean() == false);
}

// Invalid sequences are reported with a negative value and become U+FFFD; valid ones are copied
// byte for byte.
std::string repairedUTF8(std::string_view bytes) {
    std::string text;
    Text::forEachCodePoint(bytes, [&](Text::CodePoint point) {
        if (point.value < 0) Text::appendCodePoint(text, 0xFFFD);
        else text.append(point.bytes);
    });
    return text;
}

bool isValidUTF8(std::string_view bytes) {
    bool valid = true;
    Text::forEachCodePoint(bytes, [&](Text::CodePoint point) { valid = valid && point.value >= 0; });
    return valid;
}

// A service that echoes the request back must not carry a token into the log.
std::string redacted(std::string text, const std::vector<std::string_view>& secrets) {
    static constexpr std::string_view mark = "[redacted]";
    for (std::string_view secret : secrets) {
        // An empty string is found at every position, so without this the loop below would insert
        // marks without end.
        if (secret.empty()) continue;
        // The search goes on behind the inserted mark, so the mark itself is never searched and
        // each step moves forward.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size())) {
            text.replace(at, secret.size(), mark);
        }
    }
    return text;
}

// Prefers the service's own messages, joined as "first; second". Entries without a text message
// are skipped, and when none is left the body stands in.
std::string errorMessage(const std::optional<JSONValue>& answer, const std::string& body,
                         const std::vector<std::string_view>& secrets) {
    std::string joined;
    if (const JSONValue::Array* errors = answer ? (*answer)["errors"].array() : nullptr) {
        for (const JSONValue& error : *errors) {
            const std::string* message = error["message"].string();
            if (!message) continue;
            if (!joined.empty()) joined += "; ";
            joined += *message;
        }
    }
    if (!joined.empty()) return redacted(std::move(joined), secrets);
    // Redacted before the cut, so that no part of a token survives at the end.
    const std::string text = redacted(body, secrets);
    // The cut counts bytes and may split a character, so the repair comes after it. Each
    // replacement takes three bytes, so the result can be slightly longer than the limit.
    return repairedUTF8(std::string_view(text).substr(0, maxBodyMessageBytes));
}

// The slash passes, so a relative path keeps its segments. "?" and "#" don't, so neither can start
// a query or fragment, and "%" doesn't, so text that is already encoded gets encoded again: "%20"
// becomes "%2520".
bool isPathCharacter(unsigned char c) {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percentEncodedPath(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // Works byte by byte, so a character of several bytes gives several escapes: "é" in UTF-8
    // becomes "%C3%A9". The unsigned type keeps both halves of the byte within the 16 hex digits.
    for (unsigned char c : path) {
        if (isPathCharacter(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

// Leaves exactly one slash between the parts, however many `base` ends with. Only `relative` is
// encoded; `base` is taken as already valid.
URL joined(const URL& base, std::string_view relative) {
    std::string text = base.absoluteString();
    while (text.ends_with('/')) text.pop_back();
    text += '/';
    text += percentEncodedPath(relative);
    if (auto url = URL::parse(text)) return *url;
    throw CloudflareError(0, "The API address " + text + " is not valid");
}

}  // namespace

// Files, hashes and batches.

namespace {

// The base64 length of `size` bytes: four characters for every three bytes begun. 0 gives 0, 1 and
// 3 give 4, and 4 gives 8. The division has to come before the multiplication, as it does the
// rounding.
std::int64_t encodedSize(std::int64_t size) { return (size + 2) / 3 * 4; }

void appendBase64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(encodedSize(static_cast<std::int64_t>(bytes.size()))));
    // EVP_EncodeBlock writes no line breaks; its closing NUL lands on the string's own.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(start + static_cast<std::size_t>(written));
}

std::string tooLarge(std::string_view path) { return std::string(path) + " is larger than 25 MiB"; }

/// Reads into `piece` until it is full or the file ends; the number of bytes read.
std::size_t readPiece(int fd, std::string& piece, const fs::path& file) {
    // One `read` may return less than was asked for, so it is repeated until the piece is full.
    // The caller depends on this: it takes a short piece as the end of the file, and base64
    // padding is only right there.
    std::size_t filled = 0;
    while (filled < piece.size()) {
        const ssize_t count = ::read(fd, piece.data() + filled, piece.size() - filled);
        // A signal interrupted the call before any byte was read; that isn't a failure.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw FileSystem::fileError("read", file, errno);
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    return filled;
}

/// Appends the base64 text of the regular file at `file` to `out` and returns the file's size.
/// The file is read in pieces whose sizes are multiples of 3, whose texts therefore join into
/// the text of the whole, so that the raw bytes of a large file are never held at once.
/// `path` names the file in the error for one over 25 MiB.
std::int64_t appendFileBase64(std::string& out, const fs::path& file, std::string_view path) {
    constexpr std::int64_t pieceBytes = 3 << 20;
    // The owner closes the descriptor on every way out, including the throws below.
    const UniqueFD opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = opened.get();
    if (fd < 0) throw FileSystem::fileError("read", file, errno);
    struct stat info {};
    // Asks the open descriptor rather than the path, so the size is that of the very file being
    // read. Exactly the limit is allowed; one byte more is not.
    if (::fstat(fd, &info) != 0) throw FileSystem::fileError("read", file, errno);
    if (info.st_size > PagesDeployer::maxAssetBytes) throw CloudflareError(0, tooLarge(path));
    out.reserve(out.size() + static_cast<std::size_t>(encodedSize(info.st_size)));
    // The file's size rounded up to a multiple of 3, within 3 bytes and 3 MiB.
    const std::int64_t pieceSize = std::clamp<std::int64_t>(encodedSize(info.st_size) / 4 * 3, 3, pieceBytes);
    // A 10-byte file encodes to 16 characters, so its piece holds 16 / 4 * 3 = 12 bytes and one
    // short read ends it. A 12-byte file fills its piece, and a second read of 0 bytes ends it.
    // The minimum of 3 gives an empty file a buffer to read into.
    std::string piece(static_cast<std::size_t>(pieceSize), '\0');
    std::int64_t total = 0;
    while (true) {
        const std::size_t filled = readPiece(fd, piece, file);
        total += static_cast<std::int64_t>(filled);
        // A file that grew while it was read is held to the same limit.
        if (total > PagesDeployer::maxAssetBytes) throw CloudflareError(0, tooLarge(path));
        // Only the last piece can be short, so "=" padding can only appear at the end of the whole
        // text.
        appendBase64(out, std::string_view(piece).substr(0, filled));
        if (filled < piece.size()) return total;
    }
}


// Compares the paths as text without touching the disk. The result uses forward slashes and has
// none at either end, the form that `manifest` puts its own slash before.
std::string relativePath(const fs::path& entry, const fs::path& root) {
    std::string path = entry.lexically_relative(root).generic_string();
    const auto begin = path.find_first_not_of('/');
    if (begin == std::string::npos) return {};
    return path.substr(begin, path.find_last_not_of('/') - begin + 1);
}

/// `text` is scratch space, kept by the caller from file to file so that a walk over many
/// large files allocates its biggest buffer once instead of once per file.
PagesFile describedFile(const fs::path& file, std::string path, std::string& text) {
    // A string of its own, because `path` is moved into the result below while the extension is
    // still needed for the content type.
    const std::string extension(ContentType::extensionOf(path));
    // The hashed text is built as `assetHash` builds it, without the raw bytes in memory.
    text.clear();
    const std::int64_t size = appendFileBase64(text, file, path);
    text += extension;
    // The hash keeps the first 32 of 64 hexadecimal characters, so 16 bytes of the digest. `size`
    // counts the raw bytes, not their base64 text.
    return PagesFile{.path = std::move(path),
                     .hash = BLAKE3::hexHash(std::string_view(text)).substr(0, 32),
                     .size = size,
                     .contentType = PagesDeployer::contentType(extension)};
}

/// One upload entry: {"base64":true,"key":…,"metadata":{"contentType":…},"value":…}.
void appendUploadEntry(std::string& body, const fs::path& folder, const PagesFile& file) {
    std::string entry = JSONValue::object({
        {"key", file.hash},
        {"value", ""},
        {"metadata", JSONValue::object({{"contentType", file.contentType}})},
        {"base64", true},
    }).encoded();
    // "value" sorts last, so the entry ends with its empty string: the base64 text goes
    // straight into the body between its quotes, with no copy of the whole text.
    entry.resize(entry.size() - 2);
    body += entry;
    // Reads the file again, since `collectFiles` kept only its description. Base64 characters need
    // no JSON escaping, so they can go in as they are; the next line puts back the quote and brace
    // cut off above.
    appendFileBase64(body, folder / file.path, file.path);
    body += "\"}";
}

std::string uploadBody(const fs::path& folder, const std::vector<PagesFile>& bucket) {
    // Room for everything at once: growing a string this large would copy it and, for a
    // moment, hold it twice. An entry's fixed JSON text is 66 bytes besides key, type and value.
    std::size_t capacity = 2;
    // The base64 length is exact, and 96 covers the fixed text and the comma with room to spare.
    for (const PagesFile& file : bucket) {
        capacity += static_cast<std::size_t>(encodedSize(file.size)) + file.hash.size() +
                    file.contentType.size() + 96;
    }
    std::string body;
    body.reserve(capacity);
    body += '[';
    for (const PagesFile& file : bucket) {
        // More than the opening bracket means that an entry is already there.
        if (body.size() > 1) body += ',';
        appendUploadEntry(body, folder, file);
    }
    body += ']';
    return body;
}

void report(const PagesDeployer::Progress& progress, const DeployProgress& step) {
    if (progress) progress(step);
}

JSONValue::Array hashList(const std::vector<PagesFile>& files) {
    JSONValue::Array hashes;
    hashes.reserve(files.size());
    for (const PagesFile& file : files) hashes.emplace_back(file.hash);
    return hashes;
}

}  // namespace

/// The upload token one deploy shares between its asset requests, which may run at once:
/// replaced when its own expiry is near, or once per refusal of it.
class PagesDeployer::UploadTokens {
public:
    // Constructing this makes a request and throws if no token comes. `current_` is initialised
    // through `deployer_` and `project_`, so those two must stay declared before it.
    UploadTokens(const PagesDeployer& deployer, std::string project, std::stop_token stop)
        : deployer_(deployer), project_(std::move(project)), current_(deployer_.uploadToken(project_, stop)) {}

    /// The token to send now and which one it is.
    std::pair<std::string, std::uint64_t> take(std::stop_token stop) {
        // The lock is held while a new token is fetched, so other requests wait for that one
        // instead of fetching their own.
        std::lock_guard lock(mutex_);
        if (current_.expiredBy(std::chrono::system_clock::now() + tokenRenewalMargin)) replace(stop);
        return {current_.jwt, generation_};
    }

    /// A token other than the one of `generation`, which the service refused; requests
    /// refused with the same token share one new token.
    std::string renewed(std::uint64_t generation, std::stop_token stop) {
        std::lock_guard lock(mutex_);
        // If two batches were both refused with generation 0, the first to arrive fetches a token
        // and makes it generation 1. The second then sees that 0 is no longer current and takes
        // the new token without another request.
        if (generation == generation_) replace(stop);
        return current_.jwt;
    }

    // Returns a copy made under the lock, as `replace` may overwrite the token from another
    // thread.
    std::optional<std::int64_t> maxFileCount() const {
        std::lock_guard lock(mutex_);
        return current_.maxFileCount;
    }

private:
    // The caller must hold `mutex_`; locking it again here would deadlock. If the fetch throws,
    // the old token and its generation both stay.
    void replace(std::stop_token stop) {
        current_ = deployer_.uploadToken(project_, stop);
        ++generation_;
    }

    // Held by reference, so the deployer must outlive this object.
    const PagesDeployer& deployer_;
    const std::string project_;
    mutable std::mutex mutex_;
    UploadToken current_;
    // Counts replacements, so that a refused token can be told from its successor without
    // comparing the tokens themselves.
    std::uint64_t generation_ = 0;
};

// `transport` is kept by reference and must outlive the deployer. A concurrency of 0 is raised to
// 1, since uploads need at least one task.
PagesDeployer::PagesDeployer(CloudflareCredentials credentials, HTTPTransport& transport,
                             std::shared_ptr<Sleeper> sleeper, std::optional<URL> apiBase,
                             std::size_t uploadConcurrency)
    : credentials_(std::move(credentials)),
      transport_(transport),
      sleeper_(std::move(sleeper)),
      apiBase_(apiBase ? std::move(*apiBase) : defaultAPIBase()),
      uploadConcurrency_(std::max<std::size_t>(uploadConcurrency, 1)) {}

const URL& PagesDeployer::defaultAPIBase() {
    // Parsed once, on first use, and safely so when threads arrive together. If parsing throws,
    // the static stays uninitialised and the next call tries again.
    static const URL base = [] {
        auto url = URL::parse(Settings::cloudflareAPIBase);
        if (!url) throw CloudflareError(0, "The API address setting is not a valid address");
        return *url;
    }();
    return base;
}

URL PagesDeployer::accountURL(std::string_view path) const {
    return joined(apiBase_, "accounts/" + credentials_.accountID + "/" + std::string(path));
}

URL PagesDeployer::assetsURL(std::string_view action) const {
    return joined(apiBase_, "pages/assets/" + std::string(action));
}

// Gives transport failures the deployer's own error type, saying that nothing was published.
// `createDeployment` is where that answer changes.
HTTPDataResult PagesDeployer::sent(const HTTPRequest& request, std::stop_token stop) const {
    try {
        return transport_.get().data(request, stop);
    } catch (const TransportError& error) {
        throw CloudflareError::unreachable(error, false);
    }
}

// Sends one request until it succeeds, fails for good or runs out of retries. Without `bearer` the
// account's token is used; `json` wins over `raw`, and with neither the body stays empty. A
// success whose body isn't JSON returns a default `JSONValue`.
JSONValue PagesDeployer::apiRequest(const URL& url, std::string_view method,
                                    const std::optional<JSONValue>& json,
                                    const std::optional<std::string>& bearer, std::optional<RawBody> raw,
                                    std::stop_token stop) const {
    HTTPRequest request{.url = url.absoluteString(), .method = std::string(method),
                        .timeout = requestTimeout};
    const std::string& token = bearer ? *bearer : credentials_.apiToken;
    request.headers.emplace_back("Authorization", "Bearer " + token);
    if (json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json->encoded();
    } else if (raw) {
        request.headers.emplace_back("Content-Type", raw->contentType);
        // Moved rather than copied, because an upload body can be large. The request is built
        // once, outside the loop, so every attempt sends the same bytes.
        request.body = std::move(raw->bytes);
    }
    for (int attempt = 0;; ++attempt) {
        // A failure to get any answer throws from here and leaves the loop, so only answers with a
        // status are retried.
        const HTTPDataResult result = sent(request, stop);
        const int status = result.response.status;
        std::optional<JSONValue> answer = parsedJSON(result.body);
        if (succeeded(status, answer)) return answer ? std::move(*answer) : JSONValue();
        if (!isRetryable(status) || attempt >= maxRetries) {
            // Both tokens are removed from the text: an asset request carries the upload token,
            // yet the account's token must not show either.
            throw CloudflareError(status, errorMessage(answer, result.body, {credentials_.apiToken, token}));
        }
        // The pause doubles each time: 2, 4, 8 and 16 seconds. With four retries that makes at
        // most five attempts and 30 seconds of pauses.
        sleeper_->pause(std::chrono::seconds(std::int64_t{2} << attempt), stop);
    }
}

// Project management.

void PagesDeployer::ensureProject(std::string_view named, std::stop_token stop) const {
    try {
        apiRequest(accountURL("pages/projects/" + std::string(named)), "GET", std::nullopt,
                   std::nullopt, std::nullopt, stop);
        return;
    } catch (const CloudflareError& error) {
        // Only "not found" leads on to creating the project. A refused token or a missing answer,
        // which has status 0, goes to the caller.
        if (error.status != 404) throw;
    }
    // The production branch has to match the "branch" field that `createDeployment` sends, or
    // deployments would count as previews.
    const JSONValue body = JSONValue::object({{"name", named}, {"production_branch", "main"}});
    apiRequest(accountURL("pages/projects"), "POST", body, std::nullopt, std::nullopt, stop);
}

void PagesDeployer::setEnvironment(std::string_view project,
                                   const std::map<std::string, std::string>& plain,
                                   const std::map<std::string, std::string>& secrets,
                                   std::stop_token stop) const {
    JSONValue::Object vars;
    for (const auto& [name, value] : plain) {
        vars[name] = JSONValue::object({{"type", "plain_text"}, {"value", value}});
    }
    // Runs after the plain values, so a name present in both maps ends up as a secret.
    for (const auto& [name, value] : secrets) {
        vars[name] = JSONValue::object({{"type", "secret_text"}, {"value", value}});
    }
    // One configuration serves production and preview alike, so both see the same variables and
    // compatibility date.
    const JSONValue config =
        JSONValue::object({{"env_vars", std::move(vars)}, {"compatibility_date", compatibilityDate}});
    const JSONValue body = JSONValue::object(
        {{"deployment_configs", JSONValue::object({{"production", config}, {"preview", config}})}});
    apiRequest(accountURL("pages/projects/" + std::string(project)), "PATCH", body, std::nullopt,
               std::nullopt, stop);
}

// Files, hashes and batches.

std::vector<PagesFile> PagesDeployer::collectFiles(const fs::path& folder) {
    // "site/" loses its trailing slash below and becomes "site". The root directory "/" has no
    // file name either, but is left alone because it has no relative part.
    fs::path root = folder.lexically_normal();
    // "site/" would otherwise count as a folder named "" that no entry lies under.
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    std::vector<PagesFile> files;
    std::string scratch;
    std::error_code error;
    // If the folder can't be opened, the iterator equals the end and the loop is skipped; the
    // check after the loop then throws. A failed `increment` ends up there too.
    fs::recursive_directory_iterator entries(root, error);
    for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::string relative = relativePath(entry.path(), root);
        // The root's control files go as form parts; tool folders are never sent.
        if (!HostRouting::isDeployed(relative)) {
            // Must be called before the iterator advances, to keep it from entering a folder that
            // isn't deployed. For a plain file it has no effect.
            entries.disable_recursion_pending();
            continue;
        }
        // Looks at the entry itself without following links, so symbolic links are left out.
        // Folders are skipped as entries too, but the walk still goes into them.
        const fs::file_status status = entry.symlink_status(error);
        if (error) throw FileSystem::fileError("read the attributes of", entry.path(), error);
        if (status.type() != fs::file_type::regular) continue;
        files.push_back(describedFile(entry.path(), std::move(relative), scratch));
    }
    if (error) throw FileSystem::fileError("list", root, error);
    // Directory order is unspecified; sorting gives the same list for the same folder each time.
    std::sort(files.begin(), files.end(),
              [](const PagesFile& a, const PagesFile& b) { return a.path < b.path; });
    return files;
}

// Hashes the base64 text followed by the extension, so the bytes "hi" with "txt" hash as
// "aGk=txt". The same content under another extension therefore gets another hash. `describedFile`
// has to build the identical text, or the two would disagree.
std::string PagesDeployer::assetHash(std::string_view bytes, std::string_view fileExtension) {
    std::string text;
    text.reserve(static_cast<std::size_t>(encodedSize(static_cast<std::int64_t>(bytes.size()))) +
                 fileExtension.size());
    appendBase64(text, bytes);
    text += fileExtension;
    return BLAKE3::hexHash(std::string_view(text)).substr(0, 32);
}

std::string PagesDeployer::contentType(std::string_view forExtension) {
    return ContentType::forExtension(forExtension);
}

// Packs files into batches, largest first, each into the first batch with room. With `spread` 1
// and 100 for `maxBytes`, encoded sizes 80, 60, 40 and 20 give {80, 20} and {60, 40}. A larger
// `spread` starts with that many batches and begins each search one batch further on, so that
// uploads running at once get similar loads.
std::vector<std::vector<PagesFile>> PagesDeployer::buckets(std::vector<PagesFile> files,
                                                           std::int64_t maxBytes, std::int64_t maxCount,
                                                           std::size_t spread) {
    // Files of equal size keep their given order, so the same input always gives the same batches.
    std::stable_sort(files.begin(), files.end(),
                     [](const PagesFile& a, const PagesFile& b) { return a.size > b.size; });
    spread = std::max<std::size_t>(spread, 1);
    std::vector<std::vector<PagesFile>> result(spread == 1 ? 0 : spread);
    std::vector<std::int64_t> totals(result.size(), 0);
    // Both limits are inclusive: a batch may reach `maxBytes` exactly and hold `maxCount` files.
    // The bytes counted are base64 text, without the JSON around it.
    const auto fits = [&](std::size_t index, std::int64_t encoded) {
        return totals[index] + encoded <= maxBytes && static_cast<std::int64_t>(result[index].size()) < maxCount;
    };
    for (std::size_t turn = 0; turn < files.size(); ++turn) {
        PagesFile& file = files[turn];
        const std::int64_t encoded = encodedSize(file.size);
        // Dealt out in turn when spread, else the first batch with room.
        const std::size_t start = spread == 1 || result.empty() ? 0 : turn % result.size();
        // An index equal to the number of batches means that none with room was found.
        std::size_t index = result.size();
        for (std::size_t step = 0; step < result.size(); ++step) {
            const std::size_t candidate = (start + step) % result.size();
            if (fits(candidate, encoded)) {
                index = candidate;
                break;
            }
        }
        // A new batch takes its first file without asking `fits`, so a file over `maxBytes` by
        // itself still gets sent, alone.
        if (index == result.size()) {
            result.emplace_back();
            totals.push_back(0);
        }
        totals[index] += encoded;
        result[index].push_back(std::move(file));
    }
    // With fewer files than `spread`, some of the starting batches stay empty; each would
    // otherwise cost a request with nothing in it.
    std::erase_if(result, [](const std::vector<PagesFile>& bucket) { return bucket.empty(); });
    return result;
}

// The service expects paths from the site's root, so "index.html" is listed as "/index.html".
std::map<std::string, std::string> PagesDeployer::manifest(const std::vector<PagesFile>& files) {
    std::map<std::string, std::string> result;
    for (const PagesFile& file : files) result["/" + file.path] = file.hash;
    return result;
}

PagesDeployer::WorkerBundle PagesDeployer::workerBundle(std::string_view js, std::string_view boundary) {
    MultipartForm form{std::string(boundary)};
    // "main_module" has to name the part added below, which is why both say "_worker.js".
    form.addFile("metadata", "blob", "application/json",
                 "{\"main_module\":\"_worker.js\",\"bindings\":[],\"compatibility_date\":\"" +
                     std::string(compatibilityDate) + "\"}");
    form.addFile("_worker.js", "_worker.js", "application/javascript+module", js);
    return {form.finalized(), form.contentType()};
}

// Deployment.

PagesDeployResult PagesDeployer::deploy(std::string_view project, const fs::path& siteDirectory,
                                        const Progress& progress, std::stop_token stop) const {
    report(progress, DeployProgress::preparing());
    // The folder is read and its control files checked before the first request, so a site that
    // can't be deployed fails without contacting the service.
    const std::vector<PagesFile> files = collectFiles(siteDirectory);
    PagesLimits::checkControlFiles(siteDirectory);
    report(progress, DeployProgress::hashing(static_cast<std::int64_t>(files.size())));
    UploadTokens tokens(*this, std::string(project), stop);
    // The token says how many files this account may deploy at once.
    PagesLimits::checkFileCount(files, tokens.maxFileCount().value_or(PagesLimits::defaultMaxFiles));
    const std::vector<PagesFile> toUpload = missingFiles(files, tokens, stop);
    uploadAll(siteDirectory, toUpload, tokens, progress, stop);
    // Covers all files, including those the service already had and that were not uploaded now.
    registerHashes(files, tokens, stop);
    report(progress, DeployProgress::creatingDeployment());
    // The step that publishes. What came before only stores content, so a failure up to here
    // leaves the live site as it was.
    std::optional<URL> deploymentURL = createDeployment(project, siteDirectory, files, stop);
    return PagesDeployResult{
        .deploymentURL = std::move(deploymentURL),
        .productionURL = productionURL(project, stop),
        .uploadedFiles = static_cast<std::int64_t>(toUpload.size()),
        .totalFiles = static_cast<std::int64_t>(files.size()),
    };
}

UploadToken PagesDeployer::uploadToken(std::string_view project, std::stop_token stop) const {
    const JSONValue answer = apiRequest(accountURL("pages/projects/" + std::string(project) + "/upload-token"),
                                        "GET", std::nullopt, std::nullopt, std::nullopt, stop);
    const std::string* jwt = answer["result"]["jwt"].string();
    // The request itself succeeded, but without a token no upload can start, so this is reported
    // as a local failure.
    if (!jwt) throw CloudflareError(0, "No upload token returned");
    return UploadToken::fromJWT(*jwt);
}

// Takes a function instead of a finished body because `apiRequest` moves the raw bytes away; a
// second try needs them built afresh.
JSONValue PagesDeployer::assetRequest(std::string_view action, const std::function<AssetBody()>& body,
                                      UploadTokens& tokens, std::stop_token stop) const {
    const URL url = assetsURL(action);
    const auto [token, generation] = tokens.take(stop);
    try {
        AssetBody first = body();
        return apiRequest(url, "POST", first.json, token, std::move(first.raw), stop);
    } catch (const CloudflareError& error) {
        // A token that expired or was revoked meanwhile: once more with a new one.
        if (error.status != 401 && error.status != 403) throw;
    }
    // By now the first body has been freed, so two large ones are never held at once for one
    // request. A second refusal goes to the caller, which limits this to one renewal per request.
    const std::string renewed = tokens.renewed(generation, stop);
    AssetBody again = body();
    return apiRequest(url, "POST", again.json, renewed, std::move(again.raw), stop);
}

std::vector<PagesFile> PagesDeployer::missingFiles(const std::vector<PagesFile>& files,
                                                   UploadTokens& tokens, std::stop_token stop) const {
    const JSONValue request = JSONValue::object({{"hashes", hashList(files)}});
    const JSONValue answer = assetRequest(
        "check-missing", [&] { return AssetBody{request, std::nullopt}; }, tokens, stop);
    // Hashes that match no file are ignored, and an answer without a list means nothing to upload.
    // Files that share a hash are all selected when it is missing.
    std::set<std::string, std::less<>> missing;
    if (const JSONValue::Array* result = answer["result"].array()) {
        for (const JSONValue& hash : *result) {
            if (const std::string* text = hash.string()) missing.insert(*text);
        }
    }
    std::vector<PagesFile> toUpload;
    std::copy_if(files.begin(), files.end(), std::back_inserter(toUpload),
                 [&](const PagesFile& file) { return missing.contains(file.hash); });
    return toUpload;
}

void PagesDeployer::uploadAll(const fs::path& folder, const std::vector<PagesFile>& files,
                              UploadTokens& tokens, const Progress& progress,
                              std::stop_token stop) const {
    const auto total = static_cast<std::int64_t>(files.size());
    std::int64_t done = 0;
    report(progress, DeployProgress::uploading(done, total));
    // Tasks refer to these batches, so they are declared before the runner and destroyed after it.
    const auto batches = buckets(files, maxBucketBytes, maxBucketFiles, uploadConcurrency_);
    // A few batches in memory at a time: each one's files are read again only while it is
    // sent. The first failure, in batch order, ends the upload and stops the others.
    TaskRunner<std::int64_t> runner(uploadConcurrency_, stop);
    for (const std::vector<PagesFile>& batch : batches) {
        // Uses the task's own stop token, through which the runner can stop the remaining batches
        // after one has failed.
        runner.submit([this, &folder, &batch, &tokens](std::stop_token taskStop) {
            assetRequest(
                "upload", [&] { return AssetBody{std::nullopt, RawBody{uploadBody(folder, batch), "application/json"}}; },
                tokens, taskStop);
            return static_cast<std::int64_t>(batch.size());
        });
    }
    // Results are added up on the calling thread, so `done` needs no lock and `progress` isn't
    // called from the tasks. When nothing is missing, the loop doesn't run and the report of 0 of
    // 0 stands.
    while (const auto sent = runner.next()) {
        done += *sent;
        report(progress, DeployProgress::uploading(done, total));
    }
    // Stopped before every batch had gone: the upload did not finish.
    if (stop.stop_requested()) throw CancellationError();
}

void PagesDeployer::registerHashes(const std::vector<PagesFile>& files, UploadTokens& tokens,
                                   std::stop_token stop) const {
    // Best effort: the deployment names every hash anyway, so a failure here costs nothing.
    try {
        const JSONValue request = JSONValue::object({{"hashes", hashList(files)}});
        assetRequest("upsert-hashes", [&] { return AssetBody{request, std::nullopt}; }, tokens, stop);
    } catch (const CloudflareError&) {
    }
}

std::optional<URL> PagesDeployer::createDeployment(std::string_view project, const fs::path& folder,
                                                   const std::vector<PagesFile>& files,
                                                   std::stop_token stop) const {
    JSONValue::Object manifestObject;
    for (auto& [path, hash] : manifest(files)) manifestObject.emplace(path, hash);
    // A random boundary won't occur in the parts by chance. At 10 + 36 = 46 characters it stays
    // below the 70 that multipart allows.
    MultipartForm form("Mossferry-" + UUID::random().string());
    form.addField("manifest", JSONValue(std::move(manifestObject)).encoded());
    form.addField("branch", "main");
    form.addField("commit_message", "Deployed by Mossferry");
    form.addField("commit_dirty", "true");
    for (const char* name : {"_redirects", "_headers", "_routes.json"}) {
        // A control file that doesn't exist simply gets no part in the form.
        if (auto bytes = FileSystem::readFile(folder / name)) {
            form.addFile(name, name, "application/octet-stream", *bytes);
        }
    }
    if (auto js = FileSystem::readFile(folder / "_worker.js"); js && isValidUTF8(*js)) {
        // The bundle is itself a multipart body placed inside one part of the outer form, so it
        // needs a boundary different from the outer one.
        const WorkerBundle bundle = workerBundle(*js, "Mossferry-worker-" + UUID::random().string());
        form.addFile("_worker.bundle", "_worker.bundle", bundle.contentType, bundle.bytes);
    }
    JSONValue answer;
    try {
        answer = apiRequest(accountURL("pages/projects/" + std::string(project) + "/deployments"), "POST",
                            std::nullopt, std::nullopt, RawBody{form.finalized(), form.contentType()}, stop);
    } catch (const CloudflareError& error) {
        // The request may have reached Cloudflare before its answer was lost.
        if (error.kind != CloudflareError::Kind::unreachable) throw;
        throw CloudflareError::unreachable(TransportError(error.transportCode, error.message), true);
    }
    // The deployment exists even if its address is missing or can't be parsed, so that gives an
    // absent value and no error.
    const std::string* url = answer["result"]["url"].string();
    return url ? URL::parse(*url) : std::nullopt;
}

// Runs after the site has been published, so a failed request only means using the default
// address. The service's answer is asked for first because the real subdomain can differ from the
// project's name.
URL PagesDeployer::productionURL(std::string_view project, std::stop_token stop) const {
    const std::string fallback = std::string(project) + Settings::pagesDomainSuffix;
    std::string subdomain = fallback;
    // Best effort: without the project's own answer its default address is the usual one.
    try {
        const JSONValue answer = apiRequest(accountURL("pages/projects/" + std::string(project)), "GET",
                                            std::nullopt, std::nullopt, std::nullopt, stop);
        if (const std::string* text = answer["result"]["subdomain"].string()) subdomain = *text;
    } catch (const CloudflareError&) {
    }
    // If the subdomain given doesn't form a valid address, the default one is tried before giving
    // up.
    if (auto url = URL::parse("https://" + subdomain)) return *url;
    if (auto url = URL::parse("https://" + fallback)) return *url;
    throw CloudflareError(0, "No valid production address for " + std::string(project));
}

}  // namespace mossferry
