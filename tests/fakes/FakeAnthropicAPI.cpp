/*
 * Plays the Anthropic Messages API on a loopback HTTP server, so that a client can be tested on
 * generation, token counting and message batches. A request is recorded and its headers and body
 * checked strictly before an answer is chosen; a refused one uses up no queued answer. Generation
 * answers come from a queue, then a responder, then a default text, and normally go out as
 * server-sent events. Batches stay unfinished until the test calls processBatches or
 * expireBatches. Handlers run on server threads, so mutex_ guards the state they share with the
 * test.
 */
#include "fakes/FakeAnthropicAPI.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <atomic>
#include <cctype>
#include <set>
#include <thread>
#include <utility>

#include <utf8proc.h>

#include "core/common/Error.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;
using Usage = FakeAnthropicAPI::Usage;

/// Why a request is refused: the status and the error message the API would send.
struct Refusal {
    int status = 400;
    // Sent to the client in the error body and also kept as the recorded request's rejection, so a
    // test can read why its request was refused.
    std::string message;
};
using Check = std::optional<Refusal>;

// The checks return an empty optional for a good value, so a caller can write `if (auto bad = ...)
// return bad;` and the first failure ends the whole chain.
Check invalid(std::string message) { return Refusal{400, std::move(message)}; }

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes outside ASCII.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A status that is not listed, such as 500, becomes an api_error.
std::string errorTypeFor(int status) {
    switch (status) {
        case 400: return "invalid_request_error";
        case 401: return "authentication_error";
        case 402: return "billing_error";
        case 403: return "permission_error";
        case 404: return "not_found_error";
        case 413: return "request_too_large";
        case 429: return "rate_limit_error";
        case 504: return "timeout_error";
        case 529: return "overloaded_error";
        default: return "api_error";
    }
}

std::string usualMessageFor(int status) {
    switch (status) {
        case 400: return "Invalid request";
        case 401: return "invalid x-api-key";
        case 403: return "Your API key does not have permission to use the specified resource.";
        case 404: return "Not found";
        case 413: return "Request exceeds the maximum allowed number of bytes.";
        case 429: return "Number of request tokens has exceeded your per-minute rate limit";
        case 529: return "Overloaded";
        default: return "Internal server error";
    }
}

std::string errorBody(int status, const std::string& message) {
    return JSONValue::object({{"type", "error"},
                              {"error", JSONValue::object({{"type", errorTypeFor(status)}, {"message", message}})}})
        .encoded();
}

/// `text` in pieces of at most `perPiece` extended grapheme clusters, so that no piece splits
/// a character as the user sees it.
std::vector<std::string> graphemePieces(std::string_view text, std::size_t perPiece) {
    // A limit of zero would never equal the cluster count once the first cluster was added, and
    // the text would come out as one piece; it is treated as one.
    perPiece = std::max<std::size_t>(perPiece, 1);
    std::vector<std::string> pieces;
    std::string current;
    std::size_t clusters = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    // Walks the text by code point and counts a cluster at each boundary. With perPiece 2, "abcde"
    // gives "ab", "cd" and "e": the piece is closed when a third cluster is about to start, not
    // when the second begins, so that combining marks still join the second. An empty text gives
    // no pieces at all.
    for (std::size_t at = 0; at < text.size();) {
        utf8proc_int32_t point = 0;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &point);
        if (length <= 0) {  // a stray byte stands alone
            length = 1;
            // The replacement character is used only to find boundaries; the original byte is what
            // gets appended. It also keeps `previous` from becoming negative, which would mark the
            // next code point as the start of the text.
            point = 0xFFFD;
        }
        // A negative `previous` means that no code point has been seen, so the first one opens a
        // cluster without asking the library. `state` carries over between calls, as clusters of
        // more than two code points depend on what came before the pair.
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, point, &state)) {
            if (clusters == perPiece) {
                pieces.push_back(std::exchange(current, {}));
                clusters = 0;
            }
            ++clusters;
        }
        current.append(text.substr(at, static_cast<std::size_t>(length)));
        previous = point;
        at += static_cast<std::size_t>(length);
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// Frames one server-sent event; the blank line at the end is what makes a client dispatch it. The
// encoded data has to be a single line, because a line break inside it would end the data field.
std::string event(std::string_view name, const JSONValue& data) {
    return "event: " + std::string(name) + "\ndata: " + data.encoded() + "\n\n";
}

// ---------------------------------------------------------------------------------------------
// Request checks

Check checkHeader(const httplib::Request& request, const std::string& name, std::string_view expected) {
    // The count is checked before the value, since get_header_value returns just one of several
    // fields and would hide a repeated header. The comparison is exact: "application/json;
    // charset=utf-8" is refused where "application/json" is expected.
    const auto count = request.get_header_value_count(name.c_str());
    if (count == 0) return invalid(name + ": header is required");
    if (count > 1) return invalid(name + ": header given more than once");
    if (request.get_header_value(name.c_str()) != expected)
        return invalid(name + ": unexpected value \"" + request.get_header_value(name.c_str()) + "\"");
    return std::nullopt;
}

// The key comes first, so a request with a wrong key and other faults is answered 401 and not 400.
// The beta header depends on the endpoint: generation must carry it, token counting must not.
Check checkHeaders(const httplib::Request& request, const std::string& key, bool counting) {
    if (!request.has_header("x-api-key")) return Refusal{401, "x-api-key header is required"};
    if (request.get_header_value_count("x-api-key") != 1 || request.get_header_value("x-api-key") != key)
        return Refusal{401, "invalid x-api-key"};
    if (auto bad = checkHeader(request, "anthropic-version", FakeAnthropicAPI::apiVersion)) return bad;
    if (counting && request.has_header("anthropic-beta"))
        return invalid("anthropic-beta: not accepted by count_tokens");
    if (!counting)
        if (auto bad = checkHeader(request, "anthropic-beta", FakeAnthropicAPI::fallbackBeta)) return bad;
    return checkHeader(request, "content-type", "application/json");
}

bool isBase64(const std::string& data) {
    if (data.empty() || data.size() % 4 != 0) return false;
    const auto padding = data.find('=');
    // Padding may fill only the last two places and must run to the end. In "QUI=" the first sign
    // is at 3, and 3 is not below 4 - 2, so it passes; in "Q===" it is at 1 and fails.
    if (padding != std::string::npos && (padding < data.size() - 2 || data.find_first_not_of('=', padding) != std::string::npos))
        return false;
    // Without padding `find` gives npos, so the minimum with the size makes the scan cover the
    // whole text. With padding the scan stops before the first equals sign.
    return std::all_of(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(padding, data.size())),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

/// Members outside `allowed` and members of `required` that are missing.
Check checkMembers(const JSONValue& value, const std::string& where, const std::set<std::string>& allowed,
                   const std::set<std::string>& required) {
    // `where` is a prefix that already ends in a dot, such as "messages.0.", and is empty for the
    // top level, so that messages name the full path: "messages.0.role: Field required". Unknown
    // members are reported before missing ones.
    if (!value.object()) return invalid(where + ": Input should be an object");
    for (const auto& [name, member] : *value.object())
        if (!allowed.contains(name)) return invalid(where + name + ": Extra inputs are not permitted");
    for (const auto& name : required)
        if (!value.find(name)) return invalid(where + name + ": Field required");
    return std::nullopt;
}

Check checkCacheControl(const JSONValue& block, const std::string& where) {
    // The block is compared as a whole object with the three accepted forms, so an extra member or
    // another ttl is refused too. A block without cache_control passes.
    const JSONValue* cache = block.find("cache_control");
    if (cache && *cache != JSONValue::object({{"type", "ephemeral"}}) &&
        *cache != JSONValue::object({{"type", "ephemeral"}, {"ttl", "5m"}}) &&
        *cache != JSONValue::object({{"type", "ephemeral"}, {"ttl", "1h"}}))
        return invalid(where + "cache_control: Input should be {\"type\": \"ephemeral\"} with an optional ttl of '5m' or '1h'");
    return std::nullopt;
}

Check checkImageSource(const JSONValue& source, const std::string& where) {
    // The same names are passed as allowed and as required, which makes the set exact: all three
    // must be there and nothing else.
    if (auto bad = checkMembers(source, where, {"type", "media_type", "data"}, {"type", "media_type", "data"}))
        return bad;
    if (source["type"] != JSONValue("base64")) return invalid(where + "type: Input should be 'base64'");
    static const std::set<std::string> media{"image/jpeg", "image/png", "image/gif", "image/webp"};
    if (!source["media_type"].string() || !media.contains(*source["media_type"].string()))
        return invalid(where + "media_type: Input should be 'image/jpeg', 'image/png', 'image/gif' or 'image/webp'");
    if (!source["data"].string() || !isBase64(*source["data"].string()))
        return invalid(where + "data: Input should be valid base64");
    return std::nullopt;
}

// Shared by system blocks, which pass textOnly, and message blocks. An image in the system list
// skips the second branch and ends at the same refusal as an unknown type. The member check runs
// first in each branch, so the later lines can rely on the required members being there.
Check checkBlock(const JSONValue& block, const std::string& where, bool textOnly) {
    const std::string* type = block["type"].string();
    if (type && *type == "text") {
        if (auto bad = checkMembers(block, where, {"type", "text", "cache_control"}, {"type", "text"})) return bad;
        if (!block["text"].string()) return invalid(where + "text: Input should be a valid string");
        if (block["text"].string()->empty()) return invalid(where + "text: text content blocks must be non-empty");
        return checkCacheControl(block, where);
    }
    if (type && *type == "image" && !textOnly) {
        if (auto bad = checkMembers(block, where, {"type", "source", "cache_control"}, {"type", "source"})) return bad;
        if (auto bad = checkImageSource(block["source"], where + "source.")) return bad;
        return checkCacheControl(block, where);
    }
    return invalid(where + "type: Input tag does not match any of the expected tags");
}

Check checkSystem(const JSONValue& system) {
    if (!system.array()) return invalid("system: Input should be a valid list");
    for (std::size_t i = 0; i < system.array()->size(); ++i)
        if (auto bad = checkBlock(system.array()->at(i), "system." + std::to_string(i) + ".", true)) return bad;
    return std::nullopt;
}

Check checkMessage(const JSONValue& message, const std::string& where) {
    if (auto bad = checkMembers(message, where, {"role", "content"}, {"role", "content"})) return bad;
    const std::string* role = message["role"].string();
    if (!role || (*role != "user" && *role != "assistant"))
        return invalid(where + "role: Input should be 'user' or 'assistant'");
    // Content given as a plain string is accepted as it is, even when empty; just the list form
    // has its blocks checked.
    if (message["content"].string()) return std::nullopt;
    const JSONValue::Array* content = message["content"].array();
    if (!content || content->empty()) return invalid(where + "content: Input should be a non-empty list");
    for (std::size_t i = 0; i < content->size(); ++i)
        if (auto bad = checkBlock(content->at(i), where + "content." + std::to_string(i) + ".", false)) return bad;
    return std::nullopt;
}

Check checkMessages(const JSONValue& messages) {
    const JSONValue::Array* list = messages.array();
    if (!list || list->empty()) return invalid("messages: at least one message is required");
    // The role of the first message is the sole rule about order here; two messages in a row with
    // the same role pass.
    if (list->front()["role"] != JSONValue("user")) return invalid("messages: first message must use the \"user\" role");
    for (std::size_t i = 0; i < list->size(); ++i)
        if (auto bad = checkMessage(list->at(i), "messages." + std::to_string(i) + ".")) return bad;
    return std::nullopt;
}

Check checkOutputConfig(const JSONValue& config) {
    // The effort must always be given, while the format is optional and is looked at only when
    // present.
    if (auto bad = checkMembers(config, "output_config.", {"effort", "format"}, {"effort"})) return bad;
    static const std::set<std::string> efforts{"low", "medium", "high", "max"};
    if (!config["effort"].string() || !efforts.contains(*config["effort"].string()))
        return invalid("output_config.effort: Input should be 'low', 'medium', 'high' or 'max'");
    const JSONValue* format = config.find("format");
    if (!format) return std::nullopt;
    if (auto bad = checkMembers(*format, "output_config.format.", {"type", "schema"}, {"type", "schema"})) return bad;
    if ((*format)["type"] != JSONValue("json_schema"))
        return invalid("output_config.format.type: Input should be 'json_schema'");
    if (!(*format)["schema"].object()) return invalid("output_config.format.schema: Input should be an object");
    return std::nullopt;
}

Check checkGenerationMembers(const JSONValue& body, bool batched) {
    const JSONValue& maxTokens = body["max_tokens"];
    // A number written as a fraction has another kind and is refused before the value is read,
    // which is also what makes the dereference valid.
    if (maxTokens.kind() != JSONValue::Kind::integer || *maxTokens.integer() < 1)
        return invalid("max_tokens: Input should be a positive integer");
    if (batched && body.find("stream")) return invalid("stream: batch requests cannot stream");
    if (!batched && body["stream"] != JSONValue(true))
        return invalid("stream: this fake only answers streaming requests");
    if (body["thinking"] != JSONValue::object({{"type", "adaptive"}}))
        return invalid("thinking: Input should be {\"type\": \"adaptive\"}");
    if (body["fallbacks"] != JSONValue("default")) return invalid("fallbacks: Input should be 'default'");
    return checkOutputConfig(body["output_config"]);
}

// Picks the member set for the kind of request and uses it as both allowed and required, so the
// client has to send every listed member and no other. The common parts are checked next, and the
// members that only generation has come last.
Check checkBody(const JSONValue& body, bool counting, bool batched = false) {
    static const std::set<std::string> generation{"model",    "max_tokens", "stream",        "system",
                                                  "messages", "thinking",   "output_config", "fallbacks"};
    // The streaming set without `stream`: each entry's params in a batch must leave that member
    // out.
    static const std::set<std::string> batch{"model",    "max_tokens", "system",   "messages",
                                             "thinking", "output_config", "fallbacks"};
    static const std::set<std::string> count{"model", "system", "messages"};
    if (!body.object()) return invalid("body: Input should be a JSON object");
    const auto& members = counting ? count : batched ? batch : generation;
    if (auto bad = checkMembers(body, "", members, members)) return bad;
    if (!body["model"].string() || body["model"].string()->empty())
        return invalid("model: Input should be a non-empty string");
    if (auto bad = checkSystem(body["system"])) return bad;
    if (auto bad = checkMessages(body["messages"])) return bad;
    return counting ? std::nullopt : checkGenerationMembers(body, batched);
}

// ---------------------------------------------------------------------------------------------
// Answers

std::string requestModel(const JSONValue& body) {
    const std::string* model = body["model"].string();
    return model ? *model : "claude-test";
}

std::int64_t outputTokensFor(const Answer& answer, const std::string& text, const JSONValue& body) {
    // A reply cut off by its limit has by definition used all of it, so the count is the request's
    // own max_tokens. Other texts count four bytes to a token, rounded up: 10 bytes give (10 + 3)
    // / 4 = 3, and an empty text still gives 1.
    if (answer.stopReason == "max_tokens") return body["max_tokens"].integer().value_or(1);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>((text.size() + 3) / 4));
}

Usage usageFor(const Answer& answer, const std::string& text, const JSONValue& body) {
    // Usage set on the answer replaces the estimate as a whole, input and cache counts included.
    if (answer.usage) return *answer.usage;
    return Usage{.inputTokens = FakeAnthropicAPI::tokenCount(body), .outputTokens = outputTokensFor(answer, text, body)};
}

std::string messageStart(const std::string& model, const Usage& usage) {
    // Shared by all instances in the process and atomic, since several server threads can start
    // messages at once; message ids therefore do not repeat between streams.
    static std::atomic<int> counter{0};
    const JSONValue message = JSONValue::object(
        {{"id", "msg_fake_" + std::to_string(++counter)},
         {"type", "message"},
         {"role", "assistant"},
         {"model", model},
         {"content", JSONValue::array({})},
         {"stop_reason", nullptr},
         {"stop_sequence", nullptr},
         {"usage", JSONValue::object({{"input_tokens", usage.inputTokens},
                                      {"cache_creation_input_tokens", usage.cacheCreationTokens},
                                      {"cache_read_input_tokens", usage.cacheReadTokens},
                                      {"output_tokens", 1}})}});
    return event("message_start", JSONValue::object({{"type", "message_start"}, {"message", message}})) +
           event("ping", JSONValue::object({{"type", "ping"}}));
}

std::string blockStart(int index, JSONValue block) {
    return event("content_block_start",
                 JSONValue::object({{"type", "content_block_start"}, {"index", index}, {"content_block", block}}));
}

std::string blockDelta(int index, JSONValue delta) {
    return event("content_block_delta",
                 JSONValue::object({{"type", "content_block_delta"}, {"index", index}, {"delta", delta}}));
}

std::string blockStop(int index) {
    return event("content_block_stop", JSONValue::object({{"type", "content_block_stop"}, {"index", index}}));
}

std::string textDelta(int index, const std::string& piece) {
    return blockDelta(index, JSONValue::object({{"type", "text_delta"}, {"text", piece}}));
}

// The block is complete in its start event, so its stop follows with no delta between them. It
// still takes up an index.
std::string fallbackBlock(int index) {
    return blockStart(index, JSONValue::object({{"type", "fallback"}, {"model", FakeAnthropicAPI::fallbackModel}})) +
           blockStop(index);
}

std::string thinkingBlock(int index, const std::string& thinking) {
    std::string out = blockStart(index, JSONValue::object({{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}));
    for (const auto& piece : graphemePieces(thinking, 8))
        out += blockDelta(index, JSONValue::object({{"type", "thinking_delta"}, {"thinking", piece}}));
    // The signature comes as the last delta, after the whole of the thinking text and before the
    // block is closed.
    out += blockDelta(index, JSONValue::object({{"type", "signature_delta"}, {"signature", "c2lnbmF0dXJl"}}));
    return out + blockStop(index);
}

/// The text block's events; false when an error event ended the stream inside it.
bool appendTextBlock(std::string& out, int index, const Answer& answer, const std::string& text) {
    out += blockStart(index, JSONValue::object({{"type", "text"}, {"text", ""}}));
    const auto pieces = graphemePieces(text, answer.graphemesPerDelta);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The value is the number of text deltas sent before the error: with 2, pieces 0 and 1 go
        // out. Zero sends the error right after the block's start, and a value beyond the last
        // piece sends it after the whole text.
        if (answer.errorAfterDeltas && i == *answer.errorAfterDeltas) break;
        out += textDelta(index, pieces[i]);
        // A ping follows every fifth delta (i = 4, 9, ...), so that a client has to cope with
        // events that carry no content in the middle of a block.
        if (i % 5 == 4) out += event("ping", JSONValue::object({{"type", "ping"}}));
    }
    if (answer.errorAfterDeltas) {
        // The error event is the last thing in the stream: neither this block nor the message gets
        // its stop event, and the false result tells streamText to add nothing more.
        const JSONValue error = JSONValue::object({{"type", answer.errorType}, {"message", answer.errorMessage}});
        out += event("error", JSONValue::object({{"type", "error"}, {"error", error}}));
        return false;
    }
    out += blockStop(index);
    return true;
}

std::string messageEnd(const Answer& answer, const Usage& usage) {
    JSONValue::Object delta{{"stop_reason", answer.stopReason ? JSONValue(*answer.stopReason) : JSONValue()},
                            {"stop_sequence", nullptr}};
    // A refusal gets its details even without a category, which is then null. A category alone is
    // enough as well, whatever the stop reason says.
    if (answer.stopCategory || answer.stopReason == "refusal") {
        delta["stop_details"] = JSONValue::object(
            {{"type", "refusal"},
             {"category", answer.stopCategory ? JSONValue(*answer.stopCategory) : JSONValue()},
             {"explanation", "This request was declined."}});
    }
    // The final output count is given here; message_start carries a placeholder of 1 for it.
    const JSONValue data = JSONValue::object(
        {{"type", "message_delta"}, {"delta", delta}, {"usage", JSONValue::object({{"output_tokens", usage.outputTokens}})}});
    return event("message_delta", data) + event("message_stop", JSONValue::object({{"type", "message_stop"}}));
}

// Builds the entire event stream as one string before anything is sent. Block indexes run on
// without gaps: with a fallback and a thinking block they take 0 and 1 and the text takes 2, while
// with neither the text is block 0.
std::string streamText(const Answer& answer, const JSONValue& body) {
    const std::string text = answer.textFromRequest ? answer.textFromRequest(body) : answer.content;
    const Usage usage = usageFor(answer, text, body);
    std::string out = messageStart(answer.model.value_or(requestModel(body)), usage);
    int index = 0;
    if (answer.fallbackBlock) out += fallbackBlock(index++);
    if (!answer.thinking.empty()) out += thinkingBlock(index++, answer.thinking);
    if (!appendTextBlock(out, index, answer, text)) return out;
    return out + messageEnd(answer, usage);
}

/// The next piece size, cycling through `sizes` (never zero).
std::size_t pieceSize(const std::vector<std::size_t>& sizes, std::size_t turn) {
    if (sizes.empty()) return 4096;
    // With sizes {1, 0, 50} the turns give 1, 1, 50, 1 and so on. The lower limit of 1 matters
    // because a zero size would leave the sending loop in the same place for that turn.
    return std::max<std::size_t>(1, sizes[turn % sizes.size()]);
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Answer factories

Answer Answer::text(std::string text, std::optional<Usage> usage) {
    Answer answer;
    answer.content = std::move(text);
    answer.usage = usage;
    return answer;
}

// An empty message stands for the usual one of that status. The body is made here, so later
// changes to httpStatus on the answer would leave the error type as it was.
Answer Answer::status(int status, std::optional<std::string> retryAfter, std::string message) {
    return raw(status, errorBody(status, message.empty() ? usualMessageFor(status) : message), "application/json",
               std::move(retryAfter));
}

// For clients that expect JSON in every error: the body is a web page, as a proxy in front of the
// service would send it.
Answer Answer::html(int status, std::optional<std::string> retryAfter) {
    return raw(status, htmlPage(status), "text/html", std::move(retryAfter));
}

Answer Answer::raw(int status, std::string body, std::string contentType, std::optional<std::string> retryAfter) {
    Answer answer;
    answer.kind = Kind::plain;
    answer.httpStatus = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    answer.retryAfter = std::move(retryAfter);
    return answer;
}

// The partial text is still streamed as a normal block; the refusal shows only in the closing
// message_delta.
Answer Answer::refusal(std::optional<std::string> category, std::string partialText) {
    Answer answer = text(std::move(partialText));
    answer.stopReason = "refusal";
    answer.stopCategory = std::move(category);
    return answer;
}

Answer Answer::maxTokens(std::string partialText) {
    Answer answer = text(std::move(partialText));
    answer.stopReason = "max_tokens";
    return answer;
}

Answer Answer::errorEventHalfway(std::string text, std::string errorType, std::string message) {
    // The parameter hides the factory of the same name, hence the qualified call.
    Answer answer = Answer::text(std::move(text));
    // Counts the pieces as the stream will cut them and takes half, rounded down: 7 pieces stop
    // after 3, and a single piece gives 0, an error before any text. The count rests on
    // graphemesPerDelta as it is now, so changing that field afterwards moves the cut.
    answer.errorAfterDeltas = graphemePieces(answer.content, answer.graphemesPerDelta).size() / 2;
    answer.errorType = std::move(errorType);
    answer.errorMessage = std::move(message);
    return answer;
}

Answer Answer::fallback(std::string text) {
    Answer answer = Answer::text(std::move(text));
    answer.fallbackBlock = true;
    return answer;
}

// The piece is not sent once but repeated after every pause, until the client goes away or the
// server stops. Such an answer never reaches its end events.
Answer Answer::slow(std::chrono::milliseconds pause, std::string piece) {
    Answer answer;
    answer.kind = Kind::slow;
    answer.pause = pause;
    answer.content = std::move(piece);
    return answer;
}

// The function receives the request's JSON body, or the params of the single entry when the answer
// is used in a batch.
Answer Answer::fromRequest(BodyFromRequest make) {
    Answer answer;
    answer.textFromRequest = std::move(make);
    return answer;
}

std::optional<std::string> FakeAnthropicAPI::RecordedRequest::header(std::string_view name) const {
    // record() stores the field names in lower case, so only the wanted name has to be lowered
    // here. For a repeated header the first stored value is returned.
    const std::string wanted = lowercased(std::string(name));
    for (const auto& [field, value] : headers)
        if (field == wanted) return value;
    return std::nullopt;
}

// -------------------------------------------------------------------------------------------------
// The server

FakeAnthropicAPI::FakeAnthropicAPI(std::string apiKey)
    : apiKey_(std::move(apiKey)), now_(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())) {
    // Created in the constructor's body, once apiKey_ and now_ have their values, because the
    // handlers read both through `this`.
    server_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) {
        server.Post(std::string(messagesPath),
                    [this](const httplib::Request& request, httplib::Response& response) { serve(request, response, false); });
        server.Post(std::string(countTokensPath),
                    [this](const httplib::Request& request, httplib::Response& response) { serve(request, response, true); });
        auto batches = [this](const httplib::Request& request, httplib::Response& response) {
            serveBatches(request, response);
        };
        server.Post(std::string(batchesPath), batches);
        // The capture groups tell serveBatches which route matched: an id alone gives two matches,
        // an id with an action gives three, and the plain batches path gives no group.
        server.Get(R"(/v1/messages/batches/([^/]+))", batches);
        server.Get(R"(/v1/messages/batches/([^/]+)/(results))", batches);
        server.Post(R"(/v1/messages/batches/([^/]+)/(cancel))", batches);
    });
}

FakeAnthropicAPI::~FakeAnthropicAPI() {
    // Must come before the server is destroyed: a slow answer with a patient client ends only when
    // it sees this flag. Resetting the server here, and not leaving it to member order, takes it
    // down while the members its handlers use still exist.
    stopping_ = true;
    server_.reset();
}

std::string FakeAnthropicAPI::baseURL() const { return server_->baseURL(); }
int FakeAnthropicAPI::port() const { return server_->port(); }

void FakeAnthropicAPI::enqueue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void FakeAnthropicAPI::respondWith(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeAnthropicAPI::enqueueCountTokens(Answer answer) {
    std::lock_guard lock(mutex_);
    countAnswers_.push_back(std::move(answer));
}

std::size_t FakeAnthropicAPI::pendingAnswers() const {
    std::lock_guard lock(mutex_);
    // Answers queued for batch polls are not included.
    return answers_.size() + countAnswers_.size();
}

std::vector<FakeAnthropicAPI::RecordedRequest> FakeAnthropicAPI::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeAnthropicAPI::RecordedRequest> FakeAnthropicAPI::requests(std::string_view path) const {
    std::vector<RecordedRequest> matching;
    // Walks a copy made under the lock by the other overload, so moving the elements out leaves
    // the recorded requests untouched.
    for (auto& request : requests())
        if (request.path == path) matching.push_back(std::move(request));
    return matching;
}

void FakeAnthropicAPI::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::size_t FakeAnthropicAPI::disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
}

bool FakeAnthropicAPI::waitForDisconnects(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // `count` is the total since the fake was made, not since this call, so disconnects that have
    // already happened satisfy it at once. Returns false when the time runs out first.
    return changed_.wait_for(lock, timeout, [&] { return disconnects_ >= count; });
}

void FakeAnthropicAPI::noteDisconnect() {
    std::lock_guard lock(mutex_);
    ++disconnects_;
    changed_.notify_all();
}

std::int64_t FakeAnthropicAPI::tokenCount(const JSONValue& body) {
    // One token for every four bytes of encoded JSON, rounded down, plus one: 30 bytes of system
    // and 50 of messages give 1 + 80 / 4 = 21. The result is never zero.
    return 1 + static_cast<std::int64_t>((body["system"].encoded().size() + body["messages"].encoded().size()) / 4);
}

std::string FakeAnthropicAPI::htmlPage(int status) {
    const std::string title = std::to_string(status) + " " + (status == 502 ? "Bad Gateway" : "Server Error");
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
           "</h1></center>\r\n<hr><center>cloudflare</center>\r\n</body>\r\n</html>\r\n";
}

/// One generation request being answered; it stops counting at `leave` or when dropped.
struct FakeAnthropicAPI::Flight {
    std::function<void()> onLeave;
    std::atomic<bool> left{false};
    void leave() {
        // The exchange lets onLeave run once only, though both the stream and the destructor call
        // this. onLeave locks mutex_, so neither may happen while the calling thread holds it.
        if (!left.exchange(true)) onLeave();
    }
    ~Flight() { leave(); }
};

// To be called with mutex_ held, as serve does; it does not lock by itself. The recorded number
// includes the request itself, so a lone request sees 1.
std::shared_ptr<FakeAnthropicAPI::Flight> FakeAnthropicAPI::enterFlight(RecordedRequest& recorded) {
    auto flight = std::make_shared<Flight>();
    flight->onLeave = [this] {
        std::lock_guard lock(mutex_);
        --inFlight_;
    };
    recorded.generationsInFlight = ++inFlight_;
    return flight;
}

std::optional<Answer> FakeAnthropicAPI::takeAnswer(bool counting, const JSONValue& body) {
    std::unique_lock lock(mutex_);
    // Queued answers go before the responder, and the responder serves generation only. An empty
    // result leaves the default to the caller: the estimated count or the default text.
    auto& queue = counting ? countAnswers_ : answers_;
    if (queue.empty() && !counting && responder_) {
        // The responder is copied and called without the lock, so it may use the fake's own
        // methods, and a slow one does not hold up other requests.
        Responder responder = responder_;
        lock.unlock();
        return responder(body);
    }
    if (queue.empty()) return std::nullopt;
    Answer answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}

namespace {

FakeAnthropicAPI::RecordedRequest record(const httplib::Request& request) {
    FakeAnthropicAPI::RecordedRequest recorded{.method = request.method, .path = request.path, .rawBody = request.body};
    for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(lowercased(name), value);
    try {
        recorded.body = JSONValue::parse(request.body);
    } catch (const JSONError&) {
        // A null body marks text that did not parse. The callers test for it, so a request whose
        // body is the literal `null` is refused with the same message.
        recorded.body = JSONValue();
    }
    return recorded;
}

Check checkRequest(const httplib::Request& request, const FakeAnthropicAPI::RecordedRequest& recorded,
                   const std::string& key, bool counting) {
    // Headers come before the body, so a bad key is reported as such even when the JSON is broken
    // too.
    if (auto bad = checkHeaders(request, key, counting)) return bad;
    if (recorded.body.isNull()) return invalid("body: not a valid JSON text");
    return checkBody(recorded.body, counting);
}

void answerPlain(const Answer& answer, httplib::Response& response) {
    response.status = answer.httpStatus;
    if (answer.retryAfter) response.set_header("retry-after", *answer.retryAfter);
    response.set_content(answer.body, answer.contentType.c_str());
}

}  // namespace

void FakeAnthropicAPI::serve(const httplib::Request& request, httplib::Response& response, bool counting) {
    RecordedRequest recorded = record(request);
    const Check refusal = checkRequest(request, recorded, apiKey_, counting);
    if (refusal) recorded.rejection = refusal->message;
    // Copied now because `recorded` is moved into the list below, while the answer still needs the
    // body.
    const JSONValue body = recorded.body;
    std::shared_ptr<Flight> flight;
    {
        std::lock_guard lock(mutex_);
        // Counted and recorded under one lock, so the numbers in flight follow the order of the
        // records. Refused requests and token counts are recorded but do not count as in flight.
        if (!refusal && !counting) flight = enterFlight(recorded);
        requests_.push_back(std::move(recorded));
    }
    response.set_header("request-id", "req_fake");
    // Returns before takeAnswer, so a refused request leaves the queue as it was for the next one.
    if (refusal) return answerPlain(Answer::raw(refusal->status, errorBody(refusal->status, refusal->message)), response);
    std::optional<Answer> answer = takeAnswer(counting, body);
    // The flight is dropped when this function returns, which is before httplib writes the
    // response, so a plain answer no longer counts by the time the client has it.
    if (answer && answer->kind == Answer::Kind::plain) return answerPlain(*answer, response);
    // Only a plain queued answer replaces the estimate; any other kind has been taken from the
    // queue by now, but its content is not used.
    if (counting) {
        const JSONValue count = JSONValue::object({{"input_tokens", tokenCount(body)}});
        return answerPlain(Answer::raw(200, count.encoded()), response);
    }
    if (answer && answer->kind == Answer::Kind::slow)
        return slowAnswer(std::move(*answer), body, response, std::move(flight));
    streamAnswer(answer ? std::move(*answer) : Answer::text(std::string(defaultText)), body, response,
                 std::move(flight));
}

void FakeAnthropicAPI::streamAnswer(Answer answer, const JSONValue& body, httplib::Response& response,
                                    std::shared_ptr<Flight> flight) {
    // Shared, because the provider runs after this function has returned and its local variables
    // are gone.
    auto bytes = std::make_shared<const std::string>(streamText(answer, body));
    response.set_header("cache-control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, bytes, sizes = answer.chunkSizes, pause = answer.chunkPause, flight](std::size_t, httplib::DataSink& sink) {
            std::size_t turn = 0;
            // Cuts the stream by bytes, so a boundary can fall within an event or a character,
            // which is what the client's parser has to withstand. Sizes {3, 5} send 20 bytes as 3,
            // 5, 3, 5, 3 and 1.
            for (std::size_t at = 0; at < bytes->size(); ++turn) {
                if (stopping_) return false;
                const std::size_t length = std::min(pieceSize(sizes, turn), bytes->size() - at);
                // Before the last bytes go out, so that the client cannot start its next
                // request while this one still counts.
                if (at + length == bytes->size() && flight) flight->leave();
                // The client has gone; this is not counted among the disconnects, which only slow
                // answers note.
                if (!sink.write(bytes->data() + at, length)) return false;
                at += length;
                // The pause comes after each full round of sizes, not after each piece: with {3,
                // 5} it follows the second and the fourth write. With no sizes given it follows
                // every piece.
                if (pause.count() > 0 && (turn + 1) % std::max<std::size_t>(sizes.size(), 1) == 0)
                    std::this_thread::sleep_for(pause);
            }
            sink.done();
            return true;
        });
}

void FakeAnthropicAPI::slowAnswer(Answer answer, const JSONValue& body, httplib::Response& response,
                                  std::shared_ptr<Flight> flight) {
    // The usage is worked out for an empty text, since the amount sent depends on how long the
    // client stays.
    const std::string start = messageStart(requestModel(body), usageFor(answer, "", body)) +
                              blockStart(0, JSONValue::object({{"type", "text"}, {"text", ""}}));
    response.set_header("cache-control", "no-cache");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, start, delta = textDelta(0, answer.content), pause = answer.pause, flight](std::size_t,
                                                                                           httplib::DataSink& sink) {
            // A client that has gone away shows as a failed write: the kernel refuses the
            // second write after the peer's reset. So that it shows soon in a long pause too,
            // the pause is filled with a comment line sent a colon at a time; the client gets
            // no whole line before the next delta.
            bool written = sink.write(start.data(), start.size());
            // Each round is one pause and then one delta. The flag is tested in both loops so that
            // shutdown need not wait for a long pause to end.
            while (written && !stopping_) {
                bool commentOpen = false;
                for (auto waited = 0ms; written && waited < pause && !stopping_;) {
                    std::this_thread::sleep_for(5ms);
                    waited += 5ms;
                    // A pause of 250 ms sends a colon at 100 and at 200 ms. A pause under 100 ms
                    // sends none, and then there is no open line to close.
                    if (waited % 100ms == 0ms) written = commentOpen = sink.write(":", 1);
                }
                // Ends the comment line; otherwise the delta's "event:" would continue it and be
                // ignored by the client along with it.
                if (written && commentOpen) written = sink.write("\n", 1);
                if (written) written = sink.write(delta.data(), delta.size());
            }
            // Leaves before the disconnect is noted, so a test woken by waitForDisconnects finds
            // the request no longer in flight.
            if (flight) flight->leave();
            // Reached with `written` still true when the server is stopping, which is not the
            // client's doing and is not counted.
            if (!written) noteDisconnect();
            return false;
        });
}

// -------------------------------------------------------------------------------------------------
// Message batches

namespace {

std::string timestamp(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // Splits the time into whole days for the date and the rest for the clock. A four-digit year
    // gives 27 characters, well within the buffer.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    // With a fraction, as the service writes them.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.100435Z", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

Check checkBatchHeaders(const httplib::Request& request, const std::string& key, bool creating) {
    // Creating a batch needs the same headers as a generation request. Polling, cancelling and
    // fetching results need just the key and the version, with no content type or beta header.
    if (creating) return checkHeaders(request, key, false);
    if (!request.has_header("x-api-key")) return Refusal{401, "x-api-key header is required"};
    if (request.get_header_value("x-api-key") != key) return Refusal{401, "invalid x-api-key"};
    return checkHeader(request, "anthropic-version", FakeAnthropicAPI::apiVersion);
}

Check checkBatchBody(const JSONValue& body) {
    if (auto bad = checkMembers(body, "", {"requests"}, {"requests"})) return bad;
    const JSONValue::Array* requests = body["requests"].array();
    if (!requests || requests->empty()) return invalid("requests: at least one request is required");
    if (requests->size() > 100000) return invalid("requests: at most 100000 requests per batch");
    static const std::regex idPattern("^[a-zA-Z0-9_-]{1,64}$");
    // Ids have to be unique within one batch, as results are matched to requests by them; the same
    // id may be used again in another batch.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < requests->size(); ++i) {
        const JSONValue& entry = requests->at(i);
        const std::string where = "requests." + std::to_string(i) + ".";
        if (auto bad = checkMembers(entry, where, {"custom_id", "params"}, {"custom_id", "params"})) return bad;
        const std::string* id = entry["custom_id"].string();
        if (!id || !std::regex_match(*id, idPattern))
            return invalid(where + "custom_id: String should match pattern '^[a-zA-Z0-9_-]{1,64}$'");
        if (!ids.insert(*id).second) return invalid(where + "custom_id: duplicate custom_id \"" + *id + "\"");
        // The entry's own error gets the position in front, as in "requests.2.params.max_tokens:
        // Input should be a positive integer". One bad entry refuses the whole batch.
        if (auto bad = checkBody(entry["params"], false, true)) return Refusal{400, where + "params." + bad->message};
    }
    return std::nullopt;
}

// The counterpart of streamText for a batch result: the same blocks in the same order, but as one
// finished message with the final output count. Settings for deltas, chunks and pauses play no
// part.
JSONValue wholeMessage(const Answer& answer, const JSONValue& params) {
    const std::string text = answer.textFromRequest ? answer.textFromRequest(params) : answer.content;
    const Usage usage = usageFor(answer, text, params);
    JSONValue::Array content;
    if (answer.fallbackBlock)
        content.push_back(JSONValue::object({{"type", "fallback"}, {"model", FakeAnthropicAPI::fallbackModel}}));
    if (!answer.thinking.empty())
        content.push_back(JSONValue::object({{"type", "thinking"}, {"thinking", answer.thinking}, {"signature", "c2lnbmF0dXJl"}}));
    content.push_back(JSONValue::object({{"type", "text"}, {"text", text}}));
    JSONValue::Object message{
        {"id", "msg_fake_batch"},
        {"type", "message"},
        {"role", "assistant"},
        {"model", answer.model.value_or(requestModel(params))},
        {"content", std::move(content)},
        {"stop_reason", answer.stopReason ? JSONValue(*answer.stopReason) : JSONValue()},
        {"stop_sequence", nullptr},
        {"usage", JSONValue::object({{"input_tokens", usage.inputTokens},
                                     {"cache_creation_input_tokens", usage.cacheCreationTokens},
                                     {"cache_read_input_tokens", usage.cacheReadTokens},
                                     {"output_tokens", usage.outputTokens}})}};
    if (answer.stopCategory || answer.stopReason == "refusal")
        message["stop_details"] = JSONValue::object(
            {{"type", "refusal"}, {"category", answer.stopCategory ? JSONValue(*answer.stopCategory) : JSONValue()}});
    return message;
}

}  // namespace

void FakeAnthropicAPI::setBatchOutcomes(BatchOutcomes outcomes) {
    std::lock_guard lock(mutex_);
    // processBatches calls this function with mutex_ held, so it must not call a method of the
    // fake that locks. It is given the entry's custom id.
    outcomes_ = std::move(outcomes);
}

void FakeAnthropicAPI::setNow(std::chrono::sys_seconds now) {
    std::lock_guard lock(mutex_);
    // The fake's clock stands still between calls, which makes the batch times exact for a test.
    // Batches already made keep their times.
    now_ = now;
}

void FakeAnthropicAPI::enqueueBatchPoll(Answer answer) {
    std::lock_guard lock(mutex_);
    pollAnswers_.push_back(std::move(answer));
}

std::vector<FakeAnthropicAPI::Batch> FakeAnthropicAPI::batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
}

// The caller must hold mutex_ and use the pointer only while holding it, since a new batch can
// move the others in memory.
FakeAnthropicAPI::Batch* FakeAnthropicAPI::findBatch(const std::string& id) {
    for (auto& batch : batches_)
        if (batch.id == id) return &batch;
    return nullptr;
}

std::string FakeAnthropicAPI::resultLine(const std::string& customID, const JSONValue& params, BatchOutcome outcome) {
    JSONValue result;
    switch (outcome) {
        case BatchOutcome::succeeded: {
            // Batches draw from the same queue and responder as streamed requests. takeAnswer
            // locks mutex_, so a succeeded outcome must be made without holding it; the other
            // outcomes take no lock.
            std::optional<Answer> answer = takeAnswer(false, params);
            result = JSONValue::object({{"type", "succeeded"},
                                        {"message", wholeMessage(answer ? *answer : Answer::text(std::string(defaultText)), params)}});
            break;
        }
        case BatchOutcome::errored:
            result = JSONValue::object({{"type", "errored"}, {"error", JSONValue::parse(errorBody(500, "Internal server error"))}});
            break;
        case BatchOutcome::canceled: result = JSONValue::object({{"type", "canceled"}}); break;
        case BatchOutcome::expired: result = JSONValue::object({{"type", "expired"}}); break;
    }
    return JSONValue::object({{"custom_id", customID}, {"result", result}}).encoded();
}

// Works in three steps: chooses entries under the lock, makes each result without it, and locks
// again to store. The middle step calls takeAnswer, which locks by itself and may run a test's
// responder. Returns the number of entries handled.
std::size_t FakeAnthropicAPI::processBatches(std::size_t count) {
    struct Work {
        std::string batch, customID;
        JSONValue params;
        BatchOutcome outcome;
    };
    std::vector<Work> work;
    {
        std::lock_guard lock(mutex_);
        for (auto& batch : batches_) {
            if (batch.status == "ended") continue;
            const bool cancelled = batch.cancelRequested;
            // `count` applies to each batch, as `taken` starts anew: with two batches of 5 and a
            // count of 2, four entries are handled. A batch being cancelled ignores the limit, and
            // all its remaining entries are taken.
            for (std::size_t i = batch.processed, taken = 0;
                 i < batch.requests.size() && (cancelled || taken < count); ++i, ++taken) {
                const auto& [id, params] = batch.requests[i];
                // Cancellation is tested first, so the test's outcome function is not asked about
                // cancelled entries.
                BatchOutcome outcome = cancelled ? BatchOutcome::canceled
                                                 : outcomes_ ? outcomes_(id) : BatchOutcome::succeeded;
                work.push_back({batch.id, id, params, outcome});
            }
        }
    }
    for (const auto& item : work) {
        std::string line = resultLine(item.customID, item.params, item.outcome);
        std::lock_guard lock(mutex_);
        // Looked up again by id, because the lock was released since the entry was chosen and an
        // earlier pointer might no longer be good.
        Batch* batch = findBatch(item.batch);
        batch->resultLines.push_back(std::move(line));
        ++batch->processed;
        switch (item.outcome) {
            case BatchOutcome::succeeded: ++batch->succeeded; break;
            case BatchOutcome::errored: ++batch->errored; break;
            case BatchOutcome::canceled: ++batch->canceled; break;
            case BatchOutcome::expired: ++batch->expired; break;
        }
    }
    std::lock_guard lock(mutex_);
    for (auto& batch : batches_) {
        // Covers batches in progress and those being cancelled alike. One with entries left keeps
        // its status, and its results stay unavailable.
        if (batch.status != "ended" && batch.processed == batch.requests.size()) {
            batch.status = "ended";
            batch.endedAt = now_;
        }
    }
    return work.size();
}

void FakeAnthropicAPI::expireBatches() {
    std::lock_guard lock(mutex_);
    for (auto& batch : batches_) {
        if (batch.status == "ended") continue;
        // `processed` serves as the cursor: with 5 requests and 2 done, entries 2 to 4 get expired
        // lines and the earlier results stay. Calling resultLine under the lock works here because
        // the expired outcome neither locks nor reads the params.
        for (; batch.processed < batch.requests.size(); ++batch.processed, ++batch.expired)
            batch.resultLines.push_back(resultLine(batch.requests[batch.processed].first, {}, BatchOutcome::expired));
        batch.status = "ended";
        batch.endedAt = now_;
    }
}

// Reads the batch without locking, so the caller holds mutex_. Every request is in one count: of 5
// with 2 handled, 3 are still processing.
JSONValue FakeAnthropicAPI::batchObject(const Batch& batch) const {
    const auto processing = static_cast<std::int64_t>(batch.requests.size() - batch.processed);
    const bool ended = batch.status == "ended";
    return JSONValue::object({
        {"id", batch.id},
        {"type", "message_batch"},
        {"processing_status", batch.status},
        {"request_counts", JSONValue::object({{"processing", processing},
                                              {"succeeded", batch.succeeded},
                                              {"errored", batch.errored},
                                              {"canceled", batch.canceled},
                                              {"expired", batch.expired}})},
        {"created_at", timestamp(batch.createdAt)},
        {"expires_at", timestamp(batch.createdAt + std::chrono::hours(24))},
        {"ended_at", batch.endedAt ? JSONValue(timestamp(*batch.endedAt)) : JSONValue()},
        {"archived_at", nullptr},
        {"cancel_initiated_at", batch.cancelRequested ? JSONValue(timestamp(batch.createdAt)) : JSONValue()},
        {"results_url", ended ? JSONValue(baseURL() + std::string(batchesPath) + "/" + batch.id + "/results") : JSONValue()},
    });
}

void FakeAnthropicAPI::serveBatches(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    // Only the route without capture groups creates a batch; cancelling is a POST too, but brings
    // an id and an action.
    const bool creating = request.method == "POST" && request.matches.size() <= 1;
    Check refusal = checkBatchHeaders(request, apiKey_, creating);
    if (!refusal && creating)
        refusal = recorded.body.isNull() ? invalid("body: not a valid JSON text") : checkBatchBody(recorded.body);
    if (refusal) recorded.rejection = refusal->message;
    const JSONValue body = recorded.body;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(recorded));
    }
    response.set_header("request-id", "req_fake");
    if (refusal) return answerPlain(Answer::raw(refusal->status, errorBody(refusal->status, refusal->message)), response);
    if (creating) return createBatch(body, response);
    // The first match is the whole path, so the id is at 1 and the action, if the route has one,
    // at 2. No action means a status poll.
    answerBatch(request.matches[1], request.matches.size() > 2 ? std::string(request.matches[2]) : "", response);
}

void FakeAnthropicAPI::createBatch(const JSONValue& body, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    // Numbered from 1 by the batches made so far; nothing here removes one, so ids stay unique.
    Batch batch{.id = "msgbatch_fake" + std::to_string(batches_.size() + 1), .status = "in_progress", .createdAt = now_};
    // The dereferences rely on checkBatchBody having passed in serveBatches: the list and each
    // custom_id are known to be there.
    for (const auto& entry : *body["requests"].array())
        batch.requests.emplace_back(*entry["custom_id"].string(), entry["params"]);
    batches_.push_back(std::move(batch));
    answerPlain(Answer::raw(200, batchObject(batches_.back()).encoded()), response);
}

void FakeAnthropicAPI::answerBatch(const std::string& id, const std::string& action, httplib::Response& response) {
    // Held to the end, because `batch` points into the shared list.
    std::unique_lock lock(mutex_);
    Batch* batch = findBatch(id);
    if (!batch) return answerPlain(Answer::status(404, std::nullopt, "no message batch " + id), response);
    // Only status polls of a known batch use up a queued poll answer; cancelling, fetching results
    // or asking for an unknown id leaves it waiting.
    if (action.empty() && !pollAnswers_.empty()) {
        Answer answer = std::move(pollAnswers_.front());
        pollAnswers_.pop_front();
        return answerPlain(answer, response);
    }
    if (action == "cancel") {
        if (batch->status == "ended") return answerPlain(Answer::status(409, std::nullopt, "the batch has already ended"), response);
        // Only marks the batch. Its open entries become canceled results, and the batch ends, at
        // the next processBatches. Cancelling again before that gives the same answer.
        batch->cancelRequested = true;
        batch->status = "canceling";
        return answerPlain(Answer::raw(200, batchObject(*batch).encoded()), response);
    }
    if (action == "results") {
        if (batch->status != "ended")
            return answerPlain(Answer::status(400, std::nullopt, "the batch is still processing"), response);
        // The service writes results in no particular order.
        std::vector<std::string> lines = batch->resultLines;
        // Shuffles a copy, with a seed made from the counts: one batch with 3 lines gives 7919 + 3
        // = 7922. The order therefore repeats from run to run of the same build, while a client
        // still has to match results by custom_id.
        std::mt19937 random(static_cast<unsigned>(batches_.size() * 7919 + lines.size()));
        std::shuffle(lines.begin(), lines.end(), random);
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        return answerPlain(Answer::raw(200, text, "application/binary"), response);
    }
    answerPlain(Answer::raw(200, batchObject(*batch).encoded()), response);
}

}  // namespace mossferry
