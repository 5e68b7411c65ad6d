#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/claude/SSEParser.h"
#include "core/common/JSONValue.h"
#include "core/project/Project.h"

namespace mossferry {

/// Folds the events of one Messages stream, in order, into the answer and its metadata.
/// Events it does not understand are skipped; only an "error" event is an error.
class StreamAccumulator {
public:
    /// Applies one event; throws `ClaudeError::stream` for an "error" event.
    void consume(const SSEParser::Event& event);

    /// Applies a whole final message, as a batch answers it: its content blocks, stop
    /// reason and usage take the place of the events that would have streamed them.
    void consumeMessage(const JSONValue& message);

    /// The answer: texts of the blocks that started as "text", in block order.
    std::string text() const;

    ClaudeUsage usage;
    std::string model;                        ///< as reported by message_start; empty until then
    std::optional<std::string> stopReason;    ///< from the last message_delta that had one
    std::optional<std::string> stopCategory;  ///< from the last message_delta that had one
    bool usedFallback = false;                ///< a "fallback" block started at some point
    std::int64_t outputChars = 0;             ///< grapheme clusters received as text deltas

private:
    void startBlock(const JSONValue& root);
    void appendDelta(const JSONValue& root);

    std::map<std::int64_t, std::string> blockTypes_;
    std::map<std::int64_t, std::string> textByIndex_;
};

/// Extended grapheme clusters in UTF-8 `text`; each byte that is not UTF-8 counts as one.
std::int64_t graphemeCount(std::string_view text);

}  // namespace mossferry
