/*
 * Takes message batches through their life against a fake service: built, created, polled until
 * ended, cancelled, read back and split. A batch moves on when a test calls processBatches, either
 * directly or from the sleeper's onPause hook, so each poll meets a known state. The sleeper also
 * records the pauses asked for, which lets tests compare exact waiting times. Results can be read
 * only once the batch has ended.
 */
#include "core/claude/BatchClient.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/claude/Content.h"
#include "fakes/FakeAnthropicAPI.h"
#include "fakes/RecordingSleeper.h"

namespace mossferry {
namespace {

using namespace std::chrono_literals;
using Answer = FakeAnthropicAPI::Answer;
using Outcome = FakeAnthropicAPI::BatchOutcome;

class BatchClientTest : public ::testing::Test {
protected:
    // The true flag marks the system text for caching; the user text goes without it. The first
    // test checks both in the resulting JSON.
    BatchRequest request(const std::string& id, const std::string& text) const {
        const JSONValue::Array system{Content::text("You rebuild web pages.", true)};
        return {id, batches.params(system, {Content::user({Content::text(text)})}, std::nullopt, 64000)};
    }
    std::vector<BatchRequest> requests(int count) const {
        std::vector<BatchRequest> list;
        for (int i = 1; i <= count; ++i) list.push_back(request("page-" + std::to_string(i), "Page " + std::to_string(i)));
        return list;
    }
    // Collects results by id, since they arrive in no useful order. A repeated id would keep its
    // first result and show up as a map smaller than the batch. Throws ClaudeError while the batch
    // is still running.
    std::map<std::string, BatchResult> resultsOf(const std::string& id) {
        std::map<std::string, BatchResult> byID;
        batches.results(id, [&](BatchResult entry) { byID.emplace(entry.customID, std::move(entry)); }, {});
        return byID;
    }

    // Comes first because the client's initializer below asks it for the key and the base URL.
    FakeAnthropicAPI api;
    URLSessionTransport transport;
    // Shared with the client, so a test can set onPause and read the pauses while the client uses
    // the same object.
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    ClaudeClient client{api.apiKey(), ClaudeClient::defaultModel, "high", *URL::parse(api.baseURL()), transport, 2, sleeper};
    BatchClient batches{client};
};

TEST_F(BatchClientTest, TheBatchFormDoesNotStreamAndCachesForAnHour) {
    const JSONValue params = request("page-1", "Hello").params;
    // find gives a null pointer for an absent key, so this demands that the key is missing, not
    // merely false.
    EXPECT_EQ(params.find("stream"), nullptr);
    EXPECT_EQ(params["system"][0]["cache_control"], JSONValue::object({{"type", "ephemeral"}, {"ttl", "1h"}}));
    EXPECT_EQ(params["messages"][0]["content"][0].find("cache_control"), nullptr);
    EXPECT_EQ(params["max_tokens"], JSONValue(64000));
}

TEST_F(BatchClientTest, PollsWithGrowingPausesThenReadsShuffledMixedResults) {
    api.setBatchOutcomes([](const std::string& id) {
        if (id == "page-2") return Outcome::errored;
        if (id == "page-3") return Outcome::canceled;
        if (id == "page-4") return Outcome::expired;
        return Outcome::succeeded;
    });
    // Queued answers go to the requests that succeed, in order: page-1 takes the text and page-5
    // the refusal, as pages 2 to 4 end otherwise. With the queue empty, page-6 gets the default
    // text.
    api.enqueue(Answer::text("<main>one</main>", FakeAnthropicAPI::Usage{1200, 300, 900, 0}));
    api.enqueue(Answer::refusal("cyber"));
    // Each pause lets the service answer one request.
    sleeper->onPause = [&](std::chrono::milliseconds) { api.processBatches(1); };
    const MessageBatch created = batches.create(requests(6), {});
    EXPECT_EQ(created.status, MessageBatch::Status::inProgress);
    EXPECT_EQ(created.counts.processing, 6);
    EXPECT_EQ(created.expiresAt - created.createdAt, 24h);

    std::vector<MessageBatch::Counts> seen;
    const MessageBatch ended = batches.waitUntilEnded(created.id, [&](const MessageBatch& b) { seen.push_back(b.counts); }, {});
    EXPECT_EQ(ended.status, MessageBatch::Status::ended);
    // The fields run processing, succeeded, errored, canceled, expired. The refused page-5 counts
    // among the three that succeeded.
    EXPECT_EQ(ended.counts, (MessageBatch::Counts{0, 3, 1, 1, 1}));
    // Six requests finished one per pause take six pauses and seven polls. The callback hears of
    // the six polls that found the batch running; the ended batch is only returned.
    ASSERT_EQ(seen.size(), 6u);
    // The second report follows the first pause, so one of the six requests is done.
    EXPECT_EQ(seen[1], (MessageBatch::Counts{5, 1, 0, 0, 0}));
    // Each pause doubles the last up to 300 s, so 240 s is followed by 300 s, not 480 s.
    const std::vector<std::chrono::milliseconds> pauses{30s, 60s, 120s, 240s, 300s, 300s};
    EXPECT_EQ(sleeper->pauses(), pauses);

    auto results = resultsOf(created.id);
    ASSERT_EQ(results.size(), 6u);
    const BatchResult& first = results.at("page-1");
    EXPECT_EQ(first.kind, BatchResult::Kind::succeeded);
    ASSERT_TRUE(first.answer);
    EXPECT_EQ(first.answer->text, "<main>one</main>");
    EXPECT_EQ(first.answer->stopReason, "end_turn");
    EXPECT_EQ(first.usage, (ClaudeUsage{1200, 300, 900, 0}));
    // A declined answer is told as a streamed one is, and its tokens still count.
    EXPECT_FALSE(results.at("page-5").answer);
    EXPECT_EQ(results.at("page-5").reason, ClaudeError::refusal("cyber").description());
    EXPECT_GT(results.at("page-5").usage.inputTokens, 0);
    EXPECT_EQ(results.at("page-6").answer->text, FakeAnthropicAPI::defaultText);
    EXPECT_EQ(results.at("page-2").kind, BatchResult::Kind::errored);
    EXPECT_NE(results.at("page-2").reason.find("Internal server error"), std::string::npos);
    EXPECT_EQ(results.at("page-3").kind, BatchResult::Kind::canceled);
    EXPECT_EQ(results.at("page-4").kind, BatchResult::Kind::expired);

    // Every request reached the fake valid: it checks the batch form as the service would.
    for (const auto& recorded : api.requests()) EXPECT_FALSE(recorded.rejection) << *recorded.rejection;
}

TEST_F(BatchClientTest, ResultsComeInTheServicesOrderNotTheRequests) {
    const MessageBatch created = batches.create(requests(12), {});
    api.processBatches();
    std::vector<std::string> order;
    batches.results(created.id, [&](BatchResult entry) { order.push_back(entry.customID); }, {});
    ASSERT_EQ(order.size(), 12u);
    std::vector<std::string> sorted = order;
    // Skips the five characters of "page-" and compares numbers, since as text page-10 would come
    // before page-2.
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a.substr(5)) < std::stoi(b.substr(5));
    });
    // Relies on the fake handing results out in another order than they were sent; the set below
    // then shows that no id was lost or repeated.
    EXPECT_NE(order, sorted);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 12u);
}

TEST_F(BatchClientTest, ABusyPollWaitsAtLeastTheRetryAfter) {
    const MessageBatch created = batches.create(requests(1), {});
    // The first poll is told to wait 400 s, which is above the usual 300 s cap and still honoured.
    // The second is busy without a time, and the third finds the batch running.
    api.enqueueBatchPoll(Answer::status(429, "400"));
    api.enqueueBatchPoll(Answer::status(529));
    int pausesSeen = 0;
    sleeper->onPause = [&](std::chrono::milliseconds) {
        // The batch finishes during the third pause, so the fourth poll ends the wait.
        if (++pausesSeen == 3) api.processBatches();
    };
    EXPECT_EQ(batches.waitUntilEnded(created.id, {}, {}).status, MessageBatch::Status::ended);
    // 400 s asked; then twice that, capped at 5 min; a busy answer without a time keeps the pace.
    const std::vector<std::chrono::milliseconds> pauses{400s, 300s, 300s};
    EXPECT_EQ(sleeper->pauses(), pauses);
}

TEST_F(BatchClientTest, AStopWhileWaitingLeavesTheBatchRunning) {
    const MessageBatch created = batches.create(requests(2), {});
    std::stop_source stop;
    // The stop arrives during the first pause, after a poll has already found the batch running.
    sleeper->onPause = [&](std::chrono::milliseconds) { stop.request_stop(); };
    EXPECT_THROW(batches.waitUntilEnded(created.id, {}, stop.get_token()), CancellationError);
    EXPECT_EQ(api.batches().at(0).status, "in_progress");
    // Giving up the wait must not cancel the batch, so no request may have reached its cancel
    // path.
    EXPECT_TRUE(api.requests(std::string(FakeAnthropicAPI::batchesPath) + "/" + created.id + "/cancel").empty());
}

TEST_F(BatchClientTest, CancelEndsTheWaitingRequestsAsCanceled) {
    const MessageBatch created = batches.create(requests(3), {});
    // One request is answered before the cancel and keeps its result; only the other two can end
    // as canceled.
    api.processBatches(1);
    // Cancelling is not immediate: the batch reports canceling until the service has settled its
    // remaining requests.
    EXPECT_EQ(batches.cancel(created.id, {}).status, MessageBatch::Status::canceling);
    api.processBatches();
    const MessageBatch ended = batches.retrieve(created.id, {});
    EXPECT_EQ(ended.counts, (MessageBatch::Counts{0, 1, 0, 2, 0}));
    EXPECT_EQ(resultsOf(created.id).at("page-3").kind, BatchResult::Kind::canceled);
}

TEST_F(BatchClientTest, ErrorsNameTheServiceAndWhatHappened) {
    // The first id is well formed and gets the service's own 404. The other two are refused as ids
    // with a different message: an id becomes part of a request path, where "../" would lead to
    // another endpoint and an empty one would name no batch.
    const std::pair<std::string, std::string> cases[] = {
        {"msgbatch_missing", "Claude refused the request (error 404: no message batch msgbatch_missing)."},
        {"../count_tokens", "Claude message batch: \"../count_tokens\" is not a batch id"},
        {"", "Claude message batch: \"\" is not a batch id"},
    };
    for (const auto& [id, text] : cases) {
        try {
            batches.retrieve(id, {});
            // Reached only if nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << id;
        } catch (const ClaudeError& error) {
            EXPECT_EQ(error.description(), text);
        }
    }
    // Results of a batch still running are not there yet.
    const MessageBatch created = batches.create(requests(1), {});
    EXPECT_THROW(resultsOf(created.id), ClaudeError);
}

TEST_F(BatchClientTest, SplitsOnlyWhereTheLimitsRequire) {
    auto sizes = [](const std::vector<std::vector<BatchRequest>>& groups) {
        std::vector<std::size_t> out;
        for (const auto& group : groups) out.push_back(group.size());
        return out;
    };
    // Encoded size of one entry, plus one byte for a separator. The ids and texts of pages 1 to 5
    // have equal lengths, so this holds for each of them.
    const std::size_t one = JSONValue::object({{"custom_id", "page-1"}, {"params", request("page-1", "Page 1").params}})
                                .encoded().size() + 1;
    EXPECT_EQ(sizes(BatchClient::split(requests(5))), std::vector<std::size_t>{5});
    EXPECT_EQ(sizes(BatchClient::split(requests(5), 2)), (std::vector<std::size_t>{2, 2, 1}));
    // Room for two entries and 16 bytes around them, but not for a third, so five requests split
    // by size just as they do by a count of two.
    EXPECT_EQ(sizes(BatchClient::split(requests(5), 100, one * 2 + 16)), (std::vector<std::size_t>{2, 2, 1}));
    // No requests give no groups, rather than one empty group.
    EXPECT_TRUE(BatchClient::split({}).empty());
    // The limit leaves no room for the text around a single entry. A request that fits no group is
    // an error, not silently dropped.
    EXPECT_THROW(BatchClient::split(requests(1), 100, one), ClaudeError);
}

}  // namespace
}  // namespace mossferry
