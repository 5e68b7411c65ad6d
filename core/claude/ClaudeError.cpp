/*
 * Turns each kind of failure into an exception with text for the user. The named factories fill in
 * the payload their kind uses and call one private constructor, which works out the description
 * for the Error base at construction. `details` builds the technical wording from the stored
 * fields when asked. `status` holds an HTTP status for one kind and a transport code for another,
 * so `kind` has to be checked before it is read.
 */
#include "core/claude/ClaudeError.h"

#include <ostream>
#include <utility>

#include "core/net/TransportReason.h"

namespace mossferry {

namespace {

/// What a refusal category covers, in words for someone who asked for a web page.
std::string categoryMeaning(const std::optional<std::string>& category) {
    // The result is inserted between two sentences, so each non-empty text below starts with its
    // own space and an absent category adds nothing.
    if (!category) return "";
    if (*category == "cyber") return " Its safety check took the request as possible help with attacking computer systems.";
    if (*category == "cryptanalysis") return " Its safety check took the request as possible help with breaking encryption.";
    if (*category == "bio") return " Its safety check took the request as possible help with biological harm.";
    if (*category == "frontier_llm") return " Its safety check took the request as possible help with building a competing AI model.";
    if (*category == "reasoning_extraction") return " Its safety check took the request as asking for its internal reasoning.";
    // A category without wording of its own is shown by its raw name, so a new one still gives a
    // complete sentence.
    return " Its safety check flagged the request (" + *category + ").";
}

std::string httpDescription(int status, const std::string& text) {
    // Tested first, and the server's message is left out: the advice is the same whatever it said.
    // `details` still has it.
    if (status == 401 || status == 403) return "Anthropic refused the API key. Check the key in Settings.";
    const std::string said = text.empty() ? "" : " (it said: " + text + ")";
    // This wording is chosen independently of `isRetryableStatus`, so a change to one leaves the
    // other as it is.
    if (status == 429 || status == 529 || status >= 500) {
        return "Claude is busy or limiting requests right now" + said + ". Wait a few minutes and try again.";
    }
    return "Claude refused the request (error " + std::to_string(status) + (text.empty() ? "" : ": " + text) + ").";
}

std::string descriptionOf(ClaudeError::Kind kind, int status, const std::string& text,
                          const std::optional<std::string>& category) {
    // There is no default case, so compilers that check enum switches can point out a new Kind
    // without a text. The return after the switch is reached only by a value outside the
    // enumerators.
    switch (kind) {
        case ClaudeError::Kind::http:
            return httpDescription(status, text);
        case ClaudeError::Kind::refusal:
            return "Claude declined to rebuild this page." + categoryMeaning(category) +
                   " Ordinary pages sometimes trip it: try again, or change the instruction with Revise.";
        case ClaudeError::Kind::stream:
            return "Claude stopped with an error while answering (" + text + "). Try again.";
        case ClaudeError::Kind::badOutput:
            return "Claude returned output that couldn't be parsed: " + text;
        case ClaudeError::Kind::missingAPIKey:
            return "No Anthropic API key. Add one in Settings.";
        case ClaudeError::Kind::truncated:
            return "Claude's response hit the token limit before finishing.";
        case ClaudeError::Kind::batch:
            return "Claude message batch: " + text;
        // Here `status` is the transport's code, which is put into plain words; the transport's
        // own description in `text` is left to `details`.
        case ClaudeError::Kind::unreachable:
            return "Claude didn't answer (" + TransportReason::plainWords(status) +
                   "). Check your connection and try again.";
    }
    return "Claude error";
}

}  // namespace

// The base is initialized before the members, so `descriptionOf` reads `text` and `category`
// before the moves below empty them. The description therefore has to stay in the base
// initializer.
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
    // `status` and `text` are unused for this kind; both the description and `details` work from
    // the category.
    return ClaudeError(Kind::refusal, 0, "", std::move(category));
}

ClaudeError ClaudeError::unreachable(const TransportError& cause) {
    // Keeps both forms of the cause: the code for the user's wording, the description for
    // `details`.
    return ClaudeError(Kind::unreachable, cause.code, cause.description(), std::nullopt);
}

std::string ClaudeError::details() const {
    switch (kind) {
        case Kind::http:
            return "Claude API error " + std::to_string(status) + ": " + text;
        case Kind::refusal:
            return "stop reason refusal" + (category ? ", category " + *category : std::string());
        case Kind::stream:
        case Kind::unreachable:
            return text;
        // Bad output and batch errors already have their text in the description, and the missing
        // key and truncated kinds carry none, so there is nothing to add.
        default:
            return {};
    }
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
    // Without a category the description has no sentence about it, so its absence is written out
    // to make a failed comparison readable.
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
