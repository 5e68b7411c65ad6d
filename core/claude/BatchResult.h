#pragma once
#include <optional>
#include <string>

#include "core/claude/ClaudeClient.h"
#include "core/common/JSONValue.h"

namespace mossferry {

/// One entry of a message batch's results: the answer to one request, or why there is none.
struct BatchResult {
    enum class Kind { succeeded, errored, canceled, expired };

    std::string customID;
    Kind kind = Kind::errored;
    /// The answer, parsed as a streamed one is; absent when it failed or was unusable.
    std::optional<ClaudeResult> answer;
    /// Why there is no answer, in words for the log and the page's row; empty with an answer.
    std::string reason;
    /// What the request cost, also when the answer was declined or cut off.
    ClaudeUsage usage;
    bool operator==(const BatchResult&) const = default;

    /// Reads one line of the results file; throws `ClaudeError::batch` when it is not a
    /// results entry. A succeeded entry whose message Claude declined or cut off comes back
    /// with that error's description as the reason.
    static BatchResult fromLine(std::string_view line);
};

}  // namespace mossferry
