#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "core/common/JSONValue.h"

namespace mossferry {

/// A message batch as the service reports it when it is created, retrieved or cancelled.
struct MessageBatch {
    enum class Status { inProgress, canceling, ended };

    /// How many of the batch's requests are in each state.
    struct Counts {
        std::int64_t processing = 0;
        std::int64_t succeeded = 0;
        std::int64_t errored = 0;
        std::int64_t canceled = 0;
        std::int64_t expired = 0;
        std::int64_t total() const { return processing + succeeded + errored + canceled + expired; }
        /// Requests that ended without an answer.
        std::int64_t failed() const { return errored + canceled + expired; }
        bool operator==(const Counts&) const = default;
    };

    std::string id;
    Status status = Status::inProgress;
    Counts counts;
    std::chrono::sys_seconds createdAt{};
    std::chrono::sys_seconds expiresAt{};
    bool operator==(const MessageBatch&) const = default;

    /// Reads the service's batch object; throws `ClaudeError::batch` naming the member that
    /// is missing or malformed.
    static MessageBatch fromJSON(const JSONValue& object);
};

/// Seconds of an RFC 3339 time such as "2024-08-20T18:37:24.100435Z" or with an offset
/// ("+02:00"); the fraction is dropped. Absent when the text is not such a time.
std::optional<std::chrono::sys_seconds> parseTimestamp(std::string_view text);

}  // namespace mossferry
