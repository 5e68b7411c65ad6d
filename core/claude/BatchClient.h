#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/claude/BatchResult.h"
#include "core/claude/ClaudeClient.h"
#include "core/claude/MessageBatch.h"

namespace mossferry {

/// One request of a message batch: its id within the batch and its generation parameters.
struct BatchRequest {
    std::string customID;  ///< 1 to 64 letters, digits, "-" or "_"
    JSONValue params;
    bool operator==(const BatchRequest&) const = default;
};

/// The Anthropic Message Batches API over the same key, address and transport as `client`:
/// create, retrieve, cancel and read the results of batches of generation requests that the
/// service answers within 24 hours at half the price. Immutable; calls may run concurrently.
class BatchClient {
public:
    /// What one batch may hold at most.
    static constexpr std::size_t maxRequests = 100'000;
    static constexpr std::size_t maxBytes = 256ull * 1024 * 1024;
    /// The pauses between polls: the first, and the longest it grows to.
    static constexpr std::chrono::seconds firstPollDelay{30};
    static constexpr std::chrono::seconds longestPollDelay{300};

    /// Called after each poll of a batch that has not ended yet.
    using Progress = std::function<void(const MessageBatch&)>;

    explicit BatchClient(const ClaudeClient& client) : client_(client) {}

    /// The batch form of a generation: the streamed request's body without "stream", every
    /// cache marker asking for the one-hour lifetime.
    JSONValue params(const JSONValue::Array& system, const JSONValue::Array& messages,
                     const std::optional<JSONValue>& schema, std::int64_t maxTokens) const;

    /// `requests` in order, cut into as few groups as the limits on requests and bytes of
    /// one batch allow. A single request larger than `byteLimit` throws `ClaudeError::batch`.
    static std::vector<std::vector<BatchRequest>> split(std::vector<BatchRequest> requests,
                                                        std::size_t requestLimit = maxRequests,
                                                        std::size_t byteLimit = maxBytes);

    /// Sends one batch. Retries overloaded and rate-limited answers as generation does;
    /// throws `ClaudeError`, the transport's errors, or `CancellationError`.
    MessageBatch create(const std::vector<BatchRequest>& requests, std::stop_token stop) const;
    /// The batch's state now; one attempt.
    MessageBatch retrieve(const std::string& id, std::stop_token stop) const;
    /// Asks the service to cancel the batch; requests already answered stay answered.
    MessageBatch cancel(const std::string& id, std::stop_token stop) const;
    /// Polls until the batch has ended and returns its last state. Pauses 30 s at first,
    /// twice as long after each poll up to 5 min, and at least a busy answer's "retry-after";
    /// `onProgress` sees every state before the end. Throws `CancellationError` when `stop` is
    /// requested while waiting: the batch itself goes on.
    MessageBatch waitUntilEnded(const std::string& id, const Progress& onProgress,
                                std::stop_token stop) const;
    /// Reads the results of an ended batch line by line, in the service's order (not the
    /// order of the requests), handing each entry to `onResult` as it arrives.
    void results(const std::string& id, const std::function<void(BatchResult)>& onResult,
                 std::stop_token stop) const;

    /// The pause after a poll that waited `previous`: twice as long, at most 5 min.
    static std::chrono::seconds nextPollDelay(std::chrono::seconds previous);

private:
    struct Answer {
        HTTPResponse response;
        std::string body;
    };
    Answer call(HTTPRequest request, std::stop_token stop) const;
    MessageBatch batchFrom(const Answer& answer) const;

    ClaudeClient client_;
};

}  // namespace mossferry
