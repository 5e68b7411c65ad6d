#pragma once
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/JSONValue.h"
#include "core/net/HTTPTransport.h"
#include "fakes/LoopbackServer.h"

namespace mossferry {

/// The Anthropic Messages API on a loopback port, for tests. `POST /v1/messages` answers a
/// server-sent-event stream written in several chunks; `POST /v1/messages/count_tokens`
/// answers a count derived from the request. Both check the header fields and the body
/// shape a correct client sends and answer the API's error object when they are wrong:
/// 401 for a missing or wrong key, 400 for everything else. Scripted answers are taken
/// first in, first out, one per valid request; an empty queue gives the responder's answer
/// (`respondWith`), or else the normal one.
/// Every request is recorded, valid or not. Safe to use from many threads.
class FakeAnthropicAPI {
public:
    static constexpr std::string_view apiVersion = "2026-10-21";
    static constexpr std::string_view fallbackBeta = "server-side-fallback-2026-07-01";
    /// The model a fallback answer names in its fallback block.
    static constexpr std::string_view fallbackModel = "claude-fallback-test";
    static constexpr std::string_view messagesPath = "/v1/messages";
    static constexpr std::string_view countTokensPath = "/v1/messages/count_tokens";
    static constexpr std::string_view batchesPath = "/v1/messages/batches";
    /// The text of the answer to a generation request when no answer is queued.
    static constexpr std::string_view defaultText = "Hello from the fake Messages API.";

    /// Token counts as the stream reports them.
    struct Usage {
        std::int64_t inputTokens = 0;          ///< "message_start"
        std::int64_t outputTokens = 0;         ///< final "message_delta"
        std::int64_t cacheReadTokens = 0;      ///< "message_start"
        std::int64_t cacheCreationTokens = 0;  ///< "message_start"
        bool operator==(const Usage&) const = default;
    };

    /// One scripted answer. Build it with a factory, then adjust fields where a test needs to.
    struct Answer {
        enum class Kind {
            stream,       ///< status 200 and an event stream (the content and stop fields below)
            plain,        ///< `httpStatus`, `contentType` and `body` as they stand
            slow,         ///< a stream of deltas with pauses that never ends on its own
        };
        using BodyFromRequest = std::function<std::string(const JSONValue& requestBody)>;

        Kind kind = Kind::stream;

        // kind == stream
        std::string content;  ///< the answer text, split into many small text deltas (slow: one delta)
        std::string thinking = "Thinking about the page.";  ///< block 0 when not empty
        /// Replaces `content`, computed from the request body when the request arrives.
        BodyFromRequest textFromRequest;
        /// "end_turn" by default; absent: the message delta carries no stop reason.
        std::optional<std::string> stopReason = "end_turn";
        std::optional<std::string> stopCategory;  ///< "stop_details"."category"
        /// Absent: input tokens = `tokenCount(request)`, output tokens = ceil(bytes / 4) of
        /// the text (the request's "max_tokens" for a max_tokens stop), no cache counts.
        std::optional<Usage> usage;
        /// Absent: the request's "model".
        std::optional<std::string> model;
        bool fallbackBlock = false;  ///< a content block of type "fallback" comes first
        /// After this many text deltas (at most all) an "error" event ends the stream; absent: never.
        std::optional<std::size_t> errorAfterDeltas;
        std::string errorType = "overloaded_error";
        std::string errorMessage = "Overloaded";
        std::size_t graphemesPerDelta = 3;  ///< text delta size, in extended grapheme clusters
        /// The stream's bytes are cut into pieces of these sizes, in turn, regardless of line
        /// ends, with `chunkPause` after each round of sizes.
        std::vector<std::size_t> chunkSizes{7, 64, 13, 200, 1, 4096};
        std::chrono::milliseconds chunkPause{1};

        // kind == plain
        int httpStatus = 200;
        std::string contentType;
        std::string body;
        std::optional<std::string> retryAfter;  ///< the "retry-after" header, when present

        // kind == slow
        std::chrono::milliseconds pause{20};  ///< between deltas

        /// A complete answer: thinking block, then `text` in many deltas, stop reason "end_turn".
        static Answer text(std::string text, std::optional<Usage> usage = std::nullopt);
        /// `status` with the API's JSON error object: "error"."type" from the status
        /// (529 overloaded_error, 429 rate_limit_error, 400 invalid_request_error, ...) and
        /// "error"."message" = `message`, or the API's usual text for that status when empty.
        static Answer status(int status, std::optional<std::string> retryAfter = std::nullopt,
                             std::string message = "");
        /// `status` with `htmlPage(status)` as a text/html body.
        static Answer html(int status, std::optional<std::string> retryAfter = std::nullopt);
        /// Any status, content type and body, as given (e.g. 200 "{}" for count_tokens).
        static Answer raw(int status, std::string body, std::string contentType = "application/json",
                          std::optional<std::string> retryAfter = std::nullopt);
        /// Some text, then stop reason "refusal" with "stop_details"."category" when given
        /// (JSON null otherwise).
        static Answer refusal(std::optional<std::string> category, std::string partialText = "I can");
        /// `partialText`, then stop reason "max_tokens" with output tokens = the request's "max_tokens".
        static Answer maxTokens(std::string partialText);
        /// The first half of `text`'s deltas, then an "error" event of `errorType` and `message`.
        static Answer errorEventHalfway(std::string text, std::string errorType = "overloaded_error",
                                        std::string message = "Overloaded");
        /// A content block of type "fallback" (block 0) naming `fallbackModel`, then the normal
        /// thinking and text blocks.
        static Answer fallback(std::string text);
        /// message_start and a text block, then a delta of `piece` every `pause` until the
        /// client goes away (or the fake is destroyed); counted by `disconnects()`. A pause
        /// of 100 ms or more is filled with a comment line, one colon every 100 ms, so that
        /// a client that left is noticed within a few tenths of a second.
        static Answer slow(std::chrono::milliseconds pause = std::chrono::milliseconds(20),
                           std::string piece = "tick ");
        /// A normal answer whose text is `make(request body)`, e.g. a JSON document that
        /// follows the request's schema.
        static Answer fromRequest(BodyFromRequest make);
    };

    /// One request as received.
    struct RecordedRequest {
        // Braced defaults keep designated initializers warning-free.
        std::string method;
        std::string path;
        HTTPHeaders headers{};  ///< names lower-cased, in arrival order
        std::string rawBody{};
        JSONValue body{};       ///< parsed `rawBody`; null when it is not JSON
        /// Why the fake refused the request (the error message it answered); absent when valid.
        std::optional<std::string> rejection{};
        /// Valid generation requests being answered when this one arrived, itself included
        /// (0 for other requests). An answer stops counting just before its last bytes go out.
        std::size_t generationsInFlight = 0;
        /// First header field of that name (compared without regard to case).
        std::optional<std::string> header(std::string_view name) const;
    };

    explicit FakeAnthropicAPI(std::string apiKey = "test-key");
    ~FakeAnthropicAPI();
    FakeAnthropicAPI(const FakeAnthropicAPI&) = delete;
    FakeAnthropicAPI& operator=(const FakeAnthropicAPI&) = delete;

    /// "http://127.0.0.1:PORT", no trailing slash; request paths are "/v1/...".
    std::string baseURL() const;
    int port() const;
    const std::string& apiKey() const { return apiKey_; }

    /// The answer to the next valid generation request.
    void enqueue(Answer answer);
    /// The answer to the next valid count_tokens request (status, html and raw answers make
    /// sense here); an empty queue answers {"input_tokens": tokenCount(body)}.
    void enqueueCountTokens(Answer answer);
    /// Chooses the answer to a valid generation request from its body when no scripted answer
    /// is queued; absent: the normal answer. Called on the server's threads.
    using Responder = std::function<std::optional<Answer>(const JSONValue& requestBody)>;
    void respondWith(Responder responder);
    /// Scripted answers not yet used, generation and counting together.
    std::size_t pendingAnswers() const;

    /// Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    /// Requests to `path` only ("/v1/messages" or "/v1/messages/count_tokens").
    std::vector<RecordedRequest> requests(std::string_view path) const;
    void clearRequests();

    /// Slow streams ended because the client went away.
    std::size_t disconnects() const;
    /// Waits until `disconnects()` reaches `count`; false after `timeout`.
    bool waitForDisconnects(std::size_t count, std::chrono::milliseconds timeout) const;

    // ---- Message batches, as the service answers them. Time stands still until the test
    // moves it: a batch stays in progress until `processBatches` or `expireBatches`.

    /// How one request of a batch ends when it is processed.
    enum class BatchOutcome { succeeded, errored, canceled, expired };
    /// The outcome of a request from its custom_id; absent: succeeded. A succeeded request is
    /// answered like a generation request (the queue, then the responder, then the normal
    /// answer), as a whole message.
    using BatchOutcomes = std::function<BatchOutcome(const std::string& customID)>;
    void setBatchOutcomes(BatchOutcomes outcomes);
    /// The time batches are created at and end at; starts at the real time of construction.
    void setNow(std::chrono::sys_seconds now);
    /// Processes up to `count` waiting requests of every batch in progress, in request order;
    /// a batch with none left (or cancelled) ends. Returns how many were processed.
    std::size_t processBatches(std::size_t count = SIZE_MAX);
    /// Every request still waiting expires and its batch ends.
    void expireBatches();
    /// The answer to the next valid retrieve of a batch, in place of its state (e.g. a 429
    /// with a retry-after).
    void enqueueBatchPoll(Answer answer);

    /// One batch as the fake holds it.
    struct Batch {
        std::string id;
        std::vector<std::pair<std::string, JSONValue>> requests{};  ///< custom_id and params
        std::string status{};  ///< "in_progress", "canceling" or "ended"
        std::vector<std::string> resultLines{};  ///< JSON Lines of the processed requests, in processing order
        std::size_t processed = 0;
        std::int64_t succeeded = 0, errored = 0, canceled = 0, expired = 0;
        std::chrono::sys_seconds createdAt{};
        std::optional<std::chrono::sys_seconds> endedAt{};
        bool cancelRequested = false;
    };
    /// The batches created so far, oldest first.
    std::vector<Batch> batches() const;

    /// The deterministic input-token count of a request body: 1 + (encoded byte length of
    /// "system" + encoded byte length of "messages") / 4.
    static std::int64_t tokenCount(const JSONValue& body);
    /// The HTML error page `html(status)` answers, lines ended by CR LF.
    static std::string htmlPage(int status);

private:
    struct Flight;
    void serve(const httplib::Request& request, httplib::Response& response, bool counting);
    std::optional<Answer> takeAnswer(bool counting, const JSONValue& body);
    void streamAnswer(Answer answer, const JSONValue& body, httplib::Response& response,
                      std::shared_ptr<Flight> flight);
    void slowAnswer(Answer answer, const JSONValue& body, httplib::Response& response,
                    std::shared_ptr<Flight> flight);
    void noteDisconnect();
    void serveBatches(const httplib::Request& request, httplib::Response& response);
    void createBatch(const JSONValue& body, httplib::Response& response);
    void answerBatch(const std::string& id, const std::string& action, httplib::Response& response);
    std::string resultLine(const std::string& customID, const JSONValue& params, BatchOutcome outcome);
    JSONValue batchObject(const Batch& batch) const;
    Batch* findBatch(const std::string& id);
    std::shared_ptr<Flight> enterFlight(RecordedRequest& recorded);

    std::string apiKey_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Answer> answers_;
    std::deque<Answer> countAnswers_;
    std::vector<RecordedRequest> requests_;
    std::size_t disconnects_ = 0;
    Responder responder_;
    std::size_t inFlight_ = 0;
    std::vector<Batch> batches_;
    std::deque<Answer> pollAnswers_;
    BatchOutcomes outcomes_;
    std::chrono::sys_seconds now_;
    std::atomic<bool> stopping_{false};
    // Last, so that it stops (and joins its handlers) before the state above goes away.
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace mossferry
