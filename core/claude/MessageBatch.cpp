/*
 * Reads the service's batch object strictly: the first missing or malformed member ends the
 * reading with `ClaudeError::batch`. `fromJSON` hands statuses, counts and times to small readers
 * that throw with the member's name. `parseTimestamp` returns no value instead of throwing, and
 * `time` turns that into the error. It works by fixed character positions, so its length check
 * must precede the indexing.
 */
#include "core/claude/MessageBatch.h"

#include <charconv>

#include "core/claude/ClaudeError.h"

namespace mossferry {

namespace {

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
    // The number must fill all `count` characters: "7:" is refused for a count of two, because
    // from_chars stops at the colon.
    if (error != std::errc() || end != text.data() + at + count) return std::nullopt;
    return value;
}

/// The offset in seconds east of UTC at `at`: "Z", "+hh:mm" or "-hh:mm".
std::optional<int> offsetSeconds(std::string_view text, std::size_t at) {
    // `at` may equal the length, where substr gives an empty view; anything larger would throw.
    if (text.substr(at) == "Z" || text.substr(at) == "z") return 0;
    // The length is tested first, which keeps the indexes in range and also refuses text after the
    // offset.
    if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':')
        return std::nullopt;
    auto hours = digits(text, at + 1, 2), minutes = digits(text, at + 4, 2);
    if (!hours || !minutes) return std::nullopt;
    // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
    const int seconds = *hours * 3600 + *minutes * 60;
    return text[at] == '-' ? -seconds : seconds;
}

MessageBatch::Status statusNamed(const std::string& name) {
    if (name == "in_progress") return MessageBatch::Status::inProgress;
    if (name == "canceling") return MessageBatch::Status::canceling;
    if (name == "ended") return MessageBatch::Status::ended;
    throw ClaudeError::batch("unknown processing_status \"" + name + "\"");
}

std::int64_t count(const JSONValue& counts, const char* name) {
    auto value = counts[name].integer();
    // An absent member fails like a malformed one; zero is a valid count.
    if (!value || *value < 0) throw ClaudeError::batch(std::string("request_counts.") + name + " is not a count");
    return *value;
}

std::chrono::sys_seconds time(const JSONValue& object, const char* name) {
    const std::string* text = object[name].string();
    auto parsed = text ? parseTimestamp(*text) : std::nullopt;
    if (!parsed) throw ClaudeError::batch(std::string(name) + " is not a time");
    return *parsed;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseTimestamp(std::string_view text) {
    using namespace std::chrono;
    // Twenty characters is the shortest form, 19 for date and time plus "Z". This makes the fixed
    // positions here and the read at index 19 below valid.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    // Second 60 is let through for leap seconds; the sum at the end carries it, so 23:59:60
    // becomes midnight of the next day.
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                              std::chrono::day(unsigned(*day))};
    // Catches days the month does not have, such as 30 February.
    if (!date.ok()) return std::nullopt;
    std::size_t at = 19;
    if (text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    auto offset = offsetSeconds(text, at);
    if (!offset) return std::nullopt;
    // The offset is east of UTC, so it is subtracted: 12:00 at "+02:00" is 10:00 UTC.
    return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - seconds(*offset);
}

MessageBatch MessageBatch::fromJSON(const JSONValue& object) {
    const std::string* id = object["id"].string();
    const std::string* status = object["processing_status"].string();
    if (!id || id->empty()) throw ClaudeError::batch("the answer has no batch id");
    if (!status) throw ClaudeError::batch("the answer has no processing_status");
    const JSONValue& counts = object["request_counts"];
    MessageBatch batch;
    batch.id = *id;
    batch.status = statusNamed(*status);
    // Filled by position, so the order must match the declaration of Counts; all are the same
    // type, and a swap would still compile.
    batch.counts = {count(counts, "processing"), count(counts, "succeeded"), count(counts, "errored"),
                    count(counts, "canceled"), count(counts, "expired")};
    batch.createdAt = time(object, "created_at");
    batch.expiresAt = time(object, "expires_at");
    return batch;
}

}  // namespace mossferry
