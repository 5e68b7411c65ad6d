/*
 * Sends generation requests to the Message Batches service and follows them to their results. A
 * caller builds bodies with params, cuts them into groups with split, sends each group with
 * create, polls with waitUntilEnded and then reads results. The calls that return a batch go
 * through call and batchFrom, which turn a status other than 200 or an unreadable body into a
 * ClaudeError; results reads its stream directly. No state is kept between calls, so the caller
 * must hold on to the batch id.
 */
#include "core/claude/BatchClient.h"

#include <algorithm>
#include <cmath>

namespace mossferry {

namespace {

constexpr const char* batchesPath = "/v1/messages/batches";

/// `value` with every "cache_control" member, at any depth, asking for one hour.
JSONValue withHourCache(const JSONValue& value) {
    // Arrays and objects are rebuilt element by element, while scalars are returned as they are. A
    // "cache_control" member is replaced whole, whatever it held, and its old value is not
    // descended into.
    if (const JSONValue::Array* list = value.array()) {
        JSONValue::Array copy;
        copy.reserve(list->size());
        for (const auto& element : *list) copy.push_back(withHourCache(element));
        return copy;
    }
    const JSONValue::Object* members = value.object();
    if (!members) return value;
    JSONValue::Object copy;
    for (const auto& [name, member] : *members) {
        copy[name] = name == "cache_control" ? JSONValue::object({{"type", "ephemeral"}, {"ttl", "1h"}})
                                             : withHourCache(member);
    }
    return copy;
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

std::string batchPath(const std::string& id, std::string_view rest = "") {
    // Batch ids are the service's own letters, digits and underscores; anything else would
    // change the address, so it is refused rather than sent.
    const bool plain = !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        // The lambda takes unsigned char because std::isalnum is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        return std::isalnum(c) || c == '_' || c == '-';
    });
    if (!plain) throw ClaudeError::batch("\"" + id + "\" is not a batch id");
    return std::string(batchesPath) + "/" + id + std::string(rest);
}

std::size_t encodedSize(const BatchRequest& request) {
    // Builds the same entry as create does, so the size matches what is sent; the two must change
    // together. The extra byte is the comma after the entry.
    return JSONValue::object({{"custom_id", request.customID}, {"params", request.params}}).encoded().size() + 1;
}

}  // namespace

JSONValue BatchClient::params(const JSONValue::Array& system, const JSONValue::Array& messages,
                              const std::optional<JSONValue>& schema, std::int64_t maxTokens) const {
    JSONValue body = client_.messageBody(system, messages, schema, maxTokens);
    JSONValue::Object members = *body.object();
    // A batch is answered later as a whole, so the streaming switch taken over from messageBody
    // has no place in it.
    members.erase("stream");
    return withHourCache(JSONValue::object(std::move(members)));
}

std::vector<std::vector<BatchRequest>> BatchClient::split(std::vector<BatchRequest> requests,
                                                          std::size_t requestLimit, std::size_t byteLimit) {
    // The envelope {"requests":[...]} around the entries, and the commas between them.
    constexpr std::size_t envelope = 16;
    std::vector<std::vector<BatchRequest>> groups;
    std::size_t bytes = 0;
    for (auto& request : requests) {
        const std::size_t size = encodedSize(request);
        // Checked before grouping, since a request too large for an empty group would fit in none.
        if (size + envelope > byteLimit)
            throw ClaudeError::batch("the request for " + request.customID + " is larger than a batch may be");
        // Groups are filled greedily in order, and a closed group is never reopened. With a
        // byteLimit of 100 and three entries of 40, the second fits (40 + 40 + 16 = 96) and the
        // third would make 136, so it opens a new group. The empty check must come first, as
        // back() needs a group.
        if (groups.empty() || groups.back().size() >= requestLimit || bytes + size + envelope > byteLimit) {
            groups.emplace_back();
            bytes = 0;
        }
        bytes += size;
        groups.back().push_back(std::move(request));
    }
    return groups;
}

BatchClient::Answer BatchClient::call(HTTPRequest request, std::stop_token stop) const {
    throwIfStopped(stop);
    HTTPDataResult result = client_.transport().data(request, stop);
    return {std::move(result.response), std::move(result.body)};
}

MessageBatch BatchClient::batchFrom(const Answer& answer) const {
    // The status is checked before parsing because an error answer carries an error message, not a
    // batch.
    if (answer.response.status != 200)
        throw ClaudeError::http(answer.response.status, apiErrorMessage(answer.body));
    try {
        return MessageBatch::fromJSON(JSONValue::parse(answer.body));
    } catch (const JSONError& error) {
        throw ClaudeError::batch("the answer is not JSON (" + error.description() + ")");
    }
}

MessageBatch BatchClient::create(const std::vector<BatchRequest>& requests, std::stop_token stop) const {
    JSONValue::Array entries;
    for (const auto& request : requests)
        entries.push_back(JSONValue::object({{"custom_id", request.customID}, {"params", request.params}}));
    HTTPRequest request = client_.request("POST", batchesPath, true);
    request.body = JSONValue::object({{"requests", std::move(entries)}}).encoded();
    // A maxRetries of 2 allows three calls in all. The last answer goes to batchFrom even when it
    // is still a busy one, which then throws its status. Errors thrown by the transport are not
    // retried here.
    for (std::int64_t attempt = 0;; ++attempt) {
        Answer answer = call(request, stop);
        if (!isRetryableStatus(answer.response.status) || attempt >= client_.maxRetries()) return batchFrom(answer);
        client_.sleeper()->pause(retryDelay(answer.response, attempt), stop);
    }
}

MessageBatch BatchClient::retrieve(const std::string& id, std::stop_token stop) const {
    return batchFrom(call(client_.request("GET", batchPath(id), false), stop));
}

MessageBatch BatchClient::cancel(const std::string& id, std::stop_token stop) const {
    return batchFrom(call(client_.request("POST", batchPath(id, "/cancel"), false), stop));
}

std::chrono::seconds BatchClient::nextPollDelay(std::chrono::seconds previous) {
    // Runs 30, 60, 120, 240, 300 and then stays at 300. The lower bound also lifts a shorter
    // previous pause to 30.
    return std::clamp(previous * 2, firstPollDelay, longestPollDelay);
}

MessageBatch BatchClient::waitUntilEnded(const std::string& id, const Progress& onProgress,
                                         std::stop_token stop) const {
    std::chrono::seconds delay = firstPollDelay;
    // `busy` counts busy answers over the whole wait and is not reset by a good one. With a
    // maxRetries of 2, the 23rd goes to batchFrom instead of being waited out.
    for (std::int64_t busy = 0;;) {
        Answer answer = call(client_.request("GET", batchPath(id), false), stop);
        std::chrono::seconds pause = delay;
        if (isRetryableStatus(answer.response.status)) {
            // A busy service is asked again later, never given up on: the batch is still there.
            if (++busy > std::max<std::int64_t>(client_.maxRetries(), 0) + 20) return batchFrom(answer);
            auto asked = retryAfterSeconds(answer.response).value_or(0);
            // Rounded up so the next poll never comes earlier than asked: 45.2 becomes 46 seconds.
            // A shorter or negative request leaves the regular delay in force.
            pause = std::max(delay, std::chrono::seconds(static_cast<std::int64_t>(std::ceil(std::max(asked, 0.0)))));
        } else {
            MessageBatch batch = batchFrom(answer);
            if (batch.status == MessageBatch::Status::ended) return batch;
            if (onProgress) onProgress(batch);
        }
        client_.sleeper()->pause(pause, stop);
        // Doubles the pause really taken, not the planned one: after a requested 100 seconds the
        // next is 200, and after 400 it falls back to the 300 limit.
        delay = nextPollDelay(pause);
    }
}

void BatchClient::results(const std::string& id, const std::function<void(BatchResult)>& onResult,
                          std::stop_token stop) const {
    throwIfStopped(stop);
    HTTPLinesResult result = client_.transport().lines(client_.request("GET", batchPath(id, "/results"), false), stop);
    // An error body arrives through the same line reader, so it is put together again before its
    // message can be read.
    if (result.response.status != 200) {
        std::string body;
        while (auto line = result.lines->next(stop)) body += *line;
        throw ClaudeError::http(result.response.status, apiErrorMessage(body));
    }
    while (auto line = result.lines->next(stop)) {
        // A stop requested while onResult handled the previous entry takes effect here, before
        // another entry is handed over.
        throwIfStopped(stop);
        while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
        if (line->empty()) continue;
        // An unreadable line throws and ends the reading; entries already handed to onResult stay
        // delivered.
        onResult(BatchResult::fromLine(*line));
    }
}

}  // namespace mossferry
