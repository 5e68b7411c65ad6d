/*
 * Checks how the JSON of the Message Batches API is read: its timestamps, the batch object and the
 * result lines, one JSON object per line. Text that can't be understood raises a ClaudeError, or
 * gives nullopt in the case of a timestamp. A result line that reports a failed, cancelled or
 * expired request is no such error: it becomes a BatchResult without an answer but with a reason
 * that can be shown.
 */
#include "core/claude/MessageBatch.h"

#include <gtest/gtest.h>

#include "core/claude/BatchResult.h"
#include "core/claude/ClaudeError.h"

namespace mossferry {
namespace {

using namespace std::chrono;

TEST(MessageBatchTest, Timestamps) {
    const sys_seconds noon = sys_days(2024y / August / 20) + 12h;
    // Offsets are taken off to reach UTC: 14:30 at +02:30 and 09:00 at -03:00 are both 12:00.
    // Fractions of a second are cut, since the result counts whole seconds.
    const std::pair<const char*, std::optional<sys_seconds>> cases[] = {
        {"2024-08-20T12:00:00Z", noon},
        {"2024-08-20T12:00:00.100435Z", noon},
        {"2024-08-20T14:30:00+02:30", noon},
        {"2024-08-20T09:00:00.5-03:00", noon},
        {"2024-02-30T12:00:00Z", std::nullopt},  // no such day
        {"2024-08-20 12:00:00Z", std::nullopt},
        {"2024-08-20T12:00:00", std::nullopt},   // no offset
        {"2024-08-20T25:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, time] : cases) EXPECT_EQ(parseTimestamp(text), time) << text;
}

TEST(MessageBatchTest, ReadsTheServicesBatchObject) {
    const JSONValue object = JSONValue::parse(R"({"id": "msgbatch_01", "type": "message_batch",
        "processing_status": "in_progress", "created_at": "2024-08-20T18:37:24.100435Z",
        "expires_at": "2024-08-21T18:37:24.100435Z", "ended_at": null, "results_url": null,
        "request_counts": {"processing": 100, "succeeded": 50, "errored": 30, "canceled": 10, "expired": 10}})");
    const MessageBatch batch = MessageBatch::fromJSON(object);
    EXPECT_EQ(batch.id, "msgbatch_01");
    EXPECT_EQ(batch.status, MessageBatch::Status::inProgress);
    // The fields stand in the order processing, succeeded, errored, canceled, expired.
    EXPECT_EQ(batch.counts, (MessageBatch::Counts{100, 50, 30, 10, 10}));
    EXPECT_EQ(batch.counts.total(), 200);
    // Failed adds up errored, canceled and expired, 30 + 10 + 10; requests still processing are
    // not among them, though they do count in the total.
    EXPECT_EQ(batch.counts.failed(), 50);
    // Both times lose the same fraction, so the difference is exactly a day.
    EXPECT_EQ(batch.expiresAt - batch.createdAt, 24h);

    // These fragments leave out more than the fault they show: the last has no created_at either,
    // yet the message names the negative count.
    const std::pair<const char*, const char*> broken[] = {
        {R"({"processing_status": "ended"})", "the answer has no batch id"},
        {R"({"id": "b", "processing_status": "paused"})", "unknown processing_status \"paused\""},
        {R"({"id": "b", "processing_status": "ended", "request_counts": {"processing": -1}})",
         "request_counts.processing is not a count"},
    };
    for (const auto& [text, message] : broken) {
        try {
            MessageBatch::fromJSON(JSONValue::parse(text));
            ADD_FAILURE() << text;
        } catch (const ClaudeError& error) {
            EXPECT_EQ(error.text, message);
        }
    }
}

TEST(MessageBatchTest, ResultLinesOfEveryKind) {
    struct Case {
        const char* line;
        BatchResult::Kind kind;
        // Without a value no usable answer is expected, and reason then says why.
        std::optional<std::string> text;
        std::string reason;
    };
    // The first line joins its two text blocks without a separator and leaves the thinking block
    // out. The second was reported as succeeded and keeps that kind, but it stopped at max_tokens,
    // so its partial "<ma" is withheld and a reason given instead. Code that needs the text must
    // therefore look at answer, not at kind alone.
    const Case cases[] = {
        {R"({"custom_id": "page-1", "result": {"type": "succeeded", "message": {"model": "m", "stop_reason": "end_turn",
            "content": [{"type": "thinking", "thinking": "hm"}, {"type": "text", "text": "<main>"},
                        {"type": "text", "text": "</main>"}],
            "usage": {"input_tokens": 10, "output_tokens": 20, "cache_read_input_tokens": 3, "cache_creation_input_tokens": 4}}}})",
         BatchResult::Kind::succeeded, "<main></main>", ""},
        {R"({"custom_id": "page-2", "result": {"type": "succeeded", "message": {"stop_reason": "max_tokens",
            "content": [{"type": "text", "text": "<ma"}], "usage": {"input_tokens": 1, "output_tokens": 9}}}})",
         BatchResult::Kind::succeeded, std::nullopt, "Claude's response hit the token limit before finishing."},
        {R"({"custom_id": "page-3", "result": {"type": "errored", "error": {"type": "error",
            "error": {"type": "invalid_request_error", "message": "max_tokens: too large"}}}})",
         BatchResult::Kind::errored, std::nullopt, "Claude API error (invalid_request_error): max_tokens: too large"},
        {R"({"custom_id": "page-4", "result": {"type": "canceled"}})", BatchResult::Kind::canceled, std::nullopt,
         "The batch was cancelled before this page was rebuilt."},
        {R"({"custom_id": "page-5", "result": {"type": "expired"}})", BatchResult::Kind::expired, std::nullopt,
         "The batch expired before this page was rebuilt; rebuild it again."},
    };
    for (const auto& c : cases) {
        const BatchResult entry = BatchResult::fromLine(c.line);
        EXPECT_EQ(entry.kind, c.kind) << c.line;
        EXPECT_EQ(entry.answer ? std::optional(entry.answer->text) : std::nullopt, c.text) << c.line;
        EXPECT_EQ(entry.reason, c.reason) << c.line;
    }
    // The usage order is input, output, cache read, cache creation. Both checks pick their line by
    // index, so they depend on the order of the cases.
    EXPECT_EQ(BatchResult::fromLine(cases[0].line).usage, (ClaudeUsage{10, 20, 3, 4}));
    // Tokens are counted even when the answer was cut off and dropped.
    EXPECT_EQ(BatchResult::fromLine(cases[1].line).usage.outputTokens, 9);
    // In turn: text that is no JSON, a line without a result, and a result type that is not known.
    for (const char* broken : {"not json", R"({"custom_id": "p"})", R"({"custom_id": "p", "result": {"type": "lost"}})"})
        EXPECT_THROW(BatchResult::fromLine(broken), ClaudeError) << broken;
}

}  // namespace
}  // namespace mossferry
