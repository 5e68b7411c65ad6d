#include "core/claude/ClaudeError.h"

#include <ostream>
#include <utility>

namespace mossferry {

namespace {

std::string descriptionOf(ClaudeError::Kind kind, int status, const std::string& text,
                     const std::optional<std::string>& category) {
    switch (kind) {
        case ClaudeError::Kind::http:
            return "Claude API error " + std::to_string(status) + ": " + text;
        case ClaudeError::Kind::refusal:
            return "Claude declined this request" + (category ? " (" + *category + ")" : "") + ".";
        case ClaudeError::Kind::stream:
            return "Claude stream error: " + text;
        case ClaudeError::Kind::badOutput:
            return "Claude returned output that couldn't be parsed: " + text;
        case ClaudeError::Kind::missingAPIKey:
            return "No Anthropic API key. Add one in Settings.";
        case ClaudeError::Kind::truncated:
            return "Claude's response hit the token limit before finishing.";
        case ClaudeError::Kind::batch:
            return "Claude message batch: " + text;
    }
    return "Claude error";
}

}  // namespace

ClaudeError::ClaudeError(Kind kind, int status, std::string text,
                         std::optional<std::string> category)
    : Error(descriptionOf(kind, status, text, category)),
      kind(kind),
      status(status),
      text(std::move(text)),
      category(std::move(category)) {}

ClaudeError ClaudeError::http(int status, std::string message) {
    return ClaudeError(Kind::http, status, std::move(message), std::nullopt);
}

ClaudeError ClaudeError::refusal(std::optional<std::string> category) {
    return ClaudeError(Kind::refusal, 0, "", std::move(category));
}

ClaudeError ClaudeError::stream(std::string text) {
    return ClaudeError(Kind::stream, 0, std::move(text), std::nullopt);
}

ClaudeError ClaudeError::badOutput(std::string text) {
    return ClaudeError(Kind::badOutput, 0, std::move(text), std::nullopt);
}

ClaudeError ClaudeError::missingAPIKey() {
    return ClaudeError(Kind::missingAPIKey, 0, "", std::nullopt);
}

std::ostream& operator<<(std::ostream& out, const ClaudeError& error) {
    out << "ClaudeError(" << error.description();
    if (error.kind == ClaudeError::Kind::refusal && !error.category) out << " [no category]";
    return out << ")";
}

ClaudeError ClaudeError::truncated() {
    return ClaudeError(Kind::truncated, 0, "", std::nullopt);
}

ClaudeError ClaudeError::batch(std::string text) {
    return ClaudeError(Kind::batch, 0, std::move(text), std::nullopt);
}

}  // namespace mossferry
