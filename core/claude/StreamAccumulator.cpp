/*
 * Rebuilds one answer from the events of a stream, or from a finished message replayed through the
 * same helpers. `consume` dispatches on the event's type: block events fill two maps keyed by
 * block index, message events set model, usage and stop fields. Events have to come in stream
 * order, because a block's start sets the entry its deltas append to. `text` joins the blocks only
 * when asked. A change to a helper affects streamed and batched answers alike.
 */
#include "core/claude/StreamAccumulator.h"

#include <utf8proc.h>

#include "core/claude/ClaudeError.h"
#include "core/common/JSONValue.h"
#include "core/common/Text.h"

namespace mossferry {

namespace {

std::int64_t countOrZero(const JSONValue& value) { return value.integer().value_or(0); }

void startMessage(StreamAccumulator& into, const JSONValue& root) {
    const JSONValue* message = root.find("message");
    if (!message) return;
    if (const std::string* model = (*message)["model"].string()) into.model = *model;
    const JSONValue* usage = message->find("usage");
    if (!usage) return;
    // An absent or non-integer count becomes zero, replacing what was there.
    into.usage.inputTokens = countOrZero((*usage)["input_tokens"]);
    into.usage.cacheReadTokens = countOrZero((*usage)["cache_read_input_tokens"]);
    into.usage.cacheCreationTokens = countOrZero((*usage)["cache_creation_input_tokens"]);
    into.usage.outputTokens = countOrZero((*usage)["output_tokens"]);
}

void applyMessageDelta(StreamAccumulator& into, const JSONValue& root) {
    // Each field changes only when the event has it, so a later delta without a stop reason keeps
    // the earlier one.
    if (const std::string* reason = root["delta"]["stop_reason"].string()) into.stopReason = *reason;
    if (const std::string* category = root["delta"]["stop_details"]["category"].string()) {
        into.stopCategory = *category;
    }
    // Replaces the count, does not add to it: 1 at the start and 250 here gives 250.
    if (auto output = root["usage"]["output_tokens"].integer()) into.usage.outputTokens = *output;
}

[[noreturn]] void throwStreamError(const JSONValue& root, const std::string& data) {
    const JSONValue& error = root["error"];
    const std::string* message = error["message"].string();
    const std::string* kind = error["type"].string();
    // Without a message the raw event data is used, so the error still says something.
    throw ClaudeError::stream((kind ? *kind : std::string("error")) + ": " +
                              (message ? *message : data));
}

}  // namespace

std::int64_t graphemeCount(std::string_view text) {
    std::int64_t count = 0;
    // Carried from one pair to the next, because some breaks depend on more than two code points,
    // as in flags and joined emoji.
    utf8proc_int32_t state = 0;
    // Negative means no usable predecessor, so the first code point always opens a cluster. "e"
    // with a combining accent counts 1; "a", an invalid byte and then that accent count 3.
    std::int32_t previous = -1;
    Text::forEachCodePoint(text, [&](Text::CodePoint point) {
        // A byte that is not UTF-8 stands alone and breaks any cluster around it.
        if (point.value < 0 || previous < 0 ||
            utf8proc_grapheme_break_stateful(previous, point.value, &state)) {
            ++count;
        }
        if (point.value < 0) state = 0;
        previous = point.value;
    });
    return count;
}

void StreamAccumulator::consume(const SSEParser::Event& event) {
    // Declared outside the try so that it covers parsing alone; the error thrown for an "error"
    // event is raised after it and reaches the caller.
    JSONValue root;
    try {
        root = JSONValue::parse(event.data);
    } catch (const JSONError&) {
        return;  // a malformed event is skipped, not reported
    }
    const std::string* type = root["type"].string();
    if (!type) return;
    if (*type == "message_start") {
        startMessage(*this, root);
    } else if (*type == "content_block_start") {
        startBlock(root);
    } else if (*type == "content_block_delta") {
        appendDelta(root);
    } else if (*type == "message_delta") {
        applyMessageDelta(*this, root);
    } else if (*type == "error") {
        throwStreamError(root, event.data);
    }
}

void StreamAccumulator::consumeMessage(const JSONValue& message) {
    // Wrapped to look like the root of a message_start event, which is what `startMessage` reads.
    startMessage(*this, JSONValue::object({{"message", message}}));
    const JSONValue::Array* blocks = message["content"].array();
    for (std::size_t i = 0; blocks && i < blocks->size(); ++i) {
        // A finished message has no block indexes, so the position in the array stands in for
        // them.
        const auto index = static_cast<std::int64_t>(i);
        JSONValue block = (*blocks)[i];
        startBlock(JSONValue::object({{"index", index}, {"content_block", block}}));
        // `startBlock` stores the initial text without counting it, so it is counted here.
        if (const std::string* text = block["text"].string())
            outputChars += graphemeCount(*text);
    }
    // The finished message has its stop reason at the top level, where a delta has it, so the
    // message itself can pass as the delta.
    applyMessageDelta(*this, JSONValue::object({{"delta", message}, {"usage", message["usage"]}}));
}

void StreamAccumulator::startBlock(const JSONValue& root) {
    auto index = root["index"].integer();
    if (!index) return;
    const std::string* blockType = root["content_block"]["type"].string();
    // The name "unknown" keeps a block without a type out of `text`, which accepts only "text".
    // The reference stays valid because map entries do not move.
    const std::string& kind = blockTypes_[*index] = blockType ? *blockType : "unknown";
    if (kind == "fallback") usedFallback = true;
    if (kind == "text") {
        const std::string* initial = root["content_block"]["text"].string();
        // Assigned, not appended: a second start at the same index discards the text gathered
        // there.
        textByIndex_[*index] = initial ? *initial : "";
    }
}

void StreamAccumulator::appendDelta(const JSONValue& root) {
    auto index = root["index"].integer();
    const JSONValue& delta = root["delta"];
    const std::string* deltaType = delta["type"].string();
    const std::string* text = delta["text"].string();
    // Thinking, signature and tool deltas carry no answer text.
    if (!index || !deltaType || *deltaType != "text_delta" || !text) return;
    // A delta whose block never started creates an entry here, but `text` leaves it out because it
    // has no type.
    textByIndex_[*index] += *text;
    outputChars += graphemeCount(*text);
}

std::string StreamAccumulator::text() const {
    std::string answer;
    // The map runs in ascending index, so blocks are joined in that order even if their deltas
    // arrived interleaved.
    for (const auto& [index, text] : textByIndex_) {
        auto type = blockTypes_.find(index);
        if (type != blockTypes_.end() && type->second == "text") answer += text;
    }
    return answer;
}

}  // namespace mossferry
