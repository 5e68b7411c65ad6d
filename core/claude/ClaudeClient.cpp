/*
 * Sends requests to the Messages API through an injected transport and turns each reply into a
 * result or a ClaudeError. `send` builds one request and repeats it while the status is retryable
 * and attempts remain; on 200 the lines pass through SSEParser into StreamAccumulator, and
 * `finishedAnswer` decides whether the collected text counts as an answer. `countTokens` makes a
 * single unstreamed call with no retry. Both build their request before entering `answered`, which
 * translates transport failures. The methods only read the client's members; the state of a
 * request lives in locals.
 */
#include "core/claude/ClaudeClient.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/claude/SSEParser.h"
#include "core/claude/StreamAccumulator.h"

namespace mossferry {

namespace {

// Caps the server's own wish as well as the computed backoff: "retry-after: 300" still pauses for
// 60 seconds.
constexpr double maxRetryDelaySeconds = 60;

}  // namespace

// Accepts the header only as a plain number of seconds. A date or other text gives no value, and
// `retryDelay` then uses its backoff. A negative number passes here and becomes zero there.
std::optional<double> retryAfterSeconds(const HTTPResponse& response) {
    auto value = response.header("retry-after");
    if (!value || value->empty()) return std::nullopt;
    double seconds = 0;
    const char* end = value->data() + value->size();
    auto [stop, error] = std::from_chars(value->data(), end, seconds);
    // `stop != end` refuses trailing text such as "5s"; the finite test is needed because
    // from_chars also reads "inf" and "nan".
    if (error != std::errc() || stop != end || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// JSON without a string at error.message takes the same way out as text that is not JSON: the
// whole body is returned.
std::string apiErrorMessage(const std::string& body) {
    try {
        const JSONValue answer = JSONValue::parse(body);
        if (const std::string* message = answer["error"]["message"].string()) return *message;
    } catch (const JSONError&) {
        // An HTML page or plain text from a proxy: the text itself is the message.
    }
    return body;
}

namespace {

// Joins the lines with nothing between them. JSON survives this, since its line breaks can only
// stand between tokens.
std::string readRest(LineStream& lines, std::stop_token stop) {
    std::string body;
    while (auto line = lines.next(stop)) body += *line;
    return body;
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

}  // namespace

/// What `work` returns; a transport failure inside it as `ClaudeError` `unreachable`.
template <typename Work>
auto answered(Work&& work) -> decltype(work()) {
    // `send` puts its whole retry loop inside this try, so a transport failure ends the call at
    // once, even in mid-stream; only HTTP statuses are retried.
    try {
        return work();
    } catch (const TransportError& error) {
        throw ClaudeError::unreachable(error);
    }
}

// The statuses are listed singly, not as a range: 501, for example, is final.
bool isRetryableStatus(int status) {
    constexpr int retryable[] = {408, 429, 500, 502, 503, 504, 529};
    return std::find(std::begin(retryable), std::end(retryable), status) != std::end(retryable);
}

std::chrono::milliseconds retryDelay(const HTTPResponse& response, std::int64_t attempt) {
    // The header wins over the backoff. Without it, attempt 0 gives 2 seconds, attempt 1 gives 4
    // and attempt 4 gives 32; attempt 5 gives 64, which the clamp cuts to 60. The limit of 62
    // keeps the exponent within int.
    double seconds = retryAfterSeconds(response).value_or(
        std::ldexp(1.0, static_cast<int>(std::min<std::int64_t>(attempt + 1, 62))));
    // Must come before the conversion below: a huge header value times 1000 would not fit the
    // integer, and that cast is undefined.
    seconds = std::clamp(seconds, 0.0, maxRetryDelaySeconds);
    // Rounds up so that the pause is not shorter than asked: 0.0001 seconds becomes 1 ms, not 0.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

ClaudeClient::ClaudeClient(std::string apiKey, std::string model, std::string effort, URL baseURL,
                           HTTPTransport& transport, std::int64_t maxRetries,
                           std::shared_ptr<Sleeper> sleeper)
    : apiKey_(std::move(apiKey)),
      model_(std::move(model)),
      effort_(std::move(effort)),
      baseURL_(std::move(baseURL)),
      transport_(transport),
      maxRetries_(maxRetries),
      sleeper_(std::move(sleeper)) {}

JSONValue ClaudeClient::messageBody(const JSONValue::Array& system,
                                    const JSONValue::Array& messages,
                                    const std::optional<JSONValue>& schema,
                                    std::int64_t maxTokens) const {
    // Effort is sent with or without a schema; the format member exists only when the caller gave
    // one.
    JSONValue::Object outputConfig{{"effort", effort_}};
    if (schema) {
        outputConfig["format"] = JSONValue::object({{"type", "json_schema"}, {"schema", *schema}});
    }
    return JSONValue::object({
        {"model", model_},
        {"max_tokens", static_cast<long long>(maxTokens)},
        {"stream", true},
        {"system", system},
        {"messages", messages},
        {"thinking", JSONValue::object({{"type", "adaptive"}})},
        {"output_config", std::move(outputConfig)},
        {"fallbacks", "default"},
    });
}

JSONValue ClaudeClient::countTokensBody(const JSONValue::Array& system,
                                        const JSONValue::Array& messages) const {
    // Output settings and the schema are not sent, so the count is for the system blocks and
    // messages alone.
    return JSONValue::object({{"model", model_}, {"system", system}, {"messages", messages}});
}

HTTPRequest ClaudeClient::request(Endpoint endpoint, const JSONValue& body) const {
    // One flag picks both the path and the beta header, because only the body from `messageBody`
    // has a "fallbacks" member.
    const bool messages = endpoint == Endpoint::messages;
    HTTPRequest request =
        this->request("POST", messages ? "/v1/messages" : "/v1/messages/count_tokens", messages);
    request.body = body.encoded();
    return request;
}

HTTPRequest ClaudeClient::request(std::string method, std::string_view path, bool fallbacks) const {
    // Both overloads end up here, so a missing key stops every call before anything reaches the
    // transport.
    if (apiKey_.empty()) throw ClaudeError::missingAPIKey();
    // The path starts with a slash, so those ending the base are dropped: a base ending in
    // "/proxy/" gives "/proxy/v1/messages", without a double slash.
    std::string url = baseURL_.absoluteString();
    while (url.ends_with('/')) url.pop_back();
    url += path;
    HTTPHeaders headers{
        {"content-type", "application/json"},
        {"x-api-key", apiKey_},
        {"anthropic-version", apiVersion},
    };
    if (fallbacks) headers.emplace_back("anthropic-beta", fallbackBeta);
    return HTTPRequest{.url = std::move(url), .method = std::move(method), .headers = std::move(headers)};
}

ClaudeResult ClaudeClient::send(const JSONValue::Array& system, const JSONValue::Array& messages,
                                const std::optional<JSONValue>& schema, std::int64_t maxTokens,
                                std::stop_token stop, const Progress& onProgress) const {
    // Built once outside the loop, so each retry sends the same bytes.
    const HTTPRequest request =
        this->request(Endpoint::messages, messageBody(system, messages, schema, maxTokens));
    return answered([&] {
        // `attempt` is the number of retries already made: with `maxRetries_` at 2 up to three
        // requests go out, with 0 just one.
        for (std::int64_t attempt = 0;; ++attempt) {
            throwIfStopped(stop);
            HTTPLinesResult result = transport_.get().lines(request, stop);
            const int status = result.response.status;
            if (status == 200) return readStream(*result.lines, stop, onProgress);
            // Read before the retry decision, while the stream still exists; the reset below ends
            // access to the body.
            const std::string message = apiErrorMessage(readRest(*result.lines, stop));
            if (!isRetryableStatus(status) || attempt >= maxRetries_) {
                throw ClaudeError::http(status, message);
            }
            result.lines.reset();  // let the connection go before the pause
            // The response headers outlive the reset of the lines, so retry-after can still be
            // read here.
            sleeper_->pause(retryDelay(result.response, attempt), stop);
        }
    });
}

ClaudeResult ClaudeClient::readStream(LineStream& lines, std::stop_token stop,
                                      const Progress& onProgress) const {
    SSEParser parser;
    StreamAccumulator accumulator;
    while (true) {
        // Checked before each read, so a stop requested from within `onProgress` takes effect
        // before another line is taken.
        throwIfStopped(stop);
        std::optional<std::string> line = lines.next(stop);
        if (!line) break;
        std::optional<SSEParser::Event> event = parser.feed(*line);
        if (!event) continue;
        accumulator.consume(*event);
        // Reports the running total, not the increase, after each parsed event; events without
        // answer text repeat the previous number.
        if (onProgress) onProgress(accumulator.outputChars);
    }
    return finishedAnswer(accumulator);
}

ClaudeResult finishedAnswer(const StreamAccumulator& accumulator) {
    // Refusals and cut-off answers become exceptions, so their partial text is not returned as a
    // result. Other stop reasons are handed on in the result.
    if (accumulator.stopReason == "refusal") throw ClaudeError::refusal(accumulator.stopCategory);
    if (accumulator.stopReason == "max_tokens") throw ClaudeError::truncated();
    return ClaudeResult{accumulator.text(), accumulator.stopReason, accumulator.usage,
                        accumulator.model, accumulator.usedFallback};
}

std::int64_t ClaudeClient::countTokens(const JSONValue::Array& system,
                                       const JSONValue::Array& messages,
                                       std::stop_token stop) const {
    const HTTPRequest request =
        this->request(Endpoint::countTokens, countTokensBody(system, messages));
    throwIfStopped(stop);
    const HTTPDataResult result = answered([&] { return transport_.get().data(request, stop); });
    const JSONValue answer = JSONValue::parse(result.body);  // not JSON: the parser's error
    const int status = result.response.status;
    if (status == 200 && answer["input_tokens"].number()) {
        if (auto tokens = answer["input_tokens"].integer()) return *tokens;
    }
    // A 200 whose input_tokens is not an integer also arrives here and is thrown as an http error
    // with status 200.
    const std::string* message = answer["error"]["message"].string();
    throw ClaudeError::http(status, message ? *message : "count_tokens failed");
}

}  // namespace mossferry
