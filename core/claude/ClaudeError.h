#pragma once
#include <iosfwd>
#include <optional>
#include <string>

#include "core/common/Error.h"

namespace mossferry {

/// Every failure of a Claude request, with the text shown to the user in the log and banners:
/// what happened in plain words and what to do; `details()` keeps the API's own words.
class ClaudeError : public Error {
public:
    enum class Kind { http, refusal, stream, badOutput, missingAPIKey, truncated, batch, unreachable };

    /// A response other than 200; details "Claude API error <status>: <message>".
    static ClaudeError http(int status, std::string message);
    /// Claude declined; `category` is the stop category when the stream gave one. The
    /// description says what the category covers and how to go on.
    static ClaudeError refusal(std::optional<std::string> category);
    /// No answer came, or it broke off: `cause` is the transport's failure.
    static ClaudeError unreachable(const TransportError& cause);
    /// An error event inside the stream.
    static ClaudeError stream(std::string text);
    /// An answer the caller's parser could not use.
    static ClaudeError badOutput(std::string text);
    static ClaudeError missingAPIKey();
    /// The answer stopped at the token limit.
    static ClaudeError truncated();
    /// A message batch answer the client could not use, or a request the batch did not answer.
    static ClaudeError batch(std::string text);

    Kind kind;
    int status = 0;                       ///< `http`: the HTTP status; `unreachable`: libcurl's code
    std::string text;                     ///< `http` message, `stream`, `badOutput`, `batch` and `unreachable` text
    std::optional<std::string> category;  ///< `refusal` only

    std::string details() const override;

    /// Equal when case and payload are equal.
    bool operator==(const ClaudeError& other) const {
        return kind == other.kind && status == other.status && text == other.text &&
               category == other.category;
    }

private:
    ClaudeError(Kind kind, int status, std::string text, std::optional<std::string> category);
};

/// Writes the description, for test failure messages.
std::ostream& operator<<(std::ostream& out, const ClaudeError& error);

}  // namespace mossferry
