// A long streamed answer from the fake Anthropic API of the tests, on a loopback port: 60 KB
// of page HTML cut into text deltas of three characters (about 21,000 events, 2.2 MB of
// stream), sent in pieces of 1 to 4,096 bytes with a 1 ms pause after every six pieces, as
// the fake sends every answer. The wall time is the figure; the process's own CPU time is
// small beside the fake's pauses.
//
// BM_ReadEvents: the stream read line by line and each event's data parsed, as the fake's own
// tests read it.
// BM_ClientSend: `ClaudeClient::send`, the path a rebuild takes: the stream read, parsed and
// accumulated, with a progress call after every event.
// `events` is the events per answer and `stream_bytes` the bytes per answer; bytes per second
// are of the stream for BM_ReadEvents and of the answer's text for BM_ClientSend.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/claude/ClaudeClient.h"
#include "core/claude/Content.h"
#include "core/common/JSONValue.h"
#include "core/net/HTTPTransport.h"
#include "fakes/FakeAnthropicAPI.h"

namespace {

using namespace mossferry;
using Answer = FakeAnthropicAPI::Answer;

/// About 60 KB of paragraphs, with a few characters beyond ASCII in each.
std::string longAnswer() {
    std::string text;
    for (int i = 0; text.size() < 60000; ++i)
        text += "<p class=\"x\">Line " + std::to_string(i) + " — été</p>\n";
    return text;
}

const JSONValue::Array systemBlocks = {
    Content::text("You rebuild web pages as static HTML.", true)};
const JSONValue::Array userMessages = {
    Content::user({Content::text("Rebuild https://example.test/about")})};

struct Fixture {
    FakeAnthropicAPI api;
    URLSessionTransport transport;
    ClaudeClient client{
        api.apiKey(), ClaudeClient::defaultModel, "high", *URL::parse(api.baseURL()), transport, 0};
    std::string text = longAnswer();

    HTTPRequest request() const {
        return client.request(ClaudeClient::Endpoint::messages,
                              client.messageBody(systemBlocks, userMessages, std::nullopt, 64000));
    }
};

/// `total` over the answers the benchmark ran.
double perAnswer(std::int64_t total, const benchmark::State& state) {
    return static_cast<double>(total) / static_cast<double>(state.iterations());
}

void BM_ReadEvents(benchmark::State& state) {
    Fixture fixture;
    std::int64_t bytes = 0, events = 0;
    for (auto _ : state) {
        fixture.api.enqueue(Answer::text(fixture.text));
        HTTPLinesResult result = fixture.transport.lines(fixture.request(), {});
        if (result.response.status != 200)
            throw std::runtime_error("the fake answered " + std::to_string(result.response.status));
        while (auto line = result.lines->next({})) {
            bytes += static_cast<std::int64_t>(line->size()) + 1;
            if (line->starts_with("data: ")) {
                benchmark::DoNotOptimize(JSONValue::parse(line->substr(6)));
                ++events;
            }
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["events"] = perAnswer(events, state);
    state.counters["stream_bytes"] = perAnswer(bytes, state);
}
BENCHMARK(BM_ReadEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientSend(benchmark::State& state) {
    Fixture fixture;
    std::int64_t events = 0;
    for (auto _ : state) {
        fixture.api.enqueue(Answer::text(fixture.text));
        const ClaudeResult result = fixture.client.send(systemBlocks, userMessages, std::nullopt,
                                                        64000, {}, [&](std::int64_t) { ++events; });
        if (result.text != fixture.text) throw std::runtime_error("the answer arrived changed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture.text.size()));
    state.counters["events"] = perAnswer(events, state);
}
BENCHMARK(BM_ClientSend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
