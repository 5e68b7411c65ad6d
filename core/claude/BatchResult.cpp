/*
 * Turns one line of a batch's results into a BatchResult. fromLine checks the line's shape and
 * picks the kind from the result type; a succeeded message goes through the accumulator used for
 * streamed answers, and other kinds get a reason in words. Only a line that cannot be understood
 * throws, so a failed request is an ordinary return value.
 */
#include "core/claude/BatchResult.h"

#include "core/claude/StreamAccumulator.h"

namespace mossferry {

namespace {

BatchResult succeeded(BatchResult entry, const JSONValue& message) {
    StreamAccumulator accumulator;
    accumulator.consumeMessage(message);
    // Copied before finishedAnswer can throw, so a declined or cut-off answer still reports its
    // cost.
    entry.usage = accumulator.usage;
    try {
        entry.answer = finishedAnswer(accumulator);
    } catch (const ClaudeError& error) {
        entry.reason = error.description();
    }
    return entry;
}

// Type "x" with message "y" gives "Claude API error (x): y"; with neither it reads "Claude API
// error: no message". An error object without the outer wrapper is read directly.
std::string errorReason(const JSONValue& result) {
    // The entry holds the API's error object: {"type": "error", "error": {type, message}}.
    const JSONValue& error = result["error"]["error"].object() ? result["error"]["error"] : result["error"];
    const std::string* type = error["type"].string();
    const std::string* message = error["message"].string();
    std::string reason = "Claude API error";
    if (type) reason += " (" + *type + ")";
    return reason + ": " + (message ? *message : std::string("no message"));
}

}  // namespace

BatchResult BatchResult::fromLine(std::string_view line) {
    JSONValue root;
    try {
        root = JSONValue::parse(line);
    } catch (const JSONError& error) {
        throw ClaudeError::batch("a results line is not JSON (" + error.description() + ")");
    }
    // Both pointers refer into `root`, which must outlive them.
    const std::string* id = root["custom_id"].string();
    const std::string* type = root["result"]["type"].string();
    if (!id || !type) throw ClaudeError::batch("a results line has no custom_id or result type");
    BatchResult entry;
    entry.customID = *id;
    if (*type == "succeeded") {
        entry.kind = Kind::succeeded;
        return succeeded(std::move(entry), root["result"]["message"]);
    }
    if (*type == "errored") {
        entry.kind = Kind::errored;
        entry.reason = errorReason(root["result"]);
    } else if (*type == "canceled") {
        entry.kind = Kind::canceled;
        entry.reason = "The batch was cancelled before this page was rebuilt.";
    } else if (*type == "expired") {
        entry.kind = Kind::expired;
        entry.reason = "The batch expired before this page was rebuilt; rebuild it again.";
    } else {
        // An unknown type is refused rather than passed off as one of the four kinds.
        throw ClaudeError::batch("unknown result type \"" + *type + "\" for " + *id);
    }
    return entry;
}

}  // namespace mossferry
