/*
 * Exercises ClaudeClient over its real transport against an in-process fake of the Anthropic API.
 * A test queues answers on the fake, calls send or countTokens, then checks three sides: the
 * returned result or thrown ClaudeError, the requests the fake recorded, and the pauses the
 * sleeper was asked for. Request logs, queued answers and recorded pauses pile up within one test,
 * so loops clear the requests or bring their own sleeper before counting. Because the recording
 * sleeper stands in for real waiting, the retry schedule can be compared exactly.
 */
#include "core/claude/ClaudeClient.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/claude/Content.h"
#include "core/claude/StreamAccumulator.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;
using Clock = std::chrono::steady_clock;

const JSONValue::Array systemBlocks = {Content::text("You rebuild web pages as static HTML.", true)};
// Holds both a text and an image block, so that request bodies are compared with both kinds in
// them. The image is a few bytes and not a complete picture.
const JSONValue::Array userMessages = {
    Content::user({Content::text("Rebuild https://example.test/about"), Content::jpeg("\xFF\xD8\xFF\xE0 jpeg")})};

class ClaudeClientTest : public ::testing::Test {
protected:
    // Clients made here share the fixture's transport and the fake's address and differ only in
    // key and sleeper. The 3 is the number of retries after the first request, so one send makes
    // at most 1 + 3 = 4 requests.
    ClaudeClient clientWith(std::string key, std::shared_ptr<Sleeper> pauses) {
        return ClaudeClient(std::move(key), ClaudeClient::defaultModel, "high", *URL::parse(api.baseURL()),
                            transport, 3, std::move(pauses));
    }
    // The 64000 must stay equal to the one passed to messageBody in the streaming test, which
    // compares the two bodies. Tests that use another client call its send directly with their own
    // limit.
    ClaudeResult send(std::stop_token stop = {}, const ClaudeClient::Progress& progress = {},
                      std::optional<JSONValue> schema = std::nullopt) {
        return client.send(systemBlocks, userMessages, schema, 64000, stop, progress);
    }
    /// The `ClaudeError` that `call` throws; a failure when it throws nothing or something else.
    template <class Call>
    std::optional<ClaudeError> claudeErrorOf(Call call) {
        try {
            call();
            // ADD_FAILURE records the failure but does not leave the function, so the caller still
            // gets nullopt. Callers that dereference the result therefore need ASSERT_TRUE first,
            // while comparing the optional with an expected error is fine without it.
            ADD_FAILURE() << "no error was thrown";
        } catch (const ClaudeError& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << describe(other);
        }
        return std::nullopt;
    }
    // Sees only the fixture's own sleeper. Tests that give a client a separate RecordingSleeper
    // must read that one.
    std::vector<std::chrono::milliseconds> pauses() const { return sleeper->pauses(); }
    // Counts requests to the messages path alone, so countTokens calls do not show up here.
    std::size_t generationRequests() const { return api.requests(FakeAnthropicAPI::messagesPath).size(); }

    // The order of these members matters: client is initialized last, from the address and key of
    // api, the transport and the sleeper, and members are initialized in the order they are
    // declared.
    FakeAnthropicAPI api;
    URLSessionTransport transport;
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    ClaudeClient client = clientWith(api.apiKey(), sleeper);
};

TEST_F(ClaudeClientTest, StreamsTheAnswerWithProgressAfterEveryEvent) {
    // Combining marks, a ZWJ emoji and CJK: progress counts what the user sees as characters.
    const std::string text = "<main><h1>Cafe\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB</h1>"
                             "<p>\xE4\xBD\xA0\xE5\xA5\xBD, a page rebuilt in many small pieces.</p></main>";
    api.enqueue(Answer::text(text));
    std::vector<std::int64_t> progress;
    const ClaudeResult result = send({}, [&](std::int64_t chars) { progress.push_back(chars); });

    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rejection, std::nullopt);
    EXPECT_EQ(requests[0].header("anthropic-beta"), FakeAnthropicAPI::fallbackBeta);
    // The body that arrived is compared with the client's own builder for the same arguments, so
    // this checks that sending changes nothing, not what the builder puts in.
    EXPECT_EQ(requests[0].body, client.messageBody(systemBlocks, userMessages, std::nullopt, 64000));

    EXPECT_EQ(result.text, text);
    EXPECT_EQ(result.stopReason, "end_turn");
    EXPECT_EQ(result.model, ClaudeClient::defaultModel);
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(result.usage.inputTokens, FakeAnthropicAPI::tokenCount(requests[0].body));
    // Adding 3 before dividing rounds up to whole tokens of four bytes: the text has 91 bytes, and
    // (91 + 3) / 4 gives 23.
    EXPECT_EQ(result.usage.outputTokens, static_cast<std::int64_t>((text.size() + 3) / 4));

    // One call per event: at least one per 3-grapheme delta plus the surrounding events.
    const std::int64_t chars = graphemeCount(text);
    // The accented e and the joined emoji count as one character each, which makes 75 here, so at
    // least 75 / 3 + 4 = 29 calls are expected. It is a lower bound, so extra events do not break
    // the test.
    EXPECT_GE(static_cast<std::int64_t>(progress.size()), chars / 3 + 4);
    // Sorted, not strictly rising: an event that carries no text repeats the count before it.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 0);  // message_start comes before any text
    EXPECT_EQ(progress.back(), chars);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ClaudeClientTest, StructuredAnswerAndFallbackBlock) {
    const JSONValue schema = JSONValue::object({{"type", "object"}, {"required", JSONValue::array({"html"})}});
    // The answer is computed from the request that arrived and echoes the format type found in it.
    // Getting json_schema back therefore shows that the schema went out under
    // output_config.format.
    api.enqueue(Answer::fromRequest([](const JSONValue& body) {
        return JSONValue::object({{"html", "<p>ok</p>"},
                                  {"format", body["output_config"]["format"]["type"]}})
            .encoded();
    }));
    const ClaudeResult structured = send({}, {}, schema);
    // Compared as parsed JSON, so that spacing in the encoded text plays no part.
    EXPECT_EQ(JSONValue::parse(structured.text),
              JSONValue::object({{"html", "<p>ok</p>"}, {"format", "json_schema"}}));
    EXPECT_FALSE(structured.usedFallback);

    // Same client, no schema this time: the fallback flag must belong to the single result, since
    // it was false for the answer before.
    api.enqueue(Answer::fallback("From the fallback model."));
    const ClaudeResult fallback = send();
    EXPECT_EQ(fallback.text, "From the fallback model.");
    EXPECT_TRUE(fallback.usedFallback);
    for (const auto& request : api.requests()) EXPECT_EQ(request.rejection, std::nullopt);
}

TEST_F(ClaudeClientTest, StopReasonsOtherThanRefusalAndMaxTokensSucceed) {
    Answer noStop = Answer::text("No stop reason at all.");
    // With no stop reason in the stream, the result must carry nullopt and not an invented value,
    // and the text still counts as a complete answer.
    noStop.stopReason = std::nullopt;
    api.enqueue(noStop);
    const ClaudeResult withoutStop = send();
    EXPECT_EQ(withoutStop.text, "No stop reason at all.");
    EXPECT_EQ(withoutStop.stopReason, std::nullopt);

    Answer pause = Answer::text("Paused.");
    // A reason with no special handling is passed through to the caller unchanged.
    pause.stopReason = "pause_turn";
    api.enqueue(pause);
    EXPECT_EQ(send().stopReason, "pause_turn");
}

TEST_F(ClaudeClientTest, EachRetryableStatusIsRetriedThenSucceeds) {
    for (int status : {408, 429, 500, 502, 503, 504, 529}) {
        // A fresh sleeper for each status keeps the expected pauses at exactly two. The fake is
        // shared, so its request log is cleared as well, or the indices below would point at an
        // earlier status.
        auto pauses = std::make_shared<RecordingSleeper>();
        const ClaudeClient retrying = clientWith(api.apiKey(), pauses);
        api.clearRequests();
        api.enqueue(Answer::status(status));
        api.enqueue(Answer::status(status));
        api.enqueue(Answer::text("Recovered."));
        const ClaudeResult result = retrying.send(systemBlocks, userMessages, std::nullopt, 100, {});
        EXPECT_EQ(result.text, "Recovered.") << status;
        // The pause doubles from 2 s. Two failures before the success mean two pauses, and none
        // after the last request.
        EXPECT_EQ(pauses->pauses(), (std::vector<std::chrono::milliseconds>{2s, 4s})) << status;
        const auto requests = api.requests();
        ASSERT_EQ(requests.size(), 3u) << status;
        // Compared as raw bytes: a retry must repeat the first request exactly, not just send
        // equivalent JSON.
        EXPECT_EQ(requests[2].rawBody, requests[0].rawBody) << status;
    }
}

TEST_F(ClaudeClientTest, PersistentOverloadIsSentFourTimesThenThrown) {
    // Four failures use up the first request and all three retries.
    for (int i = 0; i < 4; ++i) api.enqueue(Answer::status(529));
    // This answer has to stay in the queue. A fifth request would take it and turn the expected
    // error into a success.
    api.enqueue(Answer::text("never read"));
    const auto error = claudeErrorOf([&] { send(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, ClaudeError::http(529, "Overloaded"));
    EXPECT_EQ(error->details(), "Claude API error 529: Overloaded");
    // One pause before each retry and none after the fourth failure, where 16 s would have come
    // next.
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
    EXPECT_EQ(generationRequests(), 4u);
    EXPECT_EQ(api.pendingAnswers(), 1u);
}

TEST_F(ClaudeClientTest, RetryAfterHeaderSetsThePause) {
    // Each retryAfter entry is the header of one 429 answer, and the pause at the same index is
    // the one it must lead to.
    struct Case {
        std::vector<std::string> retryAfter;
        std::vector<std::chrono::milliseconds> pauses;
    };
    // A number is taken as seconds, fractions included, and capped at one minute: 120 gives 60 s
    // and 0.25 gives 250 ms. A date is not read as a pause, so the usual 2, 4, 8 s apply. No case
    // may have more than three entries, because the ok answer must still arrive within four
    // requests.
    const std::vector<Case> cases = {
        {{"7"}, {7s}},
        {{"120"}, {60s}},
        {{"0.25", "1.5"}, {250ms, 1500ms}},
        {{"Wed, 21 Oct 2026 07:28:00 GMT", "Wed, 21 Oct 2026 07:28:00 GMT", "Wed, 21 Oct 2026 07:28:00 GMT"},
         {2s, 4s, 8s}},
    };
    for (const auto& c : cases) {
        auto pauses = std::make_shared<RecordingSleeper>();
        const ClaudeClient retrying = clientWith(api.apiKey(), pauses);
        for (const auto& value : c.retryAfter) api.enqueue(Answer::status(429, value));
        api.enqueue(Answer::text("ok"));
        EXPECT_EQ(retrying.send(systemBlocks, userMessages, std::nullopt, 100, {}).text, "ok");
        EXPECT_EQ(pauses->pauses(), c.pauses) << c.retryAfter.front();
    }
}

TEST_F(ClaudeClientTest, OtherStatusesAreThrownAtOnceWithTheServersMessage) {
    const std::vector<std::pair<int, std::string>> cases = {
        {400, "max_tokens: 999999 > 128000, which is the maximum allowed"},
        {403, "Your API key does not have permission to use the specified resource."},
        {404, "model: claude-nonexistent"},
        {413, "Request exceeds the maximum allowed number of bytes."},
    };
    for (const auto& [status, message] : cases) {
        // The request log is cleared for each status, so that the count below covers one send.
        api.clearRequests();
        api.enqueue(Answer::status(status, "1", message));  // retry-after alone does not make it retryable
        const auto error = claudeErrorOf([&] { send(); });
        // A mismatch or a missing error fails here without stopping the loop, as nullopt never
        // equals a ClaudeError.
        EXPECT_EQ(error, ClaudeError::http(status, message));
        EXPECT_EQ(generationRequests(), 1u) << status;
    }
    // A body that is JSON but has no string message is the message itself.
    api.enqueue(Answer::raw(400, R"({"error":{"message":7}})"));
    EXPECT_EQ(claudeErrorOf([&] { send(); }), ClaudeError::http(400, R"({"error":{"message":7}})"));
    // Covers all the sends above, since the fixture's sleeper is never reset within the test.
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ClaudeClientTest, WrongKeyIsAnAuthenticationErrorWithoutRetry) {
    // No answer is queued: the fake itself turns the key down. The message is left unchecked, only
    // kind and status are compared.
    const ClaudeClient wrongKey = clientWith("not-the-key", sleeper);
    const auto error = claudeErrorOf([&] { wrongKey.send(systemBlocks, userMessages, std::nullopt, 10, {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ClaudeError::Kind::http);
    EXPECT_EQ(error->status, 401);
    EXPECT_EQ(generationRequests(), 1u);
}

TEST_F(ClaudeClientTest, HTMLErrorPageBecomesTheMessageAfterRetries) {
    // A 502 is retryable, so the page has to be served four times before the error comes out.
    for (int i = 0; i < 4; ++i) api.enqueue(Answer::html(502));
    std::string joined = FakeAnthropicAPI::htmlPage(502);
    // The expected message is the page with its line breaks removed and nothing put in their
    // place, so "a\r\nb" becomes "ab".
    std::erase(joined, '\r');
    std::erase(joined, '\n');
    EXPECT_EQ(claudeErrorOf([&] { send(); }), ClaudeError::http(502, joined));
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
    EXPECT_EQ(generationRequests(), 4u);
}

TEST_F(ClaudeClientTest, RefusalTruncationAndErrorEventAreNotRetried) {
    // The description is the text shown to the user, so it is spelled out in full for each case
    // instead of being derived from the error.
    struct Case {
        Answer answer;
        ClaudeError error;
        std::string description;
    };
    // A refusal with a known category gets an extra sentence about it, one without leaves that
    // sentence out. Error events are reported as type and message joined by a colon, first with
    // the fake's default pair and then with an explicit one.
    const std::vector<Case> cases = {
        {Answer::refusal("cyber"), ClaudeError::refusal("cyber"),
         "Claude declined to rebuild this page. Its safety check took the request as possible help with attacking "
         "computer systems. Ordinary pages sometimes trip it: try again, or change the instruction with Revise."},
        {Answer::refusal(std::nullopt), ClaudeError::refusal(std::nullopt),
         "Claude declined to rebuild this page. Ordinary pages sometimes trip it: try again, or change the "
         "instruction with Revise."},
        {Answer::maxTokens("<main><p>Half a pa"), ClaudeError::truncated(),
         "Claude's response hit the token limit before finishing."},
        {Answer::errorEventHalfway("A long answer that breaks off in the middle of the stream."),
         ClaudeError::stream("overloaded_error: Overloaded"),
         "Claude stopped with an error while answering (overloaded_error: Overloaded). Try again."},
        {Answer::errorEventHalfway("Another answer cut short by the server.", "api_error", "Internal server error"),
         ClaudeError::stream("api_error: Internal server error"),
         "Claude stopped with an error while answering (api_error: Internal server error). Try again."},
    };
    for (const auto& c : cases) {
        api.clearRequests();
        api.enqueue(c.answer);  // a retry would get the fake's normal answer and succeed
        const auto error = claudeErrorOf([&] { send(); });
        // Needed before the dereference below. It also ends the whole test, so later cases do not
        // run after a failure here.
        ASSERT_TRUE(error) << c.description;
        EXPECT_EQ(*error, c.error);
        EXPECT_EQ(error->description(), c.description);
        EXPECT_EQ(generationRequests(), 1u) << c.description;
    }
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ClaudeClientTest, ConnectionFailureSaysClaudeDidNotAnswerAndIsNotRetried) {
    int closedPort = 0;
    {
        // The server lives only inside this block. Once it is destroyed nothing listens on its
        // port, so connecting there is refused at once and the test needs no timeout.
        LoopbackServer gone([](httplib::Server&) {});
        closedPort = gone.port();
    }
    // Built by hand because clientWith always points at the fake's address.
    const ClaudeClient unreachable("k", ClaudeClient::defaultModel, "high",
                                   *URL::parse("http://127.0.0.1:" + std::to_string(closedPort)), transport,
                                   3, sleeper);
    // Both calls must report a failed connection in the same way, so they go through the same
    // checks.
    const std::vector<std::function<void()>> calls = {
        [&] { unreachable.send(systemBlocks, userMessages, std::nullopt, 10, {}); },
        [&] { unreachable.countTokens(systemBlocks, userMessages, {}); },
    };
    for (const auto& call : calls) {
        const auto error = claudeErrorOf(call);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, ClaudeError::Kind::unreachable);
        EXPECT_EQ(error->description(),
                  "Claude didn't answer (the connection was refused). Check your connection and try again.");
        // The network library's words stay for the log.
        EXPECT_NE(error->details().find(std::to_string(closedPort)), std::string::npos) << error->details();
    }
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ClaudeClientTest, StopDuringTheStreamEndsSendAndTheConnection) {
    // Stopped from the progress callback, i.e. between two lines.
    api.enqueue(Answer::slow(5ms));
    // Each half has its own stop source, because a source that has been stopped cannot be reset.
    std::stop_source fromProgress;
    int calls = 0;
    EXPECT_THROW(send(fromProgress.get_token(),
                      [&](std::int64_t) {
                          if (++calls == 5) fromProgress.request_stop();
                      }),
                 CancellationError);
    // Exactly five: no further event may be reported once the callback has asked for the stop.
    EXPECT_EQ(calls, 5);

    // Stopped from another thread while the client waits for the next line, 30 s away.
    api.enqueue(Answer::slow(30s));
    std::stop_source fromOutside;
    // Atomic because the progress callback increments it while the stopper thread polls it.
    std::atomic<int> events = 0;
    auto stopper = std::async(std::launch::async, [&] {
        // The limit makes the stopper ask for the stop even if two events never arrive, so a
        // broken stream fails the test instead of hanging it.
        const auto giveUp = Clock::now() + 10s;
        while (events.load() < 2 && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
        fromOutside.request_stop();
        // Returns the moment of the stop, so that the time spent waiting for the two events does
        // not count against the limit checked below.
        return Clock::now();
    });
    EXPECT_THROW(send(fromOutside.get_token(), [&](std::int64_t) { ++events; }), CancellationError);
    EXPECT_LT(Clock::now() - stopper.get(), 10s);  // did not wait for the next delta

    // The fake notices a closed connection with some delay, so this waits for it. Two disconnects
    // are expected, one from each stopped stream.
    EXPECT_TRUE(api.waitForDisconnects(2, 10s));
    EXPECT_EQ(generationRequests(), 2u);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ClaudeClientTest, StopDuringARetryPauseSendsNothingMore) {
    // The recording sleeper: a stop requested while pausing ends the call.
    std::stop_source stop;
    // The stop is requested from inside the pause, which puts it reliably between the failed
    // request and its retry without any timing.
    sleeper->onPause = [&](std::chrono::milliseconds) { stop.request_stop(); };
    api.enqueue(Answer::status(529));
    EXPECT_THROW(send(stop.get_token()), CancellationError);
    // The pause is still recorded, as it had begun before the stop. The request count below shows
    // that no retry followed.
    EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{2s}));
    EXPECT_EQ(generationRequests(), 1u);

    // The real monotonic pause: a 30-second retry-after, cut short by a stop from outside.
    const ClaudeClient realPauses = clientWith(api.apiKey(), MonotonicSleeper::shared());
    // 30 s is below the one-minute cap, so an uninterrupted pause would far exceed the 10 s
    // allowed at the end.
    api.enqueue(Answer::status(503, "30"));
    std::stop_source outside;
    const auto start = Clock::now();
    // Declared after the stop source it captures by reference, so at the end of the scope the
    // thread is joined before the source is destroyed.
    std::jthread stopper([&] {
        // Once the second request has arrived, its 503 and the pause follow.
        for (const auto until = Clock::now() + 20s; generationRequests() < 2 && Clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        // The request is counted on arrival, before the client has read the answer. This delay
        // gives it time to get into the pause, which is the part to be interrupted.
        std::this_thread::sleep_for(200ms);
        outside.request_stop();
    });
    EXPECT_THROW(realPauses.send(systemBlocks, userMessages, std::nullopt, 10, outside.get_token()),
                 CancellationError);
    EXPECT_LT(Clock::now() - start, 10s);
    // One request from the first half and one from here, as the log was not cleared in between. A
    // retry after the stop would make it three.
    EXPECT_EQ(generationRequests(), 2u);
    EXPECT_EQ(api.pendingAnswers(), 0u);
}

TEST(MonotonicSleeperTest, WaitsTheDurationUnlessStopped) {
    MonotonicSleeper sleeper;
    auto start = Clock::now();
    sleeper.pause(30ms, {});
    // Only the lower bound is checked, because a loaded machine may wake the thread later.
    EXPECT_GE(Clock::now() - start, 30ms);

    std::stop_source already;
    // Stopped before the pause begins, so pause has to notice a token that is already set and not
    // only one that changes during the wait.
    already.request_stop();
    start = Clock::now();
    EXPECT_THROW(sleeper.pause(30s, already.get_token()), CancellationError);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(ClaudeClientTest, CountTokensAsksOnceWithoutGenerationMembers) {
    // Nothing is queued here, so the fake replies with its own count of the body, which is
    // compared at the end.
    const std::int64_t tokens = client.countTokens(systemBlocks, userMessages, {});
    const auto requests = api.requests(FakeAnthropicAPI::countTokensPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rejection, std::nullopt);
    EXPECT_EQ(requests[0].header("anthropic-beta"), std::nullopt);
    EXPECT_EQ(requests[0].header("anthropic-version"), FakeAnthropicAPI::apiVersion);
    // The whole body is compared, so one extra member, such as a token limit or an output setting,
    // would fail the test.
    EXPECT_EQ(requests[0].body, JSONValue::object({{"model", ClaudeClient::defaultModel},
                                                   {"system", systemBlocks},
                                                   {"messages", userMessages}}));
    EXPECT_EQ(tokens, FakeAnthropicAPI::tokenCount(requests[0].body));

    // A fixed number unrelated to the body shows that the result is read from the reply.
    api.enqueueCountTokens(Answer::raw(200, R"({"input_tokens":1834})"));
    EXPECT_EQ(client.countTokens(systemBlocks, userMessages, {}), 1834);
}

TEST_F(ClaudeClientTest, CountTokensFailuresAreNotRetried) {
    // A 200 without an integer input_tokens is an error too, and keeps its status 200. For error
    // statuses the server's message is used if there is one. Otherwise a fixed text is, unlike in
    // send, which falls back to the body itself.
    const std::vector<std::pair<Answer, ClaudeError>> cases = {
        {Answer::raw(200, "{}"), ClaudeError::http(200, "count_tokens failed")},
        {Answer::raw(200, R"({"input_tokens":"12"})"), ClaudeError::http(200, "count_tokens failed")},
        {Answer::status(529), ClaudeError::http(529, "Overloaded")},
        {Answer::status(429, "3", "Slow down"), ClaudeError::http(429, "Slow down")},
        {Answer::raw(500, R"({"detail":"x"})"), ClaudeError::http(500, "count_tokens failed")},
    };
    for (const auto& [answer, expected] : cases) {
        api.clearRequests();
        api.enqueueCountTokens(answer);
        EXPECT_EQ(claudeErrorOf([&] { client.countTokens(systemBlocks, userMessages, {}); }), expected);
        // Counts requests on every path, so a retry and a stray generation request would both be
        // caught. 529 and 429 are retried by send but must not be here.
        EXPECT_EQ(api.requests().size(), 1u) << expected.description();
    }
    // A body that is not JSON: the parser's error, whatever the status.
    api.enqueueCountTokens(Answer::html(502));
    EXPECT_THROW(client.countTokens(systemBlocks, userMessages, {}), JSONError);
    EXPECT_TRUE(pauses().empty());
}

TEST_F(ClaudeClientTest, MissingKeySendsNothing) {
    const ClaudeClient keyless = clientWith("", sleeper);
    EXPECT_EQ(claudeErrorOf([&] { keyless.send(systemBlocks, userMessages, std::nullopt, 10, {}); }),
              ClaudeError::missingAPIKey());
    EXPECT_EQ(claudeErrorOf([&] { keyless.countTokens(systemBlocks, userMessages, {}); }),
              ClaudeError::missingAPIKey());
    // Asked without a path, so it covers both endpoints: each call has to fail before anything
    // goes out.
    EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace mossferry
