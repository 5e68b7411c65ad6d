#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/Error.h"

namespace mossferry {

using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

/// A fully built request.
struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    // Braced defaults keep designated initializers that name only some fields warning-free.
    HTTPHeaders headers{};
    std::optional<std::string> body{};
    /// A longer response body ends the transfer with `BodyTooLargeError` as soon as the
    /// excess arrives, or before any of it when Content-Length announces it; absent: no limit.
    std::optional<std::size_t> maxBodyBytes{};
    /// The limit on this whole request, start to end, in place of the transport's own.
    std::optional<std::chrono::milliseconds> timeout{};
    bool operator==(const HTTPRequest&) const = default;
};

/// A response body longer than the request's `maxBodyBytes`; the transfer was abandoned.
class BodyTooLargeError : public TransportError {
public:
    explicit BodyTooLargeError(std::size_t limit);
    std::size_t limit;
};

/// The response head: status, header fields and the address after redirects.
struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;
    std::string finalURL;
    /// First header field of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    bool operator==(const HTTPResponse&) const = default;
};

/// The body of a streamed response as text lines, without their terminators.
class LineStream {
public:
    virtual ~LineStream() = default;
    /// The next line; absent at the normal end of the body. Throws `TransportError` when the
    /// body breaks off and `CancellationError` when `stop` is requested while waiting.
    virtual std::optional<std::string> next(std::stop_token stop) = 0;
};

struct HTTPDataResult {
    HTTPResponse response;
    std::string body;
};

/// Takes one piece of a streamed body, with the head of its response; false when no more is
/// wanted, which ends the transfer without an error. Runs on the thread that called `stream`.
using BodyChunkHandler = std::function<bool(const HTTPResponse& head, std::string_view bytes)>;

struct HTTPLinesResult {
    HTTPResponse response;
    std::unique_ptr<LineStream> lines;  ///< dropping it stops the reading at once
};

/// The one way the system makes HTTP requests. Status codes are never errors; network
/// failures throw `TransportError`, a requested stop throws `CancellationError`.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    /// Waits for the whole body.
    virtual HTTPDataResult data(const HTTPRequest& request, std::stop_token stop) = 0;
    /// Returns once the response head has arrived; the body follows through the stream.
    virtual HTTPLinesResult lines(const HTTPRequest& request, std::stop_token stop) = 0;
    /// Hands the body to `onBody` piece by piece as it arrives, and returns the head once the
    /// body has ended or `onBody` wanted no more; an exception from `onBody` ends the transfer
    /// and comes out here. The default reads the whole body through `data` and hands it over
    /// in one piece.
    virtual HTTPResponse stream(const HTTPRequest& request, const BodyChunkHandler& onBody, std::stop_token stop);
};

/// The production transport over libcurl.
class URLSessionTransport : public HTTPTransport {
public:
    struct Options {
        std::chrono::seconds idleTimeout{600};    ///< no further data for this long fails
        std::chrono::seconds totalTimeout{3600};  ///< a whole request, start to end
        std::string userAgent = "Mossferry/1.0 (Linux)";
        /// Tests only: "host:port:address" entries that pin names to loopback servers.
        std::vector<std::string> resolve;
    };

    URLSessionTransport() : URLSessionTransport(Options{}) {}
    explicit URLSessionTransport(Options options);

    /// The shared instance every production client uses, created on first use.
    static URLSessionTransport& shared();

    HTTPDataResult data(const HTTPRequest& request, std::stop_token stop) override;
    HTTPLinesResult lines(const HTTPRequest& request, std::stop_token stop) override;
    /// Holds no more of the body than the piece being handed over.
    HTTPResponse stream(const HTTPRequest& request, const BodyChunkHandler& onBody, std::stop_token stop) override;

    const Options& options() const { return options_; }

private:
    Options options_;
};

}  // namespace mossferry
